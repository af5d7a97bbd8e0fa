// The toolkit as the program carries it: the resource ":/CUSTOM/101", its
// root entries, and the programs run from an unpacked copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "PluginManifest.h"
#include "ToolkitBundle.h"
#include "ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

struct Entry {
    unsigned mode = 0;  // Unix mode from the external attributes, 0 when not made on Unix
    QByteArray bytes;
};

// Gives back every entry of a ZIP archive held in memory, by name.
std::map<std::string, Entry> ReadArchive(const QByteArray& archive) {
    std::map<std::string, Entry> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(
        archive.constData(), static_cast<zip_uint64_t>(archive.size()), 0, &error);
    EXPECT_NE(source, nullptr);
    if (source == nullptr) return entries;
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(zip, nullptr) << zip_error_strerror(&error);
    if (zip == nullptr) {
        zip_source_free(source);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
        Entry entry;
        // Unix keeps st_mode in the high 16 bits of the external attributes. For example,
        // 0x81ED0000 >> 16 is 0100755, a regular file with mode 0755.
        entry.mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        zip_file_t* file = zip_fopen_index(zip, index, 0);
        EXPECT_NE(file, nullptr);
        char buffer[65536];
        zip_int64_t n = 0;
        // The loop stops when zip_fread returns 0 (end of entry) or -1 (error). Only 0 passes the
        // check below.
        while (file != nullptr && (n = zip_fread(file, buffer, sizeof buffer)) > 0)
            entry.bytes.append(buffer, static_cast<qsizetype>(n));
        EXPECT_EQ(n, 0) << "read error in " << zip_get_name(zip, index, 0);
        if (file != nullptr) zip_fclose(file);
        // Entries are keyed by name, so a second entry with the same name replaces the first.
        entries[zip_get_name(zip, index, 0)] = entry;
    }
    zip_discard(zip);
    return entries;
}

// Unpacks the entries into `folder` with their Unix permissions, as the
// program's own unpacking does.
void Unpack(const std::map<std::string, Entry>& entries, const QString& folder) {
    for (const auto& [name, entry] : entries) {
        const QString path = folder + '/' + QString::fromStdString(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(entry.bytes), entry.bytes.size());
        file.close();
        ASSERT_EQ(::chmod(path.toUtf8().constData(), entry.mode & 07777), 0);
    }
}

class ToolkitBundle : public ::testing::Test {
  protected:
    void SetUp() override {
        bundle_ = LoadToolkitBundle();
        // An empty result means the resource could not be loaded.
        ASSERT_FALSE(bundle_.isEmpty()) << "no resource " << ToolkitBundlePath().toStdString();
        entries_ = ReadArchive(bundle_);
    }

    QByteArray bundle_;
    std::map<std::string, Entry> entries_;
};

TEST_F(ToolkitBundle, ProgramsLieAtTheRootWithTheirRunBits) {
    // Both programs must lie at the archive's root, not in a subfolder, because they are run
    // straight from the unpacked folder.
    for (const char* program : {"calibre-customize.exe", "calibre-debug.exe"}) {
        SCOPED_TRACE(program);
        const auto it = entries_.find(program);
        ASSERT_NE(it, entries_.end());
        EXPECT_TRUE(S_ISREG(it->second.mode)) << std::oct << it->second.mode;
        // All three run bits must be set, so any user can run the unpacked copy. std::oct prints
        // the mode in octal.
        EXPECT_EQ(it->second.mode & 0111, 0111u) << std::oct << it->second.mode;
        EXPECT_TRUE(
            it->second.bytes.startsWith("\x7f"
                                        "ELF"));
    }
}

