// The "..." button and the box's change handler.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>

#include "OutputFolder.h"
#include "ScriptedModalUi.h"
#include "Settings.h"

namespace {

// Reads a key from the program's section and returns "<missing>" when the key is absent, so a test
// can tell a key that was never written from one written as empty text.
QString Stored(const char* key) {
    return settings::GetSetting(QString::fromLatin1(settings::kApplication),
                                QString::fromLatin1(settings::kSection), QString::fromLatin1(key),
                                QStringLiteral("<missing>"));
}

// One answer to the folder dialog, and what the box and the LastFolderDot setting should hold
// afterwards.
struct PickRow {
    const char* name;
    QString picked;  // empty: cancelled
    QString box;
    QString lastFolderDot;
};

class PickOutputFolderTest : public ::testing::TestWithParam<PickRow> {};

TEST_P(PickOutputFolderTest, PutsThePickInTheBoxAndRemembersIt) {
    // Deleting the store first leaves Text1 absent, so the "<missing>" check for the cancel row
    // holds only if cancelling wrote nothing.
    QFile::remove(settings::StoreFile(QString::fromLatin1(settings::kApplication)));
    settings::SaveSetting(QString::fromLatin1(settings::kApplication),
                          QString::fromLatin1(settings::kSection), QStringLiteral("LastFolderDot"),
                          QStringLiteral("/before"));
    QLineEdit box(QStringLiteral("/typed/"));
    // The window stores every change of the box; the test wires the same handler.
    QObject::connect(&box, &QLineEdit::textChanged, &StoreOutputFolderText);
    ScriptedModalUi ui;
    // The scripted dialog gives the row's pick as its one answer, and an empty pick acts as
    // Cancel.
    ui.folderAnswers = {GetParam().picked};
    PickOutputFolder(ui, nullptr, box);

    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, ScriptedModalUi::Shown::Kind::BrowseFolder);
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Please select folder:"));
    // The dialog opens at the stored LastFolderDot, which was seeded as "/before" above.
    EXPECT_EQ(ui.shown[0].extra, QStringLiteral("/before"));
    EXPECT_EQ(box.text(), GetParam().box);
    EXPECT_EQ(Stored("LastFolderDot"), GetParam().lastFolderDot);
    // Text1 is written only by the textChanged handler. It exists only when the pick changed the
    // box; on cancel the box keeps "/typed/" and Text1 stays missing.
    EXPECT_EQ(Stored("Text1"),
              GetParam().picked.isEmpty() ? QStringLiteral("<missing>") : GetParam().box);
}

// "/home/me/Books" goes into the box with a separator added and is remembered without one, while
// "/" stays "/" in both places rather than becoming "//".
INSTANTIATE_TEST_SUITE_P(Picks, PickOutputFolderTest,
                         ::testing::Values(PickRow{"cancel", QString(), QStringLiteral("/typed/"),
                                                   QStringLiteral("/before")},
                                           PickRow{"folder", QStringLiteral("/home/me/Books"),
                                                   QStringLiteral("/home/me/Books/"),
                                                   QStringLiteral("/home/me/Books")},
                                           PickRow{"root", QStringLiteral("/"), QStringLiteral("/"),
                                                   QStringLiteral("/")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreOutputFolderTextTest, EveryTypedTextIsStoredAsItStands) {
    QLineEdit box;
    QObject::connect(&box, &QLineEdit::textChanged, &StoreOutputFolderText);
    QStringList seen;
    // The empty QString shows that an emptied box is stored as empty text, not left as
    // "<missing>".
    for (const QString& text : {QStringLiteral("/h"), QStringLiteral("/ho "), QString()}) {
        box.setText(text);
        seen << Stored("Text1");
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("/h"), QStringLiteral("/ho "), QString()}));
}

}  // namespace
