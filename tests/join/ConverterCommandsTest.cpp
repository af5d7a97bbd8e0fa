/*
 * Checks the converter's command building: exact install and join command lines, output paths
 * built from a chosen folder, file names taken from paths, and that every odd path survives
 * quoting and comes back unchanged from QProcess::splitCommand.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "ConverterCommands.h"

namespace {

// Every path is wrapped in double quotes, and the join line gives the output as --output= before
// the inputs, which are appended as passed.
TEST(ConverterCommandsTest, CommandLinesAreExactlyAsWritten) {
    EXPECT_EQ(
        converter::InstallCommandLine(QStringLiteral("/tmp")),
        QStringLiteral("\"/tmp/calibre/calibre-customize.exe\" -a \"/tmp/calibre/EpubMerge.zip\""));
    const QString inputs = QStringLiteral("\"/d/a.epub\" \"/d/b c.epub\"");
    EXPECT_EQ(converter::JoinCommandLine(QStringLiteral("/tmp"),
                                         QStringLiteral("/Books/joined.epub"), inputs),
              QStringLiteral("\"/tmp/calibre/calibre-debug.exe\" --run-plugin EpubMerge -- "
                             "--output=\"/Books/joined.epub\" \"/d/a.epub\" \"/d/b c.epub\""));
}

struct OutputRow {
    const char* name;
    const char* folder;
    const char* path;
};

class OutputPathTest : public ::testing::TestWithParam<OutputRow> {};

// A trailing separator is not doubled: "/home/u/Books/" and "/home/u/Books" both give
// "/home/u/Books/joined.epub", and "/" gives "/joined.epub".
TEST_P(OutputPathTest, JoinedEpubLandsInsideTheFolder) {
    EXPECT_EQ(converter::OutputPath(QString::fromUtf8(GetParam().folder)),
              QString::fromUtf8(GetParam().path));
}

// The row's name becomes the suffix of each generated test's name.
INSTANTIATE_TEST_SUITE_P(Folders, OutputPathTest,
                         ::testing::Values(OutputRow{"PickedWithSeparator", "/home/u/Books/",
                                                     "/home/u/Books/joined.epub"},
                                           OutputRow{"TypedWithoutSeparator", "/home/u/Books",
                                                     "/home/u/Books/joined.epub"},
                                           OutputRow{"Root", "/", "/joined.epub"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConverterCommandsTest, FileNameFromPathTakesTheTextAfterTheLastSeparator) {
    EXPECT_EQ(converter::FileNameFromPath(QStringLiteral("/d/b c.epub")),
              QStringLiteral("b c.epub"));
    EXPECT_EQ(converter::FileNameFromPath(QStringLiteral("plain.epub")),
              QStringLiteral("plain.epub"));
    // A path ending in a separator has no file name.
    EXPECT_EQ(converter::FileNameFromPath(QStringLiteral("/d/")), QString());
}

// Every path, however odd, must come back from the splitter as one argument,
// unchanged: quotes, blanks, tabs and runs of quotes at either end.
class QuotedRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QuotedRoundTripTest, SplitterGivesBackThePathAsOneArgument) {
    const QString path = QString::fromUtf8(GetParam());
    // Two input arguments are built so the odd path must stay apart from its neighbour; the joined
    // text is trimmed before it goes into the line.
    const QString input =
        converter::InputArgument(path) + converter::InputArgument(QStringLiteral("/x/next.epub"));
    // The odd path also stands as the temporary folder and the output, so it is quoted in the
    // program path and in --output= as well.
    const QString line = converter::JoinCommandLine(path, path, input.trimmed());
    EXPECT_EQ(QProcess::splitCommand(line),
              (QStringList{path + QStringLiteral("/calibre/calibre-debug.exe"),
                           QStringLiteral("--run-plugin"), QStringLiteral("EpubMerge"),
                           QStringLiteral("--"), QStringLiteral("--output=") + path, path,
                           QStringLiteral("/x/next.epub")}));
}

// Rows cover embedded, leading and trailing quotes, runs of two and three quotes, a tab, non-ASCII
// letters and blanks around quotes.
INSTANTIATE_TEST_SUITE_P(Paths, QuotedRoundTripTest,
                         ::testing::Values("/d/plain.epub", "/d/b c.epub", "/d/say \"hi\".epub",
                                           "/d/\"", "\"/lead", "/d/\"\"two\"\"", "/d/\"\"\"three",
                                           "/d/ends in quote\"", "/d/tab\there", "/d/Ünïcødé \"q\"",
                                           "/d/ \" \" "));

}  // namespace
