// The joined book's own metadata, from small books built in code: its title
// (series, list, one book, long titles, no title), its collections, the
// description of its contents, and what it carries over from its books
// (rights, subjects, contributors, publisher, sources, prefixed metadata).
#include <gtest/gtest.h>

#include <map>

#include "EpubBuilder.h"
#include "MergeTestSupport.h"

namespace {

// One input book. EPUB 3 books carry `extra` inside <metadata> and `prefix`
// as their package's prefix attribute; an empty title writes an empty dc:title.
struct Book {
    // Extra arguments default so rows can list just a version and title. An empty author makes
    // WriteBooks remove the creator element entirely.
    Book(int version, std::string title, std::string extra = "", std::string prefix = "",
         std::string author = "Ann Author")
        : version(version),
          title(std::move(title)),
          extra(std::move(extra)),
          prefix(std::move(prefix)),
          author(std::move(author)) {}
    int version;
    std::string title, extra, prefix, author;
};

// Every call uses the id "series", so a book carries at most one such collection. An empty
// position leaves out group-position: Series3("Cycle", "") gives a book with no position.
std::string Series3(const std::string& name, const std::string& position) {
    return "<meta id=\"series\" property=\"belongs-to-collection\">" + name +
           "</meta><meta refines=\"#series\" property=\"collection-type\">series</meta>" +
           (position.empty()
                ? ""
                : "<meta refines=\"#series\" property=\"group-position\">" + position + "</meta>");
}

// The index is written as text such as "8.0" or "4.50"; the rows expect the join to show these as
// 8 and 4.5.
std::string CalibreSeries(const std::string& name, const std::string& index) {
    return "<meta name=\"calibre:series\" content=\"" + name +
           "\"/><meta name=\"calibre:series_index\" content=\"" + index + "\"/>";
}

// The suffix is 10 + n, so Uid(0) ends in "10" and Uid(1) in "11". Every id keeps the same length
// for n up to 89.
std::string Uid(std::size_t n) {
    return "urn:uuid:00000000-0000-4000-8000-0000000000" + std::to_string(10 + n);
}

// Writes the books as book-1.epub, book-2.epub and so on, in row order. The
// no_title_uses_the_file_name row relies on these names.
std::vector<std::string> WriteBooks(const ScratchDir& dir, const std::vector<Book>& books) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < books.size(); ++i) {
        const Book& b = books[i];
        EpubBuilder::BookRecipe recipe;
        recipe.version = b.version;
        recipe.title = b.title;
        recipe.author = b.author;
        recipe.uid = Uid(i);
        recipe.extraMetadata = b.extra;
        EpubBuilder book = EpubBuilder::Sample(recipe);
        // The strings removed here must match exactly what EpubBuilder::Sample writes for an empty
        // author. That markup differs by version: an id in EPUB 3, opf:role and opf:file-as in
        // EPUB 2.
        if (b.author.empty())
            book.Edit("OEBPS/content.opf",
                      b.version >= 3 ? "<dc:creator id=\"author\"></dc:creator>"
                                     : "<dc:creator opf:role=\"aut\" "
                                       "opf:file-as=\"Author, Ann\"></dc:creator>",
                      "");
        if (!b.prefix.empty())
            book.Edit("OEBPS/content.opf", "unique-identifier=\"uid\"",
                      "unique-identifier=\"uid\" prefix=\"" + b.prefix + "\"");
        paths.push_back(dir.File("book-" + std::to_string(i + 1) + ".epub"));
        book.Write(paths.back());
    }
    return paths;
}

std::vector<std::string> Values(const pugi::xml_document& doc, const char* xpath) {
    std::vector<std::string> out;
    // A selection ending in an attribute gives that attribute's value. Any other selection gives
    // the element's own direct text, without nested elements. Results are in document order.
    for (const auto& n : doc.select_nodes(xpath))
        out.push_back(n.attribute() ? n.attribute().value() : n.node().child_value());
    return out;
}

