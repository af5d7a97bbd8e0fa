/*
 * Writes each book of a joined book back into a folder. `SplitOmnibus` checks its arguments, opens
 * and checks the joined book, makes the folder, chooses unique file names and refuses existing
 * files unless forced. It then writes the books one after another on this thread while up to eight
 * commits run on other threads. `SplitAndReport` wraps it, turning a failure into lines for the
 * user and an exit status.
 */
#include "OmnibusSplit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <ostream>
#include <set>

#include "MergeError.h"
#include "Omnibus.h"
#include "OutputArchive.h"
#include "SafeText.h"

namespace epubmerge {
namespace {

// Books flushed to disk at once while the next ones are written.
constexpr std::size_t kCommitsInFlight = 8;

// A recorded name that is empty, hidden, holds a slash or control character, or runs over 255
// bytes is not used as a file name.
bool PlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name[0] == '.' || name.size() > 255)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

[[noreturn]] void Refuse(ErrorCode code, const std::string& entry, const std::string& message) {
    throw MergeError(code, "", entry, message);
}

// An existing folder is used as it is. `mkdir` makes only the last part of the path, with 0777
// narrowed by the umask.
void MakeFolder(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) Refuse(ErrorCode::OutputFailed, folder, "it is not a folder");
        return;
    }
    if (::mkdir(folder.c_str(), 0777) != 0)
        Refuse(ErrorCode::OutputFailed, folder,
               std::string("the folder cannot be made: ") + std::strerror(errno));
}

// What the user can do instead, after a refusal.
std::string Advice(ErrorCode code) {
    switch (code) {
        case ErrorCode::NotJoined:
            return " Only books Foliobind joined can be split; an EPUB editor can take "
                   "chapters out of other books by hand.";
        case ErrorCode::ChangedAfterJoin:
            return " Split a copy saved before the change, or open it in an EPUB editor and "
                   "save the books out of it by hand.";
        default:
            return "";
    }
}

}  // namespace

// Two books recorded as "alice.epub" come out as "alice.epub" and "alice (2).epub". The loop keeps
// counting past any numbered name that is already taken.
std::vector<std::string> SplitFileNames(const BookRecords& records) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const auto& book : records.books) {
        std::string name = PlainFileName(book.file) ? book.file : book.folder + ".epub";
        std::string stem = name, extension;
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
            stem = name.substr(0, dot);
            extension = name.substr(dot);
        }
        for (int n = 2; !taken.insert(name).second; ++n)
            name = stem + " (" + std::to_string(n) + ")" + extension;
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> SplitOmnibus(const SplitOptions& options) {
    if (options.omnibus.empty()) Refuse(ErrorCode::BadArguments, "", "no book to split");
    if (options.folder.empty())
        Refuse(ErrorCode::BadArguments, "", "no folder for the books (-d FOLDER)");
    // The joined book is checked before the folder is made, so a refused book leaves no folder
    // behind.
    const Omnibus omnibus(options.omnibus);
    MakeFolder(options.folder);
    const std::vector<std::string> names = SplitFileNames(omnibus.Records());
    std::vector<std::string> targets;
    for (const auto& name : names) {
        const std::string target = options.folder + "/" + name;
        struct stat st;
        // `lstat` counts even a dangling symbolic link as a file already there.
        if (!options.force && ::lstat(target.c_str(), &st) == 0)
            Refuse(ErrorCode::OutputFailed, target,
                   "a file of that name is there already; add --force to replace it, or split "
                   "into another folder");
        targets.push_back(target);
    }
    MergeProgress progress;
    // Every book is already open in the checked joined book, so both counts start full.
    progress.books = progress.booksOpened = names.size();
    // Each book is flushed to disk before it takes its name, and one flush
    // after another cost seven times a `cp` of the whole joined book (each
    // waits for its own journal commit); a few in flight at once share them.
    std::deque<std::future<void>> committing;
    // `get()` waits for the oldest commit and rethrows its failure.
    auto oldest = [&] {
        std::future<void> first = std::move(committing.front());
        committing.pop_front();
        first.get();  // rethrows the commit's MergeError
    };
    try {
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // The `unique_ptr` becomes shared so the commit task can hold its own copy. The
            // callback adds earlier books' bytes: after a 1000-byte first book, the second reports
            // 1000 plus its own.
            std::shared_ptr<OutputArchive> book = omnibus.WriteBook(i, targets[i], [&](std::uint64_t bytes) {
                progress.bytesWritten = before + bytes;
                if (options.progress) options.progress(progress);
            });
            before = progress.bytesWritten;
            // Once eight commits are in flight, the oldest must finish before another starts.
            if (committing.size() == kCommitsInFlight) oldest();
            committing.push_back(std::async(std::launch::async, [book] { book->Commit(); }));
        }
        while (!committing.empty()) oldest();
    } catch (...) {
        // The books still committing finish (or fail) before the error leaves.
        for (auto& c : committing) c.wait();
        throw;
    }
    return targets;
}

// Any `MergeError` prints its `what()` and then one line, chosen by code. For `OutputFailed` the
// entry is the path that failed; otherwise the line names the joined book and adds advice.
int SplitAndReport(const SplitOptions& options, std::ostream& err) {
    try {
        SplitOmnibus(options);
        return 0;
    } catch (const MergeError& e) {
        err << "error: " << e.what() << "\n";
        std::string line;
        if (e.Code() == ErrorCode::OutputFailed)
            line = "The book \"" + ForMessage(e.Entry()) + "\" cannot be written: " +
                   ForMessage(e.Message(), 400) + ".";
        else if (e.Code() == ErrorCode::BadArguments)
            line = "Nothing can be split: " + ForMessage(e.Message(), 400) + ".";
        else
            line = "The book \"" + ForMessage(options.omnibus) + "\" cannot be split: " +
                   Describe(e.Code()) +
                   (e.Message().empty() ? std::string()
                                        : " (" +
                                              (e.Entry().empty() ? std::string()
                                                                 : ForMessage(e.Entry()) + ": ") +
                                              ForMessage(e.Message(), 400) + ")") +
                   "." + Advice(e.Code());
        err << line << "\n";
        // Bad arguments exit with 2; every other failure exits with 1.
        return e.Code() == ErrorCode::BadArguments ? 2 : 1;
    } catch (const std::exception& e) {
        // Other exceptions, such as a failed allocation, get the same two lines built from
        // `what()`.
        err << "error: " << ForMessage(e.what(), 400) << "\n";
        err << "The book \"" << ForMessage(options.omnibus)
            << "\" cannot be split: " << ForMessage(e.what(), 400) << ".\n";
        return 1;
    }
}

}  // namespace epubmerge
