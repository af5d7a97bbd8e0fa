// The sample books shipped in the program folder's "Samples": archives a reader accepts
// (mimetype first and stored), each with a cover and a table of contents, and clean under
// epubcheck.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QProcess>
#include <memory>

#include "TestPaths.h"

namespace {

// The Samples folder sits under the program folder that test_paths reports.
QString SamplesDir() { return test_paths::ProgramDir() + QStringLiteral("/Samples"); }

// Lists only regular files ending in .epub, sorted by name, so parameters 0 to 2 always pick the
// same books.
QStringList Books() {
    return QDir(SamplesDir()).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name);
}

// Deleter for the archive handle: zip_discard closes the archive without writing any changes back.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Stats the entry to get its uncompressed size and reads exactly that many bytes. A failed stat, a
// failed open or a short read gives an empty array, which the caller's comparison then rejects.
QByteArray ReadEntry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(archive, index, 0, &st) != 0) return {};
    // zip_fclose as the deleter closes the entry on every return path, early ones included.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0),
                                                           zip_fclose);
    if (!file) return {};
    QByteArray data(static_cast<qsizetype>(st.size), '\0');
    if (zip_fread(file.get(), data.data(), st.size) != static_cast<zip_int64_t>(st.size)) return {};
    return data;
}

TEST(SampleBooksTest, ThreeBooksAreShipped) { EXPECT_EQ(Books().size(), 3); }

class SampleBookTest : public ::testing::TestWithParam<int> {
  protected:
    // Returns an empty path when fewer books exist than the parameter index, so each test stops at
    // its ASSERT_FALSE instead of indexing past the list.
    QString Book() const {
        const QStringList books = Books();
        return GetParam() < books.size() ? SamplesDir() + QLatin1Char('/') + books[GetParam()]
                                         : QString();
    }
};

TEST_P(SampleBookTest, StartsWithAStoredMimetypeAndCarriesCoverAndContents) {
    const QString book = Book();
    ASSERT_FALSE(book.isEmpty());
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(book).constData(), ZIP_RDONLY, &error));
    ASSERT_TRUE(archive) << "libzip error " << error;
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive.get(), 0, 0, &st), 0);
    EXPECT_STREQ(st.name, "mimetype");
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(ReadEntry(archive.get(), 0), QByteArray("application/epub+zip"));

    // zip_name_locate returns -1 for a missing entry, so the ASSERT_GE must come before the cast
    // to unsigned.
    const zip_int64_t opf = zip_name_locate(archive.get(), "OEBPS/content.opf", 0);
    ASSERT_GE(opf, 0);
    const QByteArray package = ReadEntry(archive.get(), static_cast<zip_uint64_t>(opf));
    // These are plain substring searches in the package file, not XML parsing: any element that
    // carries exactly this attribute text passes.
    EXPECT_TRUE(package.contains("properties=\"cover-image\""));
    EXPECT_TRUE(package.contains("properties=\"nav\""));
}

TEST_P(SampleBookTest, PassesEpubcheckWithoutErrorsOrWarnings) {
    const QString book = Book();
    ASSERT_FALSE(book.isEmpty());
    QProcess check;
    // Merging stderr into stdout puts all of epubcheck's text into one stream, used both for the
    // success check and for the failure output.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("java"),
                // A quick-starting JVM: the check itself is small.
                {QStringLiteral("-XX:+UseSerialGC"), QStringLiteral("-XX:TieredStopAtLevel=1"),
                 QStringLiteral("-jar"), QStringLiteral("/usr/share/java/epubcheck.jar"), book});
    ASSERT_TRUE(check.waitForStarted()) << "java is needed to run epubcheck";
    // Waits up to five minutes (300000 ms); a timeout returns false and fails the test.
    ASSERT_TRUE(check.waitForFinished(300000));
    const QString output = QString::fromUtf8(check.readAll());
    // A zero exit code alone is not enough. The exact success sentence is also required, which
    // rules out warnings.
    EXPECT_EQ(check.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("No errors or warnings detected")))
        << output.toStdString();
}

// Indexes 0, 1 and 2 match the count of three that ThreeBooksAreShipped expects.
INSTANTIATE_TEST_SUITE_P(Books, SampleBookTest, ::testing::Values(0, 1, 2));

}  // namespace
