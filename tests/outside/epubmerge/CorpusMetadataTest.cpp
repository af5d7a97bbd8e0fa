// Real books' metadata through a join: what every corpus book says about
// itself reaches the joined book, and the joined package stays valid under
// epubcheck. Each epubcheck run starts a Java virtual machine, so the books
// are checked in a few large joins, run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "EpubBuilder.h"
#include "MergeTestSupport.h"
#include "TestPaths.h"

namespace {

std::string Collapsed(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string Corpus(const char* name) { return test_paths::CorpusBook(name).toStdString(); }

pugi::xml_node Metadata(const pugi::xml_document& opf) {
    return opf.select_node("/*[local-name()='package']/*[local-name()='metadata']").node();
}

std::vector<std::string> Texts(const pugi::xml_node& metadata, const char* localName) {
    std::vector<std::string> out;
    const std::string xpath = std::string(".//*[local-name()='") + localName + "']";
    for (const auto& n : metadata.select_nodes(xpath.c_str())) {
        const std::string text = Collapsed(n.node().child_value());
        if (!text.empty()) out.push_back(text);
    }
    return out;
}

// The package document of a book, parsed.
pugi::xml_document PackageOf(const std::string& path, std::string* entry = nullptr) {
    ZipView z(path);
    const auto container = z.Xml("META-INF/container.xml");
    const std::string opf =
        container.select_node("//*[local-name()='rootfile']/@full-path").attribute().value();
    if (entry) *entry = opf;
    return z.Xml(opf);
}

// What a book says about itself that must travel with it.
struct Said {
    std::string book;
    std::vector<std::string> rights, subjects, people, sources, namedMetas, prefixedValues;
    std::string identifier;
};

Said ReadSaid(const std::string& path) {
    Said said;
    said.book = path;
    const auto opf = PackageOf(path);
    const pugi::xml_node package = opf.document_element();
    const pugi::xml_node metadata = Metadata(opf);
    said.rights = Texts(metadata, "rights");
    said.subjects = Texts(metadata, "subject");
    said.people = Texts(metadata, "creator");
    for (const auto& c : Texts(metadata, "contributor")) said.people.push_back(c);
    said.sources = Texts(metadata, "source");
    const std::string uid = package.attribute("unique-identifier").value();
    for (const auto& n : metadata.select_nodes(".//*[local-name()='identifier']")) {
        if (said.identifier.empty()) said.identifier = Collapsed(n.node().child_value());
        if (!uid.empty() && n.node().attribute("id").value() == uid) {
            said.identifier = Collapsed(n.node().child_value());
            break;
        }
    }
    for (const auto& n : metadata.select_nodes(".//*[local-name()='meta'][@name]")) {
        const std::string name = n.node().attribute("name").value();
        if (name == "cover" || name.rfind("calibre:series", 0) == 0 ||
            name == "calibre:title_sort" || name == "calibre:timestamp")
            continue;
        said.namedMetas.push_back(name + "=" + n.node().attribute("content").value());
    }
    // Properties of vocabularies the book declares itself (se:, cc:, rdf: ...).
    const std::string prefixes = std::string(" ") + package.attribute("prefix").value();
    for (const auto& n :
         metadata.select_nodes(".//*[local-name()='meta'][@property][not(@refines)]")) {
        const std::string property = n.node().attribute("property").value();
        const auto colon = property.find(':');
        if (colon == std::string::npos ||
            prefixes.find(" " + property.substr(0, colon + 1) + " ") == std::string::npos)
            continue;
        said.prefixedValues.push_back(Collapsed(n.node().child_value()));
    }
    return said;
}

bool Has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Every book's rights, subjects, people, sources, identifier, calibre metas
// and declared-vocabulary metas are in the joined package.
void ExpectNothingLost(const std::string& joined, const std::vector<std::string>& inputs) {
    const auto opf = PackageOf(joined);
    const pugi::xml_node metadata = Metadata(opf);
    const auto rights = Texts(metadata, "rights");
    const auto subjects = Texts(metadata, "subject");
    auto people = Texts(metadata, "creator");
    for (const auto& c : Texts(metadata, "contributor")) people.push_back(c);
    const auto sources = Texts(metadata, "source");
    std::vector<std::string> named, metaValues;
    for (const auto& n : metadata.select_nodes("meta[@name]"))
        named.push_back(std::string(n.node().attribute("name").value()) + "=" +
                        n.node().attribute("content").value());
    for (const auto& n : metadata.select_nodes("meta[@property][not(@refines)]"))
        metaValues.push_back(Collapsed(n.node().child_value()));
    for (const auto& input : inputs) {
        const Said said = ReadSaid(input);
        const std::string book = std::filesystem::path(input).filename().string();
        for (const auto& r : said.rights) EXPECT_TRUE(Has(rights, r)) << book << " rights: " << r;
        for (const auto& s : said.subjects)
            EXPECT_TRUE(Has(subjects, s)) << book << " subject: " << s;
        for (const auto& p : said.people) EXPECT_TRUE(Has(people, p)) << book << " person: " << p;
        for (const auto& s : said.sources) EXPECT_TRUE(Has(sources, s)) << book << " source: " << s;
        for (const auto& m : said.namedMetas) EXPECT_TRUE(Has(named, m)) << book << " meta: " << m;
        for (const auto& v : said.prefixedValues)
            EXPECT_TRUE(Has(metaValues, v)) << book << " meta value: " << v;
        if (!said.identifier.empty()) {
            EXPECT_TRUE(std::any_of(sources.begin(), sources.end(),
                                    [&](const std::string& s) {
                                        return s.size() >= said.identifier.size() &&
                                               s.compare(s.size() - said.identifier.size(),
                                                         said.identifier.size(),
                                                         said.identifier) == 0;
                                    }))
                << book << " identifier: " << said.identifier;
        }
    }
}

// epubcheck's error and fatal lines about one of the joined book's own
// documents (its package, navigation and NCX), or inside the given folders.
std::vector<std::string> ErrorsIn(const EpubcheckReport& report,
                                  const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    std::istringstream lines(report.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ERROR(", 0) != 0 && line.rfind("FATAL(", 0) != 0) continue;
        bool ours = false;
        for (const char* own : {".epub/content.opf", ".epub/nav.xhtml", ".epub/toc.ncx"})
            ours = ours || line.find(own) != std::string::npos;
        for (const auto& f : folders)
            ours = ours || line.find(".epub/" + f + "/") != std::string::npos;
        if (ours) out.push_back(line);
    }
    return out;
}

// A small book that says what a corpus book's package says about itself:
// the corpus book's <metadata>, prefix attribute and namespace declarations
// around the sample's content. Rendition metas are left out: they belong to
// the corpus book's pages, not to the sample's.
int WriteStandIn(const std::string& corpusBook, const std::string& path) {
    const auto opf = PackageOf(corpusBook);
    const pugi::xml_node package = opf.document_element();
    const int version =
        std::string(package.attribute("version").value()).rfind('3', 0) == 0 ? 3 : 2;
    EpubBuilder::BookRecipe recipe;
    recipe.version = version;
    EpubBuilder book = EpubBuilder::Sample(recipe);
    pugi::xml_document sample;
    const std::string text = book.Content("OEBPS/content.opf");
    sample.load_buffer(text.data(), text.size());
    pugi::xml_node target = sample.document_element();
    for (pugi::xml_attribute a : package.attributes()) {
        const std::string name = a.name();
        if (name.rfind("xmlns:", 0) != 0 && name != "prefix" && name != "unique-identifier")
            continue;
        (target.attribute(a.name()) ? target.attribute(a.name())
                                    : target.append_attribute(a.name()))
            .set_value(a.value());
    }
    target.remove_child(target.child("metadata"));
    pugi::xml_node metadata = target.insert_copy_before(Metadata(opf), target.child("manifest"));
    for (const auto& n : metadata.select_nodes(".//*[starts-with(@property,'rendition:')]"))
        n.parent().remove_child(n.node());
    std::ostringstream out;
    sample.save(out);
    book.Put("OEBPS/content.opf", out.str());
    book.Write(path);
    return version;
}

std::future<EpubcheckReport> CheckLater(const std::string& path) {
    return std::async(std::launch::async, [path] { return RunEpubcheck(path); });
}

std::vector<std::string> JoinOrFail(const std::string& out,
                                    const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"--output=" + out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const JoinRun run = RunJoin(args);
    EXPECT_EQ(run.status, 0) << run.LastErrLine();
    return run.errLines;
}

TEST(CorpusMetadata, RealBooksKeepWhatTheySayAndTheJoinedPackageIsValid) {
    ScratchDir dir;
    // Standard Ebooks books rich in refined and se: metadata, Moby-Dick with a
    // cc: licence link, and calibre-made EPUB 2 books with calibre metas.
    const std::vector<std::string> real{
        Corpus("se_arthur-conan-doyle_the-adventures-of-sherlock-holmes.epub"),
        Corpus("se_ambrose-bierce_the-devils-dictionary.epub"),
        Corpus("idpf_moby-dick.epub"),
        Corpus("fixture_epubinkplate_orgueil-et-prejuges-bibebook-calibre_epub2.epub"),
        Corpus("fixture_bilingualbookmaker_lemon-kajii-aozora_epub2.epub"),
        Corpus("fixture_cops_vondel-hymnus-gutenberg_epub2.epub")};
    const auto realOut = dir.File("real.epub");
    JoinOrFail(realOut, real);
    auto realCheck = CheckLater(realOut);

    // Every corpus book's metadata, in stand-ins: all of them into EPUB 3,
    // and the EPUB 2 ones alone, which stay EPUB 2.
    std::vector<std::string> standIns, epub2StandIns, corpusBooks;
    for (const auto& entry :
         std::filesystem::directory_iterator(test_paths::Corpus().toStdString()))
        if (entry.path().extension() == ".epub") corpusBooks.push_back(entry.path().string());
    std::sort(corpusBooks.begin(), corpusBooks.end());
    ASSERT_GE(corpusBooks.size(), 50u);
    for (const auto& book : corpusBooks) {
        const std::string path =
            dir.File("standin-" + std::filesystem::path(book).filename().string());
        (WriteStandIn(book, path) == 3 ? standIns : epub2StandIns).push_back(path);
    }
    ASSERT_FALSE(epub2StandIns.empty());
    standIns.insert(standIns.end(), epub2StandIns.begin(), epub2StandIns.end());
    const auto allOut = dir.File("all.epub");
    const auto epub2Out = dir.File("epub2.epub");
    JoinOrFail(allOut, standIns);
    JoinOrFail(epub2Out, epub2StandIns);
    auto allCheck = CheckLater(allOut);
    auto epub2Check = CheckLater(epub2Out);

    ExpectNothingLost(realOut, real);
    ExpectNothingLost(allOut, standIns);
    ExpectNothingLost(epub2Out, epub2StandIns);
    EXPECT_EQ(std::string(PackageOf(epub2Out).document_element().attribute("version").value()),
              "2.0");

    // The valid books (book01-03) and our own documents bring no error; the
    // EPUB 2 books' content keeps its own.
    const EpubcheckReport realReport = realCheck.get();
    ASSERT_GE(realReport.errors, 0) << "epubcheck did not run:\n" << realReport.output;
    EXPECT_EQ(ErrorsIn(realReport, {"book01", "book02", "book03"}), std::vector<std::string>{})
        << realReport.output;
    // Stand-ins hold only the sample's valid content: nothing may be wrong.
    const EpubcheckReport allReport = allCheck.get();
    EXPECT_EQ(allReport.fatals, 0) << allReport.output;
    EXPECT_EQ(allReport.errors, 0) << allReport.output;
    EXPECT_EQ(allReport.warnings, 0) << allReport.output;
    const EpubcheckReport epub2Report = epub2Check.get();
    EXPECT_EQ(epub2Report.fatals, 0) << epub2Report.output;
    EXPECT_EQ(epub2Report.errors, 0) << epub2Report.output;
    EXPECT_EQ(epub2Report.warnings, 0) << epub2Report.output;
}

}  // namespace
