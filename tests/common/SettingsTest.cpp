// The settings store: a value written is read back, and a store that cannot be
// written raises the program's failure rather than losing the value quietly.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "AppError.h"
#include "ScopedEnv.h"
#include "Settings.h"

namespace {

class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        config_.emplace("XDG_CONFIG_HOME", dir_.path());
    }
    void TearDown() override { config_.reset(); }

    QString Config() const { return dir_.path(); }

    QTemporaryDir dir_;
    std::optional<ScopedEnv> config_;
};

TEST_F(SettingsStore, AValueWrittenIsReadBackAndAnEmptyOneStaysEmpty) {
    EXPECT_EQ(settings::GetProgramSetting("Extension", "epub"), "epub");
    settings::SaveProgramSetting("Extension", "txt");
    EXPECT_EQ(settings::GetProgramSetting("Extension", "epub"), "txt");
    settings::SaveProgramSetting("Extension", "");
    EXPECT_EQ(settings::GetProgramSetting("Extension", "epub"), "");
    EXPECT_EQ(settings::StoreFile("Quillfen"), Config() + "/Quillfen/Quillfen.ini");
}

// Ways a store can be out of reach; each must fail the write, whoever runs the tests
// (root ignores permissions, so these break the path itself).
struct BrokenStoreRow {
    const char* name;
    // Makes the store unwritable under the config folder.
    void (*breakStore)(const QString& config);
};

class SettingsWriteFailure : public SettingsStore,
                             public ::testing::WithParamInterface<BrokenStoreRow> {};

TEST_P(SettingsWriteFailure, RaisesPathAccessNamingTheValueAndTheFile) {
    GetParam().breakStore(Config());
    try {
        settings::SaveProgramSetting("Text1", "/home/reader/Books/");
        FAIL() << "the write was reported as done";
    } catch (const AppError& e) {
        EXPECT_EQ(e.Number(), AppError::kPathAccess);
        EXPECT_EQ(e.Description(), "Could not write the setting \"Text1\" to " + Config() +
                                       "/Quillfen/Quillfen.ini");
    }
    EXPECT_EQ(settings::GetProgramSetting("Text1", "<missing>"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWriteFailure,
    ::testing::Values(BrokenStoreRow{"StoreFileIsAFolder",
                                     [](const QString& config) {
                                         ASSERT_TRUE(
                                             QDir().mkpath(config + "/Quillfen/Quillfen.ini"));
                                     }},
                      BrokenStoreRow{"StoreFolderIsAFile",
                                     [](const QString& config) {
                                         QFile file(config + "/Quillfen");
                                         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
