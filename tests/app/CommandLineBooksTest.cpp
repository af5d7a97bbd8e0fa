#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CommandLineBooks.h"
#include "FileList.h"
#include "TestPaths.h"

namespace {

using Action = CommandLineBooks::Action;

struct ParseCase {
    const char* name;
    QStringList arguments;  // after the program's name
    Action action;
    QStringList books;      // expected books; "/cwd" stands for the current folder
    const char* textHolds;  // a piece the printed text must hold, "" for no text
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsTheLine) {
    const ParseCase& row = GetParam();
    const CommandLineBooks line =
        ParseCommandLine(QStringList{"/usr/bin/foliobind"} + row.arguments, "/cwd");
    EXPECT_EQ(line.action, row.action);
    EXPECT_EQ(line.books.join('\n').toStdString(), row.books.join('\n').toStdString());
    if (*row.textHolds)
        EXPECT_TRUE(line.text.contains(QString::fromUtf8(row.textHolds)))
            << line.text.toStdString();
    else
        EXPECT_TRUE(line.text.isEmpty()) << line.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    ::testing::Values(
        ParseCase{"NothingStartsEmpty", {}, Action::Run, {}, ""},
        ParseCase{"BooksKeepTheirOrder",
                  {"/b/z.epub", "/a/a.epub", "/m"},
                  Action::Run,
                  {"/b/z.epub", "/a/a.epub", "/m"},
                  ""},
        // The join changes the current folder, so relative names are pinned at start.
        ParseCase{"RelativeNamesMadeAbsolute",
                  {"a.epub", "shelf/../b c.epub", "./folder/"},
                  Action::Run,
                  {"/cwd/a.epub", "/cwd/b c.epub", "/cwd/folder"},
                  ""},
        ParseCase{
            "DuplicatesStay", {"/a.epub", "/a.epub"}, Action::Run, {"/a.epub", "/a.epub"}, ""},
        ParseCase{"DoubleDashEndsOptions",
                  {"--", "-odd.epub", "--help"},
                  Action::Run,
                  {"/cwd/-odd.epub", "/cwd/--help"},
                  ""},
        ParseCase{
            "Help", {"--help"}, Action::Help, {}, "Usage: foliobind [options] [BOOK|FOLDER...]"},
        ParseCase{"ShortHelp", {"-h"}, Action::Help, {}, "--version"},
        ParseCase{"HelpWinsOverBooks", {"/a.epub", "--help"}, Action::Help, {}, "Usage: foliobind"},
        ParseCase{"HelpWinsOverUnknownOption", {"--bogus", "--help"}, Action::Help, {}, "Usage:"},
        ParseCase{
            "Version", {"--version"}, Action::Version, {}, "foliobind " FOLIOBIND_VERSION "\n"},
        ParseCase{"UnknownOption",
                  {"/a.epub", "--bogus"},
                  Action::UsageError,
                  {},
                  "foliobind: Unknown option 'bogus'."},
        // Qt's own options come from its environment variables, never from this line.
        ParseCase{"QtOptionsAreNotOurs",
                  {"-platform", "offscreen", "/a.epub"},
                  Action::UsageError,
                  {},
                  "foliobind: Unknown options: p, l, a, t, f, o, r, m."}),
    [](const auto& info) { return std::string(info.param.name); });

// Books named on the command line land in the list as a drop of the same paths does.
class CommandLineList : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QFile::exists(BookA())) << "corpus missing: " << BookA().toStdString();
        ASSERT_TRUE(QFile::exists(BookB()));
    }
    QString Path(const QString& relative) const { return dir_.filePath(relative); }
    void File(const QString& relative) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).path()));
        QFile f(Path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // As the command line gives them: absolute and without "..".
    static QString BookA() { return QDir::cleanPath(test_paths::CorpusBook("idpf_trees.epub")); }
    static QString BookB() {
        return QDir::cleanPath(test_paths::CorpusBook("idpf_hefty-water.epub"));
    }
    // One entry a line, so a failure shows readable paths.
    static std::string Lines(const QStringList& texts) { return texts.join('\n').toStdString(); }

    QTemporaryDir dir_;
    FileList list_;
};

TEST_F(CommandLineList, BooksThenFolderInOrder) {
    // The folder is scanned with "*.*": every file, level by level, names beginning with
    // "~" left out, whatever the extension.
    File("shelf/B second.epub");
    File("shelf/a first.epub");
    File("shelf/notes.txt");
    File("shelf/~lock.epub");
    File("shelf/deeper/c third.epub");
    const CommandLineBooks line =
        ParseCommandLine({"foliobind", BookB(), BookA(), Path("shelf")}, QDir::currentPath());
    ASSERT_EQ(line.action, Action::Run);
    EXPECT_TRUE(AddCommandLineBooks(list_, line.books).isEmpty());
    EXPECT_EQ(Lines(list_.Texts()),
              Lines({BookB(), BookA(), Path("shelf/a first.epub"), Path("shelf/B second.epub"),
                     Path("shelf/notes.txt"), Path("shelf/deeper/c third.epub")}));
}

TEST_F(CommandLineList, AddsAfterWhatIsListedAndKeepsDuplicates) {
    list_.AddListEntry("/already.epub");
    AddCommandLineBooks(list_, {BookA(), BookA()});
    EXPECT_EQ(Lines(list_.Texts()), Lines({"/already.epub", BookA(), BookA()}));
}

TEST_F(CommandLineList, MissingNamesPassedOverAndReported) {
    File("shelf/x.epub");
    const QStringList missing =
        AddCommandLineBooks(list_, {Path("gone.epub"), BookA(), Path("no-folder"), Path("shelf")});
    EXPECT_EQ(Lines(missing), Lines({Path("gone.epub"), Path("no-folder")}));
    EXPECT_EQ(Lines(list_.Texts()), Lines({BookA(), Path("shelf/x.epub")}));
}

TEST_F(CommandLineList, AFileIsTakenAsItIs) {
    // Unlike the folder scan, a named file is not filtered by name or extension.
    File("~draft.txt");
    AddCommandLineBooks(list_, {Path("~draft.txt")});
    EXPECT_EQ(Lines(list_.Texts()), Lines({Path("~draft.txt")}));
}

}  // namespace
