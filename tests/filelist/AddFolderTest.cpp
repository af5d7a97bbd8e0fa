// The folder scan on trees built here: which files reach the list, in which order,
// which folders are entered, and the "Add All EPUB File(s) In Folder" questions.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "AddFolder.h"
#include "FileList.h"
#include "FileSystem.h"
#include "MousePointer.h"
#include "PrivateRoot.h"
#include "ScriptedModalUi.h"
#include "Settings.h"
#include "TempTree.h"

namespace {

// Collects paths in the order the scan hands them to the callback, with no parent window.
QStringList Scan(const QString& folder, const QString& pattern, ScriptedModalUi& ui) {
    QStringList added;
    AddFolderTree(
        folder, pattern, [&](const QString& path) { added << path; }, ui, nullptr);
    return added;
}

QString Stored(const QString& key) {
    return settings::GetSetting(QString::fromLatin1(settings::kApplication),
                                QString::fromLatin1(settings::kSection), key,
                                QStringLiteral("<missing>"));
}

void Store(const QString& key, const QString& value) {
    settings::SaveSetting(QString::fromLatin1(settings::kApplication),
                          QString::fromLatin1(settings::kSection), key, value);
}

// Deleting the store file makes every key read as "<missing>".
void ForgetSettings() {
    QFile::remove(settings::StoreFile(QString::fromLatin1(settings::kApplication)));
}

// Which files of one folder reach the list for an extension answer.
struct PatternRow {
    const char* name;
    const char* pattern;
    QStringList expected;  // relative to the tree, in list order
};

class FolderFilesTest : public ::testing::TestWithParam<PatternRow> {};

TEST_P(FolderFilesTest, AppendsMatchingFilesInListingOrder) {
    TempTree tree;
    // "~tmp.epub" is absent from every expected list, and the hidden ".plain.epub" is dropped
    // while the read-only ".locked.epub" stays.
    for (const char* f : {"a.epub", "b.EPUB", "~tmp.epub", "c.txt", ".plain.epub", ".locked.epub",
                          "noext", "d.epub.bak"})
        tree.File(QString::fromLatin1(f));
    tree.ReadOnly(QStringLiteral(".locked.epub"));
    // A folder whose name matches is no file.
    tree.Folder(QStringLiteral("e.epub"));
    ScriptedModalUi ui;
    EXPECT_EQ(Scan(tree.Root(), QString::fromLatin1(GetParam().pattern), ui),
              tree.Paths(GetParam().expected));
    // A plain scan shows no dialog and no message.
    EXPECT_TRUE(ui.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FolderFilesTest,
    ::testing::Values(
        // The dot-file with hidden and archive only (34) goes, the read-only one (35) stays.
        PatternRow{"epub", "*.epub", {".locked.epub", "a.epub", "b.EPUB"}},
        PatternRow{
            "all", "*.*", {".locked.epub", "a.epub", "b.EPUB", "c.txt", "d.epub.bak", "noext"}},
        PatternRow{"txt", "*.txt", {"c.txt"}}, PatternRow{"none", "*.pdf", {}},
        // Typed with its dot: "*..epub" matches nothing, as typed.
        PatternRow{"leadingDot", "*..epub", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file of one level is listed before any file of the next level.
TEST(AddFolderTreeTest, ListsTheTreeLevelByLevel) {
    TempTree tree;
    for (const char* f : {"top.epub", "a/a1.epub", "B/b1.epub", "a/z/az.epub", "B/c/bc.epub",
                          "a/z/deep/d.epub", "B/c/deeper/e.epub", "a/y/ay.epub"})
        tree.File(QString::fromLatin1(f));
    ScriptedModalUi ui;
    // Each level parent by parent (a before B, case ignored), each parent's folders in order.
    EXPECT_EQ(Scan(tree.Root(), QStringLiteral("*.epub"), ui),
              tree.Paths({"top.epub", "a/a1.epub", "B/b1.epub", "a/y/ay.epub", "a/z/az.epub",
                          "B/c/bc.epub", "a/z/deep/d.epub", "B/c/deeper/e.epub"}));
}

TEST(AddFolderTreeTest, ATrailingSeparatorOnTheChosenFolderLeavesNoDoubledOne) {
    TempTree tree;
    tree.File(QStringLiteral("x.epub"));
    tree.File(QStringLiteral("s/y.epub"));
    ScriptedModalUi ui;
    // A separator added after the root must not produce "//" inside the listed paths.
    EXPECT_EQ(Scan(tree.Root() + QLatin1Char('/'), QStringLiteral("*.epub"), ui),
              tree.Paths({"x.epub", "s/y.epub"}));
}

// ListFiles returns bare names, in the same order as QDir's case-ignoring name sort with hidden
// files. The names test digits ("10" before "9"), underscore, umlaut, hyphen and space.
TEST(AddFolderTreeTest, ListsLikeTheFileSystemListingOrder) {
    TempTree tree;
    const QStringList names{"b.epub",      "A.epub",  "a.epub", "_x.epub",  "Z1.epub", "z0.epub",
                            "\u00e4.epub", "10.epub", "9.epub", "a-b.epub", "a b.epub"};
    for (const QString& n : names) tree.File(n);
    const QStringList expected =
        QDir(tree.Root()).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    EXPECT_EQ(ListFiles(tree.Root(), QStringLiteral("*.*")), expected);
}

// A path that is a file, or that does not exist, adds nothing and shows nothing.
TEST(AddFolderTreeTest, AFolderThatIsNoFolderAddsNothingAndSaysNothing) {
    TempTree tree;
    tree.File(QStringLiteral("plain.epub"));
    ScriptedModalUi ui;
    EXPECT_TRUE(Scan(tree.Path(QStringLiteral("plain.epub")), QStringLiteral("*.*"), ui).isEmpty());
    EXPECT_TRUE(Scan(tree.Path(QStringLiteral("missing")), QStringLiteral("*.*"), ui).isEmpty());
    EXPECT_TRUE(ui.shown.empty());
}

// Subfolder names the scan must not enter, and some it must.
struct NameRow {
    const char* name;
    QString folder;
    bool entered;
};

class SubfolderNameTest : public ::testing::TestWithParam<NameRow> {};

// The files inside the folder and in its subfolder appear only when the folder is entered, so a
// refused name skips its whole subtree. HasUnsafeCharacters must agree with what the scan did.
TEST_P(SubfolderNameTest, EntersOnlySafeNames) {
    TempTree tree;
    tree.File(QStringLiteral("top.epub"));
    tree.File(GetParam().folder + QStringLiteral("/inside.epub"));
    tree.File(GetParam().folder + QStringLiteral("/below/deeper.epub"));
    ScriptedModalUi ui;
    QStringList expected = tree.Paths({"top.epub"});
    if (GetParam().entered)
        expected << tree.Path(GetParam().folder + QStringLiteral("/inside.epub"))
                 << tree.Path(GetParam().folder + QStringLiteral("/below/deeper.epub"));
    EXPECT_EQ(Scan(tree.Root(), QStringLiteral("*.epub"), ui), expected);
    EXPECT_EQ(HasUnsafeCharacters(GetParam().folder), !GetParam().entered);
}

// C0 controls, DEL, the C1 range 0x80 to 0x9f and '?' are refused. The no-break space 0xa0, just
// past C1, is accepted, as are Cyrillic, an astral character and a leading dot.
INSTANTIATE_TEST_SUITE_P(
    Names, SubfolderNameTest,
    ::testing::Values(NameRow{"control", QStringLiteral("tab\there"), false},
                      NameRow{"escape", QStringLiteral("a\u001bb"), false},
                      NameRow{"delete", QStringLiteral("a\u007fb"), false},
                      NameRow{"c1First", QStringLiteral("a\u0080b"), false},
                      NameRow{"c1Last", QStringLiteral("a\u009fb"), false},
                      NameRow{"question", QStringLiteral("what?"), false},
                      NameRow{"nbsp", QStringLiteral("a\u00a0b"), true},
                      NameRow{"cyrillic", QStringLiteral("\u043a\u043d\u0438\u0433\u0438"), true},
                      NameRow{"astral", QStringLiteral("music \U0001F3B5"), true},
                      NameRow{"dotFolder", QStringLiteral(".config"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddFolderTreeTest, NamesThatAreNotUtf8AreNeitherListedNorEntered) {
    TempTree tree;
    tree.File(QStringLiteral("good.epub"));
    const QByteArray root = QFile::encodeName(tree.Root());
    // Raw POSIX calls with bytes that are not valid UTF-8, since a QString cannot name these
    // entries.
    ASSERT_EQ(::mkdir((root + "/folder\xfe").constData(), 0700), 0);
    for (const QByteArray& file : {root + "/bad\xff.epub", root + "/folder\xfe/inside.epub"}) {
        const int fd = ::open(file.constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ScriptedModalUi ui;
    // Neither the badly named file nor anything inside the badly named folder reaches the list,
    // and no dialog is shown.
    EXPECT_EQ(Scan(tree.Root(), QStringLiteral("*.*"), ui), tree.Paths({"good.epub"}));
    EXPECT_TRUE(ui.shown.empty());
}

TEST(HasUnsafeCharactersTest, EmptyNameIsSafe) { EXPECT_FALSE(HasUnsafeCharacters(QString())); }

TEST(AddFolderTreeTest, UnlistableSubfolderIsDroppedSilentlyAndTheRestListed) {
    TempTree tree;
    for (const char* f : {"a/one.epub", "locked/hidden.epub", "locked/sub/deep.epub", "z/two.epub",
                          "z/y/three.epub"})
        tree.File(QString::fromLatin1(f));
    // The locked folder's own file and its subfolder's file are both missing from the result,
    // while z's subfolder is still reached.
    tree.NoPermissions(QStringLiteral("locked"));
    // Root reads folders whatever their permissions, so the override must be given up while the
    // scan runs.
    WithoutPermissionOverride asPlainUser;
    if (!asPlainUser.Effective())
        GTEST_SKIP() << "running as root and the permission override cannot be given up";
    ScriptedModalUi ui;
    const QStringList added = Scan(tree.Root(), QStringLiteral("*.epub"), ui);
    EXPECT_EQ(added, tree.Paths({"a/one.epub", "z/two.epub", "z/y/three.epub"}));
    EXPECT_TRUE(ui.shown.empty());
}

// GetSubDirectories2016 appends each entry's subfolders to the same list and drops an entry it
// cannot list for lack of access.
TEST(GetSubDirectories2016Test, UnlistableEntriesLeaveTheListAndEveryOtherIsVisitedOnce) {
    TempTree tree;
    for (const char* d : {"a/a1", "locked1", "b/b1", "locked2", "c"})
        tree.Folder(QString::fromLatin1(d));
    tree.NoPermissions(QStringLiteral("locked1"));
    tree.NoPermissions(QStringLiteral("locked2"));
    WithoutPermissionOverride asPlainUser;
    if (!asPlainUser.Effective())
        GTEST_SKIP() << "running as root and the permission override cannot be given up";
    const QString r = tree.Root() + QLatin1Char('/');
    // Entries end in '/', and subfolders are appended in the same form, such as "a/a1/".
    QStringList folders{r + "a/",       r + "locked1/", r + "b/",
                        r + "locked2/", r + "c/",       r + "missing/"};
    ScriptedModalUi ui;
    GetSubDirectories2016(folders, false, ui, nullptr);
    // "missing" fails the existence test and so stays; the locked ones cannot be listed.
    EXPECT_EQ(folders, (QStringList{r + "a/", r + "b/", r + "c/", r + "missing/", r + "a/a1/",
                                    r + "b/b1/"}));
    EXPECT_TRUE(ui.shown.empty());
}

TEST(GetSubDirectories2016Test, OtherListingFailuresKeepTheEntry) {
    TempTree tree;
    for (const char* d : {"a/a1", "b/b1"}) tree.Folder(QString::fromLatin1(d));
    const QString r = tree.Root() + QLatin1Char('/');
    QStringList folders{r + "a/", r + "b/"};
    ScriptedModalUi ui;
    {
        // No descriptor left: listing fails for a reason other than access or absence.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        // The soft limit is lowered to 64 and /dev/null is opened until open fails, so no
        // descriptor is free when the listing runs.
        low.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> used;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) used.push_back(fd);
        GetSubDirectories2016(folders, true, ui, nullptr);
        // The descriptors are released and the limit restored straight after the call, before any
        // checks.
        for (int fd : used) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    // Both entries stay and no subfolder is appended, although a1 and b1 exist.
    EXPECT_EQ(folders, (QStringList{r + "a/", r + "b/"}));
    EXPECT_TRUE(ui.shown.empty());
}

TEST(AddFolderTreeTest, LinkBackUpTheTreeEndsAtTheLengthLimit) {
    TempTree tree;
    tree.File(QStringLiteral("book.epub"));
    // A long link name lets the length limit end the walk before the kernel's link limit does.
    const QString loop = QStringLiteral("back-to-the-top-of-the-tree");
    // A link to "." inside the tree leads back to its top, so every pass through it adds loop +
    // "/" to the path.
    tree.Link(loop, QStringLiteral("."));
    ScriptedModalUi ui;
    const QStringList added = Scan(tree.Root(), QStringLiteral("*.epub"), ui);

    // Folder-list entries are root + "/" + k times (loop + "/"); an entry is entered while
    // shorter than 260 characters, and the first one that reaches 260 is still listed.
    const qsizetype rootEntry = tree.Root().size() + 1;
    int levels = 0;
    while (rootEntry + levels * (loop.size() + 1) < 260) ++levels;
    // This holds only while rootEntry + 56 < 260, that is, for roots shorter than 203 characters.
    ASSERT_GE(levels, 3) << "the temporary folder's path is too long for this test";
    QStringList expected;
    for (int k = 0; k <= levels; ++k)
        expected << tree.Root() + QLatin1Char('/') + QString(loop + QLatin1Char('/')).repeated(k) +
                        QStringLiteral("book.epub");
    EXPECT_EQ(added, expected);
}

TEST(AddFolderTreeTest, TheRootGivesSingleSeparatorPaths) {
    // "/" is a private folder here: the scan reads a small tree of its own, never the
    // machine's root, and writes nothing outside it.
    TempTree tree;
    tree.File(QStringLiteral("top.epub"));
    tree.File(QStringLiteral("books/inner.epub"));
    tree.File(QStringLiteral("books/deeper/deepest.epub"));

    QString why;
    // RunWithRootAt runs the lambda with the tree as "/" and returns its text. It returns nothing,
    // with the reason in why, when no private root can be made.
    const std::optional<QString> seen = RunWithRootAt(
        tree.Root(),
        [] {
            // One level first: the root's own entry stays "//", the ones below it begin
            // with exactly two separators and name folders that exist.
            QStringList folders{QStringLiteral("//")};
            ScriptedModalUi ui;
            GetSubDirectories2016(folders, false, ui, nullptr);
            QStringList lines{folders.join(QLatin1Char(' '))};
            for (const QString& entry : folders.mid(1)) {
                if (!fs_util::FolderExists(entry)) lines << QStringLiteral("missing ") + entry;
            }
            QStringList added;
            // AddFilesOfFolders lists only the given folders' own files, without descending, so
            // only "/top.epub" is expected here.
            AddFilesOfFolders({QStringLiteral("//")}, QStringLiteral("*.epub"),
                              [&](const QString& p) { added << p; });
            lines << added.join(QLatin1Char(' '));
            // The whole tree below the root.
            lines << Scan(QStringLiteral("/"), QStringLiteral("*.epub"), ui).join(QLatin1Char(' '));
            // The number of dialogs shown during the scans; anything above 0 means a failure was
            // reported.
            lines << QString::number(ui.shown.size());
            // The results come back as one string, one line each, in a fixed order of four lines.
            return lines.join(QLatin1Char('\n'));
        },
        why);
    if (!seen) GTEST_SKIP() << "no private root on this machine: " << why.toStdString();
    const QStringList lines = seen->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << seen->toStdString();
    const QStringList folders = lines[0].split(QLatin1Char(' '));
    ASSERT_GE(folders.size(), 2);
    EXPECT_EQ(folders.first(), QStringLiteral("//"));
    for (const QString& entry : folders.mid(1)) {
        EXPECT_TRUE(entry.startsWith(QLatin1String("//")) &&
                    !entry.startsWith(QLatin1String("///")))
            << entry.toStdString();
    }
    // The root's one subfolder is the only entry added.
    EXPECT_EQ(folders, QStringList({"//", "//books/"}));
    EXPECT_EQ(lines[1], QStringLiteral("/top.epub"));
    EXPECT_EQ(lines[2], QStringLiteral("/top.epub /books/inner.epub /books/deeper/deepest.epub"));
    EXPECT_EQ(lines[3], QStringLiteral("0")) << "the scan reported a failure";
}

struct MatchRow {
    const char* name;
    const char* file;
    const char* pattern;
    bool matches;
};

class MatchesPatternTest : public ::testing::TestWithParam<MatchRow> {};

// The listing must give the same answer as MatchesPattern for a real file with that name.
TEST_P(MatchesPatternTest, MatchesTheWholeNameIgnoringCase) {
    const QString file = QString::fromUtf8(GetParam().file);
    const QString pattern = QString::fromUtf8(GetParam().pattern);
    EXPECT_EQ(MatchesPattern(file, pattern), GetParam().matches);
    // The listing matches the names as the file system gives them: the same answers.
    TempTree tree;
    tree.File(file);
    EXPECT_EQ(ListFiles(tree.Root(), pattern),
              GetParam().matches ? QStringList{file} : QStringList{});
}

// "*.*" matches a name with no dot, '?' takes exactly one character even a two-byte one, brackets
// are literal, and case folding coves non-ASCII letters such as Ä and ä.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchesPatternTest,
    ::testing::Values(MatchRow{"caseIgnored", "Book.EPUB", "*.epub", true},
                      MatchRow{"starDotStarWithoutDot", "README", "*.*", true},
                      MatchRow{"wholeNameOnly", "a.epub.bak", "*.epub", false},
                      MatchRow{"prefixNeeded", "xa.epub", "a*.epub", false},
                      MatchRow{"questionMark", "note.txt", "*.t?t", true},
                      MatchRow{"questionNeedsOne", "note.tt", "*.t?t", false},
                      MatchRow{"twoStars", "a.b.c.epub", "*.*.epub", true},
                      MatchRow{"backtracking", "aaab", "*a*b", true},
                      MatchRow{"nonAscii", "\xc3\x84pfel.EPUB", "\xc3\xa4*.epub", true},
                      MatchRow{"literalBracket", "[1].epub", "*.epub", true},
                      MatchRow{"questionTakesOneCharacter", "\xc3\xa4.txt", "?.txt", true},
                      MatchRow{"questionNotTwo", "ab.txt", "?.txt", false},
                      MatchRow{"nonAsciiNeverEqualsAscii", "\xc3\xa4.txt", "a.txt", false},
                      MatchRow{"starOverNonAscii", "\xe6\x97\xa5\xe6\x9c\xac.EPub", "*.epub",
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// The button's questions: what each answer leaves in the store and in the list.
class RecordingPointer : public MousePointerHost {
  public:
    // Records each pointer change, so tests can check the hourglass-then-default sequence and the
    // pointer's value while rows are added.
    int MousePointer() const override { return value; }
    void SetMousePointer(int v) override {
        value = v;
        history.push_back(v);
    }
    int value = 0;
    std::vector<int> history;
};

TEST(AddAllFilesInFolderTest, AsksForTheExtensionAndFolderAndScansUnderTheHourglass) {
    ForgetSettings();
    TempTree tree;
    tree.File(QStringLiteral("a.txt"));
    tree.File(QStringLiteral("b.epub"));
    tree.File(QStringLiteral("s/c.TXT"));
    Store(QStringLiteral("LastFolder"), QStringLiteral("/where/I/was"));
    ScriptedModalUi ui;
    ui.inputAnswers = {QStringLiteral("txt")};
    ui.folderAnswers = {tree.Root()};
    FileList list;
    RecordingPointer pointer;
    int pointerDuringScan = -1;
    // rowsInserted fires while the scan is adding files, so this captures the pointer at that
    // moment.
    QObject::connect(list.model(), &QAbstractItemModel::rowsInserted,
                     [&] { pointerDuringScan = pointer.value; });

    AddAllFilesInFolder(ui, nullptr, list, pointer, QStringLiteral("The Title"));

    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].kind, ScriptedModalUi::Shown::Kind::Input);
    EXPECT_EQ(ui.shown[0].text,
              QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                             "files, doc for all doc files, etc.)"));
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("The Title"));
    // With the store deleted, "epub" is the default offered for the extension.
    EXPECT_EQ(ui.shown[0].extra, QStringLiteral("epub"));
    EXPECT_EQ(ui.shown[1].kind, ScriptedModalUi::Shown::Kind::BrowseFolder);
    EXPECT_EQ(ui.shown[1].text, QStringLiteral("Please select folder:"));
    EXPECT_EQ(ui.shown[1].extra, QStringLiteral("/where/I/was"));

    // Only .txt files are added, including "c.TXT" in the subfolder, and "b.epub" is left out.
    EXPECT_EQ(list.Texts(), tree.Paths({"a.txt", "s/c.TXT"}));
    EXPECT_EQ(pointerDuringScan, mouse_pointer::kHourglass);
    EXPECT_EQ(pointer.history,
              (std::vector<int>{mouse_pointer::kHourglass, mouse_pointer::kDefault}));
    EXPECT_EQ(Stored(QStringLiteral("Extension")), QStringLiteral("txt"));
    // The chosen folder replaces the earlier LastFolder.
    EXPECT_EQ(Stored(QStringLiteral("LastFolder")), tree.Root());
}

TEST(AddAllFilesInFolderTest, StarListsEveryFileAndTheNextRunOffersTheStoredAnswers) {
    ForgetSettings();
    TempTree tree;
    tree.File(QStringLiteral("a.txt"));
    tree.File(QStringLiteral("noext"));
    ScriptedModalUi ui;
    // The second run's empty answer cancels it, after it has offered the stored "*" as the
    // default.
    ui.inputAnswers = {QStringLiteral("*"), QString()};
    ui.folderAnswers = {tree.Root()};
    FileList list;
    RecordingPointer pointer;
    AddAllFilesInFolder(ui, nullptr, list, pointer, QStringLiteral("T"));
    // "*" also lists files with no extension.
    EXPECT_EQ(list.Texts(), tree.Paths({"a.txt", "noext"}));
    AddAllFilesInFolder(ui, nullptr, list, pointer, QStringLiteral("T"));
    ASSERT_EQ(ui.shown.size(), 3u);
    EXPECT_EQ(ui.shown[2].extra, QStringLiteral("*"));
}

struct CancelRow {
    const char* name;
    QString extensionAnswer;  // empty: cancelled
    QString folderAnswer;     // empty: cancelled
    const char* storedExtension;
    const char* storedFolder;
    size_t questions;
};

class CancelTest : public ::testing::TestWithParam<CancelRow> {};

TEST_P(CancelTest, CancellingStopsWithoutAMessage) {
    ForgetSettings();
    TempTree tree;
    tree.File(QStringLiteral("a.epub"));
    ScriptedModalUi ui;
    ui.inputAnswers = {GetParam().extensionAnswer};
    ui.folderAnswers = {GetParam().folderAnswer};
    FileList list;
    RecordingPointer pointer;
    AddAllFilesInFolder(ui, nullptr, list, pointer, QStringLiteral("T"));
    // Cancelling the extension shows one dialog and cancelling the folder shows two. The extension
    // is stored as soon as it is answered, even if the folder is then cancelled.
    EXPECT_EQ(ui.shown.size(), GetParam().questions);
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_EQ(list.Count(), 0);
    // No pointer change happens on cancel, so the hourglass appears only after both answers.
    EXPECT_TRUE(pointer.history.empty());
    EXPECT_EQ(Stored(QStringLiteral("Extension")), QString::fromLatin1(GetParam().storedExtension));
    EXPECT_EQ(Stored(QStringLiteral("LastFolder")), QString::fromLatin1(GetParam().storedFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CancelTest,
    ::testing::Values(CancelRow{"extension", QString(), QString(), "<missing>", "<missing>", 1},
                      CancelRow{"folder", QStringLiteral("pdf"), QString(), "pdf", "<missing>", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddAllFilesInFolderTest, AFolderWithoutMatchesAddsAndShowsNothing) {
    ForgetSettings();
    TempTree tree;
    tree.File(QStringLiteral("a.txt"));
    ScriptedModalUi ui;
    ui.inputAnswers = {QStringLiteral("epub")};
    ui.folderAnswers = {tree.Root()};
    FileList list;
    RecordingPointer pointer;
    AddAllFilesInFolder(ui, nullptr, list, pointer, QStringLiteral("T"));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(ui.Messages().empty());
    // The pointer ends at the default even when nothing matched.
    EXPECT_EQ(pointer.value, mouse_pointer::kDefault);
}

}  // namespace
