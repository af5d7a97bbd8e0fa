// Where the join deploys the converter: T, the value of TEMP, or else a
// temporary folder of the user's own, never the one every user shares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "AppError.h"
#include "ConverterCommands.h"
#include "Deployment.h"
#include "JoinTestSupport.h"
#include "ScopedEnv.h"

using namespace join_test;

namespace {

// The folders a row can name: TEMP's folder, the runtime folder, and the
// system's temporary folder (TMPDIR) in which the user's own folder is made.
struct Places {
    // temp is the folder TEMP names in most rows, and runtime the folder XDG_RUNTIME_DIR names.
    QString temp;
    QString runtime;
    QString system;
    // own is system + "/foliobind-" + effective uid; for uid 1000 that is
    // ".../system/foliobind-1000".
    QString own;
};

enum class Chosen { Temp, Runtime, Own };

struct ChoiceRow {
    const char* name;
    // The Unset helper gives nullopt and Empty gives an empty string. This lets a row tell a
    // variable that is not set from one set to nothing.
    std::function<std::optional<QString>(const Places&)> temp;
    std::function<std::optional<QString>(const Places&)> runtime;
    // Prepares what already stands at the user's own folder's name.
    std::function<void(const Places&)> setUpOwn;
    Chosen chosen;
    const char* refusal;  // part of the message when T is refused; nullptr when accepted
    // Set when setUpOwn has to change a folder's owner. The row is skipped where CanChangeOwner
    // says that cannot be done.
    bool needsRoot;
};

class TemporaryFolderChoiceTest : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(TemporaryFolderChoiceTest, IsTempOrAFolderOfTheUsersOwn) {
    const ChoiceRow& row = GetParam();
    if (row.needsRoot && !CanChangeOwner()) GTEST_SKIP() << "needs root";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    Places p;
    p.temp = base.filePath(QStringLiteral("temp"));
    p.runtime = base.filePath(QStringLiteral("runtime"));
    p.system = base.filePath(QStringLiteral("system"));
    p.own = p.system + QStringLiteral("/foliobind-") + QString::number(::geteuid());
    MakeFolder(p.temp);
    MakeFolder(p.runtime);
    // Made sticky and open to all, like the temporary folder every user shares.
    MakeFolder(p.system, 01777);
    if (row.setUpOwn) row.setUpOwn(p);
    // setUpOwn may fail through a fatal assertion inside a helper. That only ends the helper, so
    // the test checks here and stops.
    if (HasFatalFailure()) return;
    const QStringList systemBefore = Entries(p.system);

    ScopedEnv temp("TEMP", row.temp(p));
    ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtime(p));
    ScopedEnv system("TMPDIR", p.system);
    // Qt takes its temporary path from TMPDIR here, so the code under test sees the prepared
    // system folder.
    ASSERT_EQ(QDir::tempPath(), p.system);

    // A refusal must name the reason, name the user's own folder, and advise setting TEMP. The
    // case of the advice text does not matter.
    if (row.refusal) {
        try {
            const QString t = deployment::TemporaryFolder();
            FAIL() << "accepted " << t.toStdString();
        } catch (const AppError& e) {
            EXPECT_TRUE(e.Description().contains(QString::fromLatin1(row.refusal)))
                << e.Description().toStdString();
            EXPECT_TRUE(e.Description().contains(p.own)) << e.Description().toStdString();
            EXPECT_TRUE(e.Description().contains(QStringLiteral("set TEMP to a folder of your own"),
                                                 Qt::CaseInsensitive))
                << e.Description().toStdString();
        }
        // A refused folder must not lead to anything new being made in the shared folder.
        EXPECT_EQ(Entries(p.system), systemBefore) << "something was made beside it";
        return;
    }

