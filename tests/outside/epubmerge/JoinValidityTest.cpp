// The joined book passes epubcheck when its inputs do. Each run starts a Java
// virtual machine, so the cases are few and each joins several books.
#include <gtest/gtest.h>

#include <sstream>

#include "EpubBuilder.h"
#include "FontObfuscation.h"
#include "MergeTestSupport.h"
#include "TestPaths.h"

namespace {

struct ValidityRow {
    const char* name;
    // Makes the inputs in the folder and gives back their paths, in order.
    std::function<std::vector<std::string>(const ScratchDir&)> inputs;
    // Our own books come clean, so any warning is ours; real books bring their
    // own, of this one kind (HTM-014a for PressBooks' ".html" names in EPUB 3).
    const char* inputsOwnWarning;
};

void PrintTo(const ValidityRow& row, std::ostream* os) { *os << row.name; }

class JoinedBookValidity : public ::testing::TestWithParam<ValidityRow> {};

TEST_P(JoinedBookValidity, EpubcheckFindsNoErrors) {
    ScratchDir dir;
    const auto inputs = GetParam().inputs(dir);
    const auto out = dir.File("joined.epub");
    std::vector<std::string> args{"--output=" + out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const JoinRun run = RunJoin(args);
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    const EpubcheckReport report = RunEpubcheck(out);
    ASSERT_GE(report.errors, 0) << "epubcheck did not run:\n" << report.output;
    EXPECT_EQ(report.fatals, 0) << report.output;
    EXPECT_EQ(report.errors, 0) << report.output;
    const char* own = GetParam().inputsOwnWarning;
    if (!own) {
        EXPECT_EQ(report.warnings, 0) << report.output;
    } else {
        std::istringstream lines(report.output);
        int others = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("WARNING(", 0) == 0 &&
                line.rfind(std::string("WARNING(") + own + ")", 0) != 0)
                ++others;
        EXPECT_EQ(others, 0) << report.output;
    }
}

std::string SampleBook(const ScratchDir& dir, const std::string& name,
                       EpubBuilder::BookRecipe recipe) {
    const std::string path = dir.File(name);
    EpubBuilder::Sample(recipe).Write(path);
    return path;
}

EpubBuilder::BookRecipe RecipeOf(int version, const std::string& title, const std::string& uid) {
    EpubBuilder::BookRecipe s;
    s.version = version;
    s.title = title;
    s.uid = uid;
    return s;
}

std::string Corpus(const char* name) { return test_paths::CorpusBook(name).toStdString(); }

INSTANTIATE_TEST_SUITE_P(
    Books, JoinedBookValidity,
    ::testing::Values(
        // EPUB 3, EPUB 2, the first again, and an IDPF-obfuscated font.
        ValidityRow{
            "generated_mix",
            [](const ScratchDir& dir) {
                const auto modern =
                    SampleBook(dir, "modern.epub", RecipeOf(3, "Modern", "urn:uuid:1"));
                const auto old = SampleBook(dir, "old.epub", RecipeOf(2, "Old", "urn:uuid:2"));
                EpubBuilder fonted = EpubBuilder::Sample(RecipeOf(3, "Fonted", "urn:uuid:3"));
                std::string font(3000, 'F');
                epubmerge::FontObfuscation::ForBook(epubmerge::ObfuscationAlgorithm::Idpf,
                                                    "urn:uuid:3")
                    .Apply(reinterpret_cast<std::uint8_t*>(font.data()), font.size(), 0);
                fonted.Put("OEBPS/f.otf", font)
                    .Edit("OEBPS/content.opf", "  </manifest>",
                          "<item id=\"f\" href=\"f.otf\" "
                          "media-type=\"application/vnd.ms-opentype\"/></manifest>")
                    .Put("META-INF/encryption.xml",
                         "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                         "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                         "<enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
                         "<enc:CipherData><enc:CipherReference "
                         "URI=\"OEBPS/f.otf\"/></enc:CipherData>"
                         "</enc:EncryptedData></encryption>");
                const auto fontPath = dir.File("fonted.epub");
                fonted.Write(fontPath);
                return std::vector<std::string>{modern, old, modern, fontPath};
            },
            nullptr},
        ValidityRow{"generated_epub2_only",
                    [](const ScratchDir& dir) {
                        return std::vector<std::string>{
                            SampleBook(dir, "a.epub", RecipeOf(2, "A", "urn:uuid:a")),
                            SampleBook(dir, "b.epub", RecipeOf(2, "B", "urn:uuid:b"))};
                    },
                    nullptr},
        // calibre marks its title page `svg calibre:title-page` under the
        // prefix its package declares; joined, the prefix must be declared
        // again (undeclared, epubcheck says OPF-028 where the book alone is valid).
        ValidityRow{"item_property_of_a_declared_vocabulary",
                    [](const ScratchDir& dir) {
                        EpubBuilder calibre =
                            EpubBuilder::Sample(RecipeOf(3, "Calibre", "urn:uuid:c"));
                        calibre
                            .Edit("OEBPS/content.opf", "unique-identifier=\"uid\"",
                                  "unique-identifier=\"uid\" "
                                  "prefix=\"calibre: https://calibre-ebook.com\"")
                            .Edit("OEBPS/content.opf",
                                  "href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\"",
                                  "href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\" "
                                  "properties=\"svg calibre:title-page\"")
                            .Edit("OEBPS/text/c1.xhtml", "<p><img",
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                  "height=\"10\"><rect width=\"10\" height=\"10\"/></svg><p><img");
                        const auto path = dir.File("calibre.epub");
                        calibre.Write(path);
                        return std::vector<std::string>{
                            SampleBook(dir, "plain.epub", RecipeOf(3, "Plain", "urn:uuid:p")), path};
                    },
                    nullptr},
        // An NCX labelled with HTML's entities (`&nbsp;`, `&mdash;`) is not
        // well-formed XML, so the book alone fails; joined, its labels are
        // characters and the blank one is named by its chapter's heading.
        ValidityRow{"ncx_labels_with_html_entities",
                    [](const ScratchDir& dir) {
                        EpubBuilder old = EpubBuilder::Sample(RecipeOf(2, "Old", "urn:uuid:o"));
                        old.Edit("OEBPS/toc.ncx", "<text>Chapter One</text>",
                                 "<text>Chapter&nbsp;One&mdash;Start</text>")
                            .Edit("OEBPS/toc.ncx", "<text>Chapter Two</text>",
                                  "<text>&nbsp;</text>");
                        const auto path = dir.File("entities.epub");
                        old.Write(path);
                        return std::vector<std::string>{
                            path, SampleBook(dir, "modern.epub", RecipeOf(3, "Modern", "urn:uuid:m"))};
                    },
                    nullptr},
        // Real books: EPUB 2 (PressBooks) into EPUB 3, obfuscated fonts, a
        // mixed fixed-layout book, right-to-left Hebrew, a nav in the spine
        // with a page list, and two renditions.
        ValidityRow{"corpus_mix",
                    [](const ScratchDir&) {
                        return std::vector<std::string>{
                            Corpus("idpf_israelsailing.epub"),
                            Corpus("fixture_epubrs_metamorphosis-pressbooks_epub2.epub"),
                            Corpus("idpf_wasteland-otf-obf.epub"),
                            Corpus("idpf_cole-voyage-of-life.epub"),
                            Corpus("idpf_childrens-literature.epub"),
                            Corpus("idpf_WCAG.epub"),
                            Corpus("idpf_wasteland-otf-obf.epub")};
                    },
                    "HTM-014a"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
