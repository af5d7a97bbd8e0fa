#include "EpubMerger.h"

#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "BookCopier.h"
#include "BookRecorder.h"
#include "InputBook.h"
#include "Joiner.h"
#include "OmnibusInputs.h"
#include "OpenBooks.h"
#include "OutputArchive.h"
#include "PackageWriters.h"
#include "SafeText.h"

namespace epubmerge {
EpubMerger::EpubMerger(MergeOptions options) : options_(std::move(options)) {}

Warnings EpubMerger::Run() {
    errors_.clear();
    Warnings warnings;
    if (options_.inputs.empty())
        throw MergeError(ErrorCode::BadArguments, "", "", "no books to join");
    if (options_.output.empty())
        throw MergeError(ErrorCode::BadArguments, "", "", "no output file (--output=OUT)");
    if (options_.coverFrom &&
        (*options_.coverFrom < 0 || *options_.coverFrom > static_cast<int>(options_.inputs.size())))
        throw MergeError(ErrorCode::BadArguments, "", "", "--cover-from names no book of the list");

    // Joined books among the inputs bring their books instead of themselves.
    OmnibusInputs inputs(options_.inputs, warnings);
    try {
        Join(inputs, warnings);
    } catch (const MergeError& e) {
        for (auto& error : errors_) error = inputs.Shown(error);
        throw inputs.Shown(e);
    }
    for (auto& warning : warnings) warning = inputs.Shown(warning);
    return warnings;
}

void EpubMerger::Join(const OmnibusInputs& inputs, Warnings& warnings) {
    MergeProgress progress;
    progress.books = inputs.Paths().size();
    auto report = [&] {
        if (options_.progress) options_.progress(progress);
    };
    std::vector<std::unique_ptr<InputBook>> books =
        OpenBooks(inputs.Paths(), warnings, errors_, [&](std::size_t opened) {
            progress.booksOpened = opened;
            report();
        });
    if (!errors_.empty()) throw errors_.front();

    // A title or author given on the command line goes into XML as well.
    MergeOptions options = options_;
    options.inputs = inputs.Paths();
    if (options.coverFrom) options.coverFrom = inputs.Position(*options.coverFrom);
    if (options.title) CleanXmlText(*options.title);
    for (auto& author : options.authors) CleanXmlText(author);
    Joiner joiner(options, books, warnings);
    const JoinedPackage package = joiner.Build();
    const bool epub3 = package.majorVersion >= 3;

    OutputArchive out(options_.output);
    out.AddBuffer("mimetype", "application/epub+zip", true);
    out.AddBuffer("META-INF/container.xml", WriteContainer(), false);
    std::vector<std::string> obfuscated;
    BookRecorder recorder(out, joiner.Placements());
    out.AddBuffer(kPackageEntry, WritePackageDocument(package), false);
    if (epub3) out.AddBuffer(kNavEntry, WriteNavigationDocument(package), false);
    out.AddBuffer(kNcxEntry, WriteNcx(package), false);
    WriteBooks(out, joiner.Placements(), epub3, package.uniqueIdentifier, warnings, obfuscated,
               [&] {
                   progress.bytesWritten = out.BytesWritten();
                   report();
               },
               &recorder);
    if (!obfuscated.empty())
        out.AddBuffer("META-INF/encryption.xml", WriteEncryption(obfuscated), false);
    recorder.Finish(package.uniqueIdentifier);
    out.Commit();
}

}  // namespace epubmerge