    const QString t = deployment::TemporaryFolder();
    switch (row.chosen) {
        case Chosen::Temp:
            // TEMP's text is returned exactly as set, even when it names a folder that does not
            // exist.
            EXPECT_EQ(t.toStdString(), row.temp(p)->toStdString());
            break;
        case Chosen::Runtime:
            EXPECT_EQ(t.toStdString(), p.runtime.toStdString());
            break;
        case Chosen::Own:
            EXPECT_EQ(t.toStdString(), p.own.toStdString());
            struct stat st;
            // LinkStat is used so that a link standing at own's name is not followed. The folder
            // must be real, owned by the effective uid, and exactly 0700.
            ASSERT_TRUE(LinkStat(p.own, &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_NO_THROW(deployment::CheckTemporaryFolder(t));
            break;
    }
    // Only the Own rows may add an entry to the system folder. When TEMP or the runtime folder is
    // chosen, nothing is made there.
    if (row.chosen != Chosen::Own) {
        EXPECT_EQ(Entries(p.system), systemBefore) << "a folder of its own made for nothing";
    }
}

std::optional<QString> Unset(const Places&) { return std::nullopt; }
std::optional<QString> Empty(const Places&) { return QString(); }
std::optional<QString> TempFolder(const Places& p) { return p.temp; }
std::optional<QString> RuntimeFolder(const Places& p) { return p.runtime; }

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryFolderChoiceTest,
    ::testing::Values(
        ChoiceRow{"TempSet", TempFolder, RuntimeFolder, {}, Chosen::Temp, nullptr, false},
        // Exactly TEMP's text, even when it names nothing yet: the deployment's
        // own check reports that.
        ChoiceRow{"TempSetToAMissingFolder",
                  [](const Places& p) -> std::optional<QString> {
                      return p.temp + QStringLiteral("/missing");
                  },
                  Unset,
                  {},
                  Chosen::Temp,
                  nullptr,
                  false},
        ChoiceRow{"TempSetButEmptyWithRuntimeFolder",
                  Empty,
                  RuntimeFolder,
                  {},
                  Chosen::Runtime,
                  nullptr,
                  false},
        ChoiceRow{"TempUnsetWithRuntimeFolder",
                  Unset,
                  RuntimeFolder,
                  {},
                  Chosen::Runtime,
                  nullptr,
                  false},
        ChoiceRow{"TempUnsetWithoutRuntimeFolder", Unset, Unset, {}, Chosen::Own, nullptr, false},
        ChoiceRow{
            "TempSetButEmptyWithoutRuntimeFolder", Empty, Unset, {}, Chosen::Own, nullptr, false},
        ChoiceRow{"RuntimeFolderEmpty", Unset, Empty, {}, Chosen::Own, nullptr, false},
        ChoiceRow{"RuntimeFolderRelative",
                  Unset,
                  [](const Places&) -> std::optional<QString> { return QStringLiteral("run/me"); },
                  {},
                  Chosen::Own,
                  nullptr,
                  false},
        ChoiceRow{"OwnFolderFromAnEarlierRun", Unset, Unset,
                  [](const Places& p) {
                      MakeFolder(p.own, 0700);
                      WriteFile(p.own + QStringLiteral("/kept"), "x");
                  },
                  Chosen::Own, nullptr, false},
        ChoiceRow{"OwnFolderOpenToOthers", Unset, Unset,
                  [](const Places& p) { MakeFolder(p.own, 0755); }, Chosen::Own,
                  "is open to other users (mode 0755)", false},
        ChoiceRow{"OwnFolderWritableByAll", Unset, Unset,
                  [](const Places& p) { MakeFolder(p.own, 01777); }, Chosen::Own,
                  "is open to other users (mode 0777)", false},
        ChoiceRow{"OwnFolderIsALinkToAPrivateFolder", Unset, Unset,
                  [](const Places& p) { MakeLink(p.temp, p.own); }, Chosen::Own, "is not a folder",
                  false},
        ChoiceRow{"OwnFolderIsAFile", Unset, Unset, [](const Places& p) { WriteFile(p.own, "x"); },
                  Chosen::Own, "is not a folder", false},
        ChoiceRow{"OwnFolderOfAnotherUser", Unset, Unset,
                  [](const Places& p) {
                      MakeFolder(p.own, 0700);
                      GiveToOtherUser(p.own);
                  },
                  Chosen::Own, "belongs to another user", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without TEMP the whole deployment goes into the user's own folder and leaves
// it empty again.
TEST(TemporaryFolderChoice, DeploymentWithoutTempUsesTheUsersOwnFolder) {
    Environment env;  // the build's program folder
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    // With both variables unset, the deployment falls back to the user's own folder under TMPDIR,
    // a fresh folder whose path the test knows.
    ScopedEnv temp("TEMP", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", system.path());
    const QString own =
        system.path() + QStringLiteral("/foliobind-") + QString::number(::geteuid());

    deployment::ToolkitDeployment d;
    d.Run();
    EXPECT_EQ(d.TempFolder().toStdString(), own.toStdString());
    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    EXPECT_TRUE(QFile::exists(converter::JoinTool(own)));
    d.RemoveDeploymentFolder();
    // The deployment's own files are removed, but the folder itself is kept with mode 0700.
    EXPECT_EQ(Entries(own), QStringList());
    EXPECT_EQ(Mode(own), 0700u);
    // env prepares a temporary folder of its own; it stays empty, which shows the deployment did
    // not use that folder.
    EXPECT_EQ(Entries(env.Temp()), QStringList()) << "TEMP's old value was used";
}

}  // namespace