TEST_F(ToolkitBundle, HoldsTheMergeEnginePluginArchive) {
    // Builds without the merge engine do not carry it, so the test is skipped for them.
    if (!FOLIOBIND_BUNDLE_HAS_MERGE_ENGINE)
        GTEST_SKIP() << "this build has no merge engine (target epubmerge_plugin)";
    const auto it = entries_.find("EpubMerge.zip");
    ASSERT_NE(it, entries_.end());
    // The plugin is a ZIP archive nested inside the bundle, read from memory.
    const std::map<std::string, Entry> plugin = ReadArchive(it->second.bytes);
    ASSERT_EQ(plugin.count("plugin.ini"), 1u);
    const toolkit::PluginManifest manifest =
        toolkit::PluginManifest::Parse(plugin.at("plugin.ini").bytes.toStdString());
    EXPECT_EQ(manifest.name, "EpubMerge");
    EXPECT_EQ(manifest.version, "1.0.0");
    EXPECT_EQ(manifest.abi, 1);
    EXPECT_EQ(manifest.module, "libepubmerge.so");
    // The module the manifest names must be in the plugin archive itself and must be an ELF file.
    ASSERT_EQ(plugin.count(manifest.module), 1u);
    EXPECT_TRUE(plugin.at(manifest.module)
                    .bytes.startsWith("\x7f"
                                      "ELF"));
}

TEST_F(ToolkitBundle, UnpackedProgramsInstallAndRunAPlugin) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString unpacked = temp.path() + QStringLiteral("/calibre");
    Unpack(entries_, unpacked);
    if (HasFatalFailure()) return;
    const QString archive = temp.path() + QStringLiteral("/Probe.zip");
    // A probe plugin built on the spot tests the installer and runner apart from the carried merge
    // engine.
    ArchiveBuilder()
        .File("plugin.ini", Manifest(QStringLiteral("Probe"), QStringLiteral("1.0"),
                                     QStringLiteral("1"), QStringLiteral("libprobe.so")))
        .FileFrom("libprobe.so", QStringLiteral(PROBE_A))
        .Write(archive);
    const QString record = temp.path() + QStringLiteral("/probe-record");
    // A private configuration folder keeps the installed plugins out of the user's real
    // configuration. The probe is told where to write its record and which exit status to return.
    const QMap<QString, QString> env{
        {QStringLiteral("XDG_CONFIG_HOME"), temp.path() + QStringLiteral("/config")},
        {QStringLiteral("TOOLKIT_PROBE_RECORD"), record},
        {QStringLiteral("TOOLKIT_PROBE_STATUS"), QStringLiteral("9")}};

    const RunResult install = RunProgram(unpacked + QStringLiteral("/calibre-customize.exe"),
                                         {QStringLiteral("-a"), archive}, env);
    ASSERT_TRUE(install.started);
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    const RunResult run = RunProgram(unpacked + QStringLiteral("/calibre-debug.exe"),
                                     {QStringLiteral("--run-plugin"), QStringLiteral("Probe"),
                                      QStringLiteral("--"), QStringLiteral("in put")},
                                     env);
    ASSERT_TRUE(run.started);
    // Exit status 9 is the TOOLKIT_PROBE_STATUS given above, passed through the runner. The record
    // shows that "in put" arrived as one argument despite its space.
    EXPECT_EQ(run.exitCode, 9) << run.err.toStdString();
    EXPECT_EQ(ProbeRecord(record), (QStringList{QStringLiteral("a"), QStringLiteral("Probe"),
                                                QStringLiteral("in put")}));

    // Without a carried merge engine, only the probe half of this test applies.
    if (!FOLIOBIND_BUNDLE_HAS_MERGE_ENGINE) return;
    // The carried merge engine installs through the carried installer, which
    // loads it and checks its name and ABI, and answers its own --help.
    const RunResult merge =
        RunProgram(unpacked + QStringLiteral("/calibre-customize.exe"),
                   {QStringLiteral("-a"), unpacked + QStringLiteral("/EpubMerge.zip")}, env);
    ASSERT_EQ(merge.exitCode, 0) << merge.err.toStdString();
    const RunResult help = RunProgram(unpacked + QStringLiteral("/calibre-debug.exe"),
                                      {QStringLiteral("--run-plugin"), QStringLiteral("EpubMerge"),
                                       QStringLiteral("--"), QStringLiteral("--help")},
                                      env);
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
}

}  // namespace