// "value [property=value; ...]": an element (of metas, the collections) with its refinements (EPUB
// 3) or its opf: attributes (EPUB 2), in the order the package gives them.
std::vector<std::string> Described(const pugi::xml_document& opf, const std::string& element) {
    std::vector<std::string> out;
    const pugi::xml_node metadata = opf.child("package").child("metadata");
    // For "meta", only belongs-to-collection elements are described. Other element names take
    // every child of that name.
    for (pugi::xml_node e : metadata.children(element.c_str())) {
        if (element == "meta" &&
            std::string(e.attribute("property").value()) != "belongs-to-collection")
            continue;
        std::vector<std::string> parts;
        // EPUB 2 attributes come first, with "opf:" stripped. For example, opf:role="trl" becomes
        // "role=trl".
        for (pugi::xml_attribute a : e.attributes())
            if (std::string(a.name()).rfind("opf:", 0) == 0)
                parts.push_back(std::string(a.name()).substr(4) + "=" + a.value());
        const std::string id = e.attribute("id").value();
        // Then every meta refining this element's id is appended in document order, so a property
        // refined twice appears twice. The epub3 people row expects "role=trl; file-as=Translator,
        // Tess; role=ill".
        if (!id.empty())
            for (pugi::xml_node m : metadata.children("meta"))
                if (std::string(m.attribute("refines").value()) == "#" + id)
                    parts.push_back(std::string(m.attribute("property").value()) + "=" +
                                    m.child_value());
        std::string text = e.child_value();
        // An element with no attributes or refinements shows its bare text, as "History" does.
        if (!parts.empty()) {
            text += " [";
            for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
            text += "]";
        }
        out.push_back(text);
    }
    return out;
}

// Everything a row may check, by name.
std::vector<std::string> Extract(const ZipView& z, const pugi::xml_document& opf,
                                 const std::string& what) {
    if (what == "title") return Values(opf, "/package/metadata/dc:title");
    if (what == "description") return Values(opf, "/package/metadata/dc:description");
    if (what == "rights") return Values(opf, "/package/metadata/dc:rights");
    if (what == "sources") return Values(opf, "/package/metadata/dc:source");
    if (what == "prefix") return Values(opf, "/package/@prefix");
    if (what == "collections") return Described(opf, "meta");
    // Only top-level property names are reported, not their values. dcterms:modified and
    // collections are excluded here; the "collections" key reports collections instead.
    if (what == "metas")
        return Values(
            opf,
            "/package/metadata/meta[@property and not(@refines) and "
            "@property!='dcterms:modified' and @property!='belongs-to-collection']/@property");
    if (what == "item refinements") {
        std::vector<std::string> out;
        // Matches manifest item refinements, whose targets the join renames per input: c1 in the
        // first book becomes "#book01-c1".
        for (const auto& n :
             opf.select_nodes("/package/metadata/meta[starts-with(@refines,'#book')]"))
            out.push_back(std::string(n.node().attribute("refines").value()) + " " +
                          n.node().attribute("property").value() + "=" + n.node().child_value());
        return out;
    }
    if (what == "names") {
        std::vector<std::string> out;
        // The cover meta is excluded. Each entry reads "name=content", as in
        // "calibre:series_index=8".
        for (const auto& n : opf.select_nodes("/package/metadata/meta[@name and @name!='cover']"))
            out.push_back(std::string(n.node().attribute("name").value()) + "=" +
                          n.node().attribute("content").value());
        return out;
    }
    for (const char* element : {"creator", "contributor", "subject", "publisher"})
        if (what == element) return Described(opf, std::string("dc:") + element);
    // An unknown key in a row's expected map fails the test instead of checking nothing; the
    // archive is used only in the message.
    ADD_FAILURE() << "no extractor for " << what << " in " << z.Names().size() << " entries";
    return {};
}

// Only the keys listed in expected are checked. An empty list means the joined book must have none
// of that kind. Options are passed before the input paths.
struct MetadataRow {
    const char* name;
    std::vector<Book> books;
    std::map<std::string, std::vector<std::string>> expected;
    std::vector<std::string> options = {};
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const MetadataRow& row, std::ostream* os) { *os << row.name; }

