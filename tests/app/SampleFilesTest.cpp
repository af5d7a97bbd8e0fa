// The sample record's scrambling, the sample button and the help message.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FileList.h"
#include "FileSystem.h"
#include "SampleFiles.h"
#include "ScriptedModalUi.h"
#include "Settings.h"

namespace {

QString Stored(const char* key) {
    return settings::GetSetting(QString::fromLatin1(settings::kApplication),
                                QString::fromLatin1(settings::kSection), QString::fromLatin1(key),
                                QStringLiteral("<missing>"));
}

// Writes a raw value to the program's section; the Snapshot test uses it to store
// already-scrambled text.
void Store(const char* key, const QString& value) {
    settings::SaveSetting(QString::fromLatin1(settings::kApplication),
                          QString::fromLatin1(settings::kSection), QString::fromLatin1(key), value);
}

// One byte and one key byte, both ways.
struct ByteRow {
    const char* name;
    int plain;
    int key;
    // The byte that results from scrambling plain with key; unscrambling it with the same key must
    // give plain back.
    int scrambled;
};

class ScrambleByteTest : public ::testing::TestWithParam<ByteRow> {};

// Scrambling adds the key byte and takes 255 off any sum above 255, so results stay within 1..255.
// For example, 250+10=260 gives 5, 201+55=256 gives 1, and 255+255=510 gives 255.
TEST_P(ScrambleByteTest, WrapsBy255BothWays) {
    // Casting values above 127 to char keeps the bit pattern, so the one-byte array holds the raw
    // value from the row.
    const QByteArray plain(1, static_cast<char>(GetParam().plain));
    const QByteArray key(1, static_cast<char>(GetParam().key));
    const QByteArray scrambled(1, static_cast<char>(GetParam().scrambled));
    EXPECT_EQ(ScrambleBytes(plain, key), scrambled);
    EXPECT_EQ(UnscrambleBytes(scrambled, key), plain);
}

// "exactly255" shows that 255 itself is not wrapped, and "justOver" shows that 256 becomes 1, not
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScrambleByteTest,
    ::testing::Values(ByteRow{"wrap", 250, 10, 5}, ByteRow{"noWrap", 100, 109, 209},
                      ByteRow{"exactly255", 200, 55, 255}, ByteRow{"justOver", 201, 55, 1},
                      ByteRow{"highest", 255, 255, 255}, ByteRow{"lowest", 1, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrambleTextTest, UsesTheKeyInTurnAndWrapsTheUtf8Bytes) {
    // "m" is 109, "a" 97: "ab" over "ma" gives 97+109 and 98+97.
    EXPECT_EQ(ScrambleText(QStringLiteral("ab"), QStringLiteral("ma")),
              QString::fromLatin1("\xce\xc3"));
    // The key starts again after its last character.
    EXPECT_EQ(ScrambleText(QStringLiteral("aaa"), QStringLiteral("\x01\x02")),
              QStringLiteral("bcb"));
    // "\u00fa" is C3 BA in UTF-8: 195+109 = 304 and 186+109 = 295 wrap by 255 to 49 and 40.
    EXPECT_EQ(ScrambleText(QStringLiteral("\u00fa"), QStringLiteral("m")), QStringLiteral("1("));
    // Empty text stays empty in both directions, whatever the key.
    EXPECT_EQ(ScrambleText(QString(), QStringLiteral("marigold")), QString());
    EXPECT_EQ(UnscrambleText(QString(), QStringLiteral("marigold")), QString());
}

// Mixes Latin-1, Cyrillic, CJK, an astral character, C1 controls and ASCII punctuation, separated
// by '|' in the same way Recorded() later splits the record.
TEST(ScrambleTextTest, AUtf8PathListRoundTripsThroughTheStore) {
    const QString plain = QStringLiteral(
        "/home/zo\u00eb/\u041a\u043d\u0438\u0433\u0438/a b.epub|/tmp/\u65e5\u672c/x.epub|"
        "/srv/music "
        "\U0001F3B5/\u00ff\u0100.epub|/t/\u0080\u009f|/~/!\"#$%&'()*+,-.:;<=>?@[\\]^_`{}");
    const QString scrambled = ScrambleText(plain, QString::fromLatin1(kSnapshotKey));
    // Each UTF-8 byte becomes one character, so the length follows the byte count. For example,
    // the astral character is two UTF-16 units but four bytes.
    EXPECT_EQ(scrambled.size(), plain.toUtf8().size());
    for (const QChar c : scrambled) {
        // Every scrambled character lies in 1..255: none is zero and each fits in one byte.
        EXPECT_GE(c.unicode(), 1);
        EXPECT_LE(c.unicode(), 255);
    }
    // Storing and reading back through the settings checks that the store keeps these characters
    // unchanged.
    Store("Snapshot", scrambled);
    EXPECT_EQ(UnscrambleText(Stored("Snapshot"), QString::fromLatin1(kSnapshotKey)), plain);
}

// A program folder of our own, with or without a "Samples" folder.
class SampleFolderTest : public ::testing::Test {
  protected:
    // Pointing the program folder at a temporary directory makes the sample lookup see only files
    // made here, and deleting the store starts each test without a Snapshot record.
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        fs_util::SetProgramFolderOverride(program.path());
        QFile::remove(settings::StoreFile(QString::fromLatin1(settings::kApplication)));
    }
    // Sets the override back to an empty string after each test.
    void TearDown() override { fs_util::SetProgramFolderOverride(QString()); }
    QString Sample(const QString& name) {
        return program.path() + QStringLiteral("/Samples/") + name;
    }
    // Creates empty files; only their names matter to the record and the list.
    void MakeSamples(const QStringList& names) {
        QDir().mkpath(program.path() + QStringLiteral("/Samples"));
        for (const QString& n : names) {
            QFile f(Sample(n));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // Unscrambles Snapshot and splits it on '|'. An empty record gives an empty list, because
    // splitting empty text would give one empty entry.
    QStringList Recorded() {
        const QString plain = UnscrambleText(Stored("Snapshot"), QString::fromLatin1(kSnapshotKey));
        return plain.isEmpty() ? QStringList() : plain.split(QLatin1Char('|'));
    }

    QTemporaryDir program;
    ScriptedModalUi ui;
    FileList list;
};

TEST_F(SampleFolderTest, PressingTwiceAddsEachSampleOnceAndAsksEachTime) {
    // "c.txt" shows that the record is not limited to .epub files.
    MakeSamples({"b.epub", "A.epub", "c.txt"});
    RecordSampleFilesWhenMissing();
    // The first press is answered No and the second Yes.
    ui.yesNoAnswers = {false, true};
    LoadSampleFiles(ui, nullptr, list, QStringLiteral("The Title"));
    LoadSampleFiles(ui, nullptr, list, QStringLiteral("The Title"));
    // The second press adds nothing new, so each sample appears once, ordered by name with case
    // ignored ("A" before "b").
    EXPECT_EQ(list.Texts(), (QStringList{Sample("A.epub"), Sample("b.epub"), Sample("c.txt")}));
    // Three dialogs: two questions, plus one folder opening after the Yes.
    ASSERT_EQ(ui.shown.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(ui.shown[i].kind, ScriptedModalUi::Shown::Kind::Question);
        EXPECT_EQ(ui.shown[i].caption, QStringLiteral("The Title"));
        EXPECT_EQ(ui.shown[i].text,
                  QStringLiteral("Would you like this software to open the folder where these "
                                 "sample files are stored (so that you can view them before "
                                 "working with them)?"));
    }
    // Only the Yes opens the folder.
    EXPECT_EQ(ui.shown[2].kind, ScriptedModalUi::Shown::Kind::OpenFolder);
    EXPECT_EQ(ui.shown[2].text, program.path() + QStringLiteral("/Samples/"));
}

// RecordSampleFilesWhenMissing writes only when no record exists, so "later.epub", made after the
// first call, never enters it.
TEST_F(SampleFolderTest, TheRecordIsMadeOnceAndNotRenewed) {
    MakeSamples({"a.epub"});
    RecordSampleFilesWhenMissing();
    MakeSamples({"later.epub"});
    RecordSampleFilesWhenMissing();
    EXPECT_EQ(Recorded(), QStringList{Sample("a.epub")});
}

// Without a Samples folder the record is stored as empty text, not left missing, yet the next call
// still records, so an empty record counts as missing.
TEST_F(SampleFolderTest, NoSamplesFolderStoresAnEmptyRecordAndTheNextStartRecordsAgain) {
    RecordSampleFilesWhenMissing();
    EXPECT_EQ(Stored("Snapshot"), QString());
    // An empty record adds nothing to the list, but the question is still asked.
    LoadSampleFiles(ui, nullptr, list, QStringLiteral("T"));
    EXPECT_EQ(list.Count(), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, ScriptedModalUi::Shown::Kind::Question);

    MakeSamples({"new.epub"});
    RecordSampleFilesWhenMissing();
    EXPECT_EQ(Recorded(), QStringList{Sample("new.epub")});
}

// RecordSampleFiles records whatever exists at the moment. At load, a recorded file that no longer
// exists is skipped, and so is an exact path already listed. "case.epub" does not block
// "Case.epub" because the comparison keeps case. New entries are appended after the existing ones.
TEST_F(SampleFolderTest, DeletedSamplesAndListedOnesAreSkippedCaseMatters) {
    MakeSamples({"keep.epub", "gone.epub", "Case.epub"});
    RecordSampleFiles();
    QFile::remove(Sample("gone.epub"));
    list.AddListEntry(Sample("keep.epub"));
    list.AddListEntry(Sample("case.epub"));
    LoadSampleFiles(ui, nullptr, list, QStringLiteral("T"));
    EXPECT_EQ(list.Texts(),
              (QStringList{Sample("keep.epub"), Sample("case.epub"), Sample("Case.epub")}));
}

// With no Snapshot key at all, loading adds nothing and still shows the single question.
TEST_F(SampleFolderTest, NoRecordAtAllAddsNothingAndStillAsks) {
    MakeSamples({"a.epub"});
    LoadSampleFiles(ui, nullptr, list, QStringLiteral("T"));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(ui.shown.size(), 1u);
}

// Each name is 3 digits, a space, 120 x's and ".epub", which is 129 characters. The 300 names come
// to 38700 characters before folder prefixes, which pushes the record past 32767.
TEST_F(SampleFolderTest, ARecordLongerThan32767CharactersIsStoredAndLoaded) {
    QStringList names;
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("%1 %2.epub")
                     .arg(i, 3, 10, QLatin1Char('0'))
                     .arg(QString(120, QLatin1Char('x')));
    MakeSamples(names);
    RecordSampleFilesWhenMissing();
    ASSERT_GT(Stored("Snapshot").size(), 32767);
    LoadSampleFiles(ui, nullptr, list, QStringLiteral("T"));
    ASSERT_EQ(list.Count(), 300);
    // Text is indexed from 1 here: with 300 entries, Text(300) is the last one.
    EXPECT_EQ(list.Text(300), Sample(names.last()));
    // No message is shown, so the long record was read without an error.
    EXPECT_TRUE(ui.Messages().empty());
}

// Checks the caption, the absence of an icon, and only the opening words of each paragraph.
TEST(HelpMessageTest, TwoParagraphsWithOurAddresses) {
    ScriptedModalUi ui;
    ShowHelpMessage(ui, nullptr, QStringLiteral("The Title"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, ScriptedModalUi::Shown::Kind::Message);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("The Title"));
    EXPECT_EQ(ui.shown[0].icon, ModalUi::Icon::None);
    // The paragraphs are separated by two carriage returns, and there must be exactly two of them.
    const QStringList paragraphs = ui.shown[0].text.split(QStringLiteral("\r\r"));
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_TRUE(paragraphs[0].startsWith(QStringLiteral(
        "If the software does not produce results, you may need to download and install the "
        "latest .NET Framework found at: https://")));
    EXPECT_TRUE(paragraphs[1].startsWith(
        QStringLiteral("Questions? Please contact Team Quillfen at https://")));
}

}  // namespace