class JoinedMetadata : public ::testing::TestWithParam<MetadataRow> {};

TEST_P(JoinedMetadata, SaysWhatTheBooksSay) {
    ScratchDir dir;
    const auto& row = GetParam();
    const auto out = dir.File("joined.epub");
    std::vector<std::string> args{"--output=" + out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    // The argument order is --output, then the row's options, then the inputs in row order.
    const auto inputs = WriteBooks(dir, row.books);
    args.insert(args.end(), inputs.begin(), inputs.end());
    const JoinRun run = RunJoin(args);
    ASSERT_EQ(run.status, 0) << run.LastErrLine();

    ZipView z(out);
    // The joined package is read from content.opf at the archive root.
    const auto opf = z.Xml("content.opf");
    for (const auto& [what, expected] : row.expected)
        EXPECT_EQ(Extract(z, opf, what), expected) << what;

    // The navigation and the NCX name the book as its package does.
    const auto title = Values(opf, "/package/metadata/dc:title");
    // Exactly one title is required; the comparisons below match whole lists against it.
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(Values(z.Xml("toc.ncx"), "/ncx/docTitle/text"), title);
    // The nav checks run only when the joined archive contains nav.xhtml.
    if (z.Has("nav.xhtml")) {
        const auto nav = z.Xml("nav.xhtml");
        EXPECT_EQ(Values(nav, "/html/head/title"), title);
        EXPECT_EQ(Values(nav, "//nav[@epub:type='toc']/h1"), title);
    }
}

// Joins the first and last positions of a consecutive run in the expected series titles, as in
// "The Expanse 1" + kEnDash + "3".
const std::string kEnDash = "\xE2\x80\x93";
// The long-title rows expect titles to be dropped and counted past a length. Five titles give two
// in full and "& 3 more"; a single 120-character title stands alone with "& 1 more".
const std::string kForty = "A Title of Exactly Forty Characters Long";  // 40 characters

// Title rule traces from these rows. series_mixed_forms has positions 4, 1, 2 and 4.50 in both
// forms, with "saga" counted as "Saga". Sorted, they give "1–2, 4, 4.5", with the lowest position
// kept in the collection and the calibre index. Calibre's 8.0 and 15.0 are not consecutive, so
// they give "8, 15". Titles without a shared series are joined as a list ending in "&". Overriding
// the title and author leaves the description naming each book's own author.
INSTANTIATE_TEST_SUITE_P(
    Titles, JoinedMetadata,
    ::testing::Values(
        MetadataRow{"series_epub3",
                    {{3, "Leviathan Wakes", Series3("The Expanse", "1")},
                     {3, "Caliban's War", Series3("The Expanse", "2")},
                     {3, "Abaddon's Gate", Series3("The Expanse", "3")}},
                    {{"title", {"The Expanse 1" + kEnDash + "3"}},
                     {"collections", {"The Expanse [collection-type=series; group-position=1]"}},
                     {"names", {}}}},
        MetadataRow{"series_calibre_epub2",
                    {{2, "Guards! Guards!", CalibreSeries("Discworld", "8.0")},
                     {2, "Men at Arms", CalibreSeries("Discworld", "15.0")}},
                    {{"title", {"Discworld 8, 15"}},
                     {"names", {"calibre:series=Discworld", "calibre:series_index=8"}}}},
        // EPUB 3 and calibre forms of one series; positions out of order, a gap
        // and a fraction.
        MetadataRow{"series_mixed_forms",
                    {{3, "Four", Series3("Saga", "4")},
                     {2, "One", CalibreSeries("Saga", "1.0")},
                     {3, "Two", Series3("saga", "2")},
                     {2, "Four and a half", CalibreSeries("Saga", "4.50")}},
                    {{"title", {"Saga 1" + kEnDash + "2, 4, 4.5"}},
                     {"collections", {"Saga [collection-type=series; group-position=1]"}},
                     {"names", {"calibre:series=Saga", "calibre:series_index=1"}}}},
        MetadataRow{"series_without_positions",
                    {{3, "A", Series3("Cycle", "")}, {3, "B", Series3("Cycle", "2")}},
                    {{"title", {"Cycle"}}, {"collections", {"Cycle [collection-type=series]"}}}},
        MetadataRow{
            "different_series",
            {{3, "Alpha", Series3("One Series", "1")}, {3, "Beta", Series3("Another Series", "1")}},
            {{"title", {"Alpha & Beta"}}, {"collections", {}}}},
        MetadataRow{"series_and_no_series",
                    {{3, "Alpha", Series3("One Series", "1")}, {3, "Beta", ""}, {2, "Gamma", ""}},
                    {{"title", {"Alpha, Beta & Gamma"}}, {"collections", {}}}},
        MetadataRow{"one_book_keeps_its_title_and_series",
                    {{3, "Alone", Series3("Solo", "7")}},
                    {{"title", {"Alone"}},
                     {"collections", {"Solo [collection-type=series; group-position=7]"}},
                     {"description", {"Contains: Alone (Ann Author)"}}}},
        MetadataRow{"long_titles",
                    {{3, kForty}, {3, kForty + "!"}, {3, kForty + "?"}, {3, "D"}, {3, "E"}},
                    {{"title", {kForty + ", " + kForty + "! & 3 more"}}}},
        MetadataRow{"one_very_long_title",
                    {{3, std::string(120, 'x')}, {3, "B"}},
                    {{"title", {std::string(120, 'x') + " & 1 more"}}}},
        MetadataRow{"no_title_uses_the_file_name",
                    {{3, "First"}, {3, ""}},
                    {{"title", {"First & book-2"}},
                     {"description", {"Contains: First (Ann Author); book-2 (Ann Author)"}}}},
        MetadataRow{"options_override_title_and_authors",
                    {{3, "A", Series3("S", "1")}, {3, "B", Series3("S", "2")}},
                    {{"title", {"Omnibus"}},
                     {"creator", {"Ed Itor [role=aut]"}},
                     {"description", {"Contains: A (Ann Author); B (Ann Author)"}},
                     {"collections", {"S [collection-type=series; group-position=1]"}}},
                    {"--title=Omnibus", "--author=Ed Itor"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Book B reuses the id t with a second role. The expected merge is one contributor carrying both
// roles and the file-as.
const std::string kTranslator =
    "<dc:contributor id=\"t\">Tess Translator</dc:contributor>"
    "<meta refines=\"#t\" property=\"role\" scheme=\"marc:relators\">trl</meta>"
    "<meta refines=\"#t\" property=\"file-as\">Translator, Tess</meta>";
// Book B's plain "Fiction" subject merges with A's refined one, so the authority and term survive.
const std::string kSubject =
    "<dc:subject id=\"s\">Fiction</dc:subject><meta refines=\"#s\" "
    "property=\"authority\">BISAC</meta><meta refines=\"#s\" property=\"term\">FIC000000</meta>";

// Expected results traced from these rows. Rights repeated across books appear once. A publisher
// is kept only when every book names the same one. Sources list each input's identifier before
// explicit dc:source values. A prefix bound in both books to different URIs gets a second name,
// x2. An sdo prefix bound to schema.org is reported as schema: with no prefix attribute. An
// accessibility feature claimed by only one book is dropped.
INSTANTIATE_TEST_SUITE_P(
    Carried, JoinedMetadata,
    ::testing::Values(
        MetadataRow{
            "epub3_people_rights_subjects_publisher_sources",
            {{3, "A",
              kTranslator + kSubject +
                  "<dc:rights>CC BY 4.0</dc:rights><dc:publisher>House</dc:publisher>"},
             {3, "B",
              kTranslator +
                  "<meta refines=\"#t\" property=\"role\" scheme=\"marc:relators\">ill</meta>"
                  "<dc:subject>Fiction</dc:subject><dc:subject>History</dc:subject>"
                  "<dc:rights>CC BY 4.0</dc:rights><dc:rights>Public domain</dc:rights>"
                  "<dc:publisher>House</dc:publisher><dc:source>https://example.org/b</dc:source>",
              "", "Bob Author"}},
            {{"creator", {"Ann Author [role=aut]", "Bob Author [role=aut]"}},
             {"contributor", {"Tess Translator [role=trl; file-as=Translator, Tess; role=ill]"}},
             {"subject", {"Fiction [authority=BISAC; term=FIC000000]", "History"}},
             {"rights", {"CC BY 4.0", "Public domain"}},
             {"publisher", {"House"}},
             {"sources", {Uid(0), Uid(1), "https://example.org/b"}},
             {"description", {"Contains: A (Ann Author); B (Bob Author)"}}}},
        MetadataRow{"publisher_not_shared",
                    {{3, "A", "<dc:publisher>House</dc:publisher>"},
                     {3, "B", "<dc:publisher>Other House</dc:publisher>"}},
                    {{"publisher", {}}}},
        // EPUB 2's attributes become EPUB 3's refinements.
        MetadataRow{"epub2_into_epub3",
                    {{3, "A"},
                     {2, "B",
                      "<dc:contributor opf:role=\"trl\" opf:file-as=\"Translator, Tess\">Tess "
                      "Translator</dc:contributor><dc:rights>Public domain</dc:rights>"}},
                    {{"creator", {"Ann Author [role=aut; file-as=Author, Ann]"}},
                     {"contributor", {"Tess Translator [role=trl; file-as=Translator, Tess]"}},
                     {"rights", {"Public domain"}},
                     {"sources", {Uid(0), Uid(1)}}}},
        MetadataRow{"epub2_only_keeps_attributes",
                    {{2, "A",
                      "<dc:contributor opf:role=\"ill\" opf:file-as=\"Painter, Pia\">Pia "
                      "Painter</dc:contributor><meta name=\"calibre:author_link_map\" "
                      "content=\"{}\"/>"},
                     {2, "B", "<meta name=\"calibre:author_link_map\" content=\"{}\"/>"}},
                    {{"creator", {"Ann Author [role=aut; file-as=Author, Ann]"}},
                     {"contributor", {"Pia Painter [role=ill; file-as=Painter, Pia]"}},
                     {"names", {"calibre:author_link_map={}"}}}},
        MetadataRow{"several_authors_and_none",
                    {{3, "A",
                      "<dc:creator id=\"co\">Carl Cowriter</dc:creator>"
                      "<dc:creator id=\"ed\">Eda Editor</dc:creator><meta refines=\"#ed\" "
                      "property=\"role\" scheme=\"marc:relators\">edt</meta>"},
                     {3, "B", "", "", ""}},
                    {{"description", {"Contains: A (Ann Author & Carl Cowriter); B"}}}},
        MetadataRow{
            "declared_prefix_carried_undeclared_left_out",
            {{3, "A",
              "<meta property=\"se:word-count\">5</meta><meta property=\"foo:bar\">x</meta>",
              "se: https://standardebooks.org/vocab/1.0"},
             {3, "B", "<meta property=\"se:word-count\">5</meta>",
              "se: https://standardebooks.org/vocab/1.0"}},
            {{"prefix", {"se: https://standardebooks.org/vocab/1.0"}},
             {"metas", {"se:word-count"}}}},
        MetadataRow{"one_prefix_two_vocabularies",
                    {{3, "A", "<meta property=\"x:p\">1</meta>", "x: http://a.example/#"},
                     {3, "B", "<meta property=\"x:p\">2</meta>", "x: http://b.example/#"}},
                    {{"prefix", {"x: http://a.example/# x2: http://b.example/#"}},
                     {"metas", {"x:p", "x2:p"}}}},
        // A refinement of a manifest item travels with the item, its vocabulary
        // declared; one whose prefix its book never declared is left out.
        MetadataRow{"item_refinements_keep_their_vocabulary",
                    {{3, "A",
                      "<meta refines=\"#c1\" property=\"foo:note\">n</meta>"
                      "<meta refines=\"#c2\" property=\"baz:q\">x</meta>",
                      "foo: http://foo.example/#"},
                     {3, "B"}},
                    {{"prefix", {"foo: http://foo.example/#"}},
                     {"item refinements", {"#book01-c1 foo:note=n"}}}},
        // Media overlay durations stay with their items and add up to the book's.
        MetadataRow{"item_durations_add_up",
                    {{3, "A", "<meta refines=\"#c1\" property=\"media:duration\">0:00:10</meta>"},
                     {3, "B", "<meta refines=\"#c2\" property=\"media:duration\">12.5s</meta>"}},
                    {{"prefix", {}},
                     {"item refinements",
                      {"#book01-c1 media:duration=0:00:10", "#book02-c2 media:duration=12.5s"}},
                     {"metas", {"media:duration"}}}},
        // calibre's EPUB 3 books say in its vocabulary what one book's own
        // timestamp and sort title are: not the joined book's.
        MetadataRow{"calibre_properties_in_epub3",
                    {{3, "A",
                      "<meta property=\"calibre:timestamp\">2020-01-01</meta><meta "
                      "property=\"calibre:author_link_map\">{}</meta>",
                      "calibre: https://calibre-ebook.com"},
                     {3, "B"}},
                    {{"prefix", {"calibre: https://calibre-ebook.com"}},
                     {"metas", {"calibre:author_link_map"}}}},
        MetadataRow{
            "reserved_vocabulary_under_another_prefix",
            {{3, "A", "<meta property=\"sdo:genre\">Fable</meta>", "sdo: http://schema.org/"}},
            {{"prefix", {}}, {"metas", {"schema:genre"}}}},
        MetadataRow{"accessibility_claims_only_when_every_book_makes_them",
                    {{3, "A",
                      "<meta property=\"schema:accessMode\">textual</meta>"
                      "<meta property=\"schema:accessibilityFeature\">alternativeText</meta>"},
                     {3, "B", "<meta property=\"schema:accessMode\">textual</meta>"}},
                    {{"metas", {"schema:accessMode"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A package may hold a great many statements (a hostile one, up to the size
// limit of a package document): merging them must not take time that grows
// with their square, which at this count would not finish in the suite.
TEST(JoinedMetadataScale, ManyThousandStatementsJoin) {
    ScratchDir dir;
    // Both books share the same 40000 statements of each kind, so the counts below show that
    // matching statements across books are merged to one each.
    constexpr int kCount = 40000;
    std::string extra = "<dc:contributor id=\"many\">Many Roles</dc:contributor>";
    for (int i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        extra += "<dc:subject>S" + n + "</dc:subject><dc:rights>R" + n +
                 "</dc:rights><meta property=\"schema:accessibilityFeature\">f" + n +
                 "</meta><meta property=\"belongs-to-collection\">C" + n +
                 "</meta><meta refines=\"#many\" property=\"role\">r" + n + "</meta>";
    }
    const auto inputs = WriteBooks(dir, {{3, "A", extra}, {3, "B", extra}});
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, inputs[0], inputs[1]});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    ZipView z(out);
    const auto opf = z.Xml("content.opf");
    EXPECT_EQ(Values(opf, "/package/metadata/dc:subject").size(), std::size_t{kCount});
    EXPECT_EQ(Values(opf, "/package/metadata/dc:rights").size(), std::size_t{kCount});
    EXPECT_EQ(Values(opf, "/package/metadata/meta[@property='schema:accessibilityFeature']").size(),
              std::size_t{kCount});
    // The 40000 role refinements of "many" plus Ann Author's role give kCount + 1.
    EXPECT_EQ(Values(opf, "/package/metadata/meta[@property='role']").size(),
              std::size_t{kCount + 1});  // the contributor's, and Ann Author's
}

}  // namespace
