// The toolkit's checks of outside input, in-process: the manifest and the
// names of archive entries.
#include <gtest/gtest.h>

#include <string>

#include "PluginArchive.h"
#include "PluginManifest.h"
#include "ToolkitError.h"

namespace {

using toolkit::EntryNameProblem;
using toolkit::PluginManifest;
using toolkit::ToolkitError;
using toolkit::ToolkitStatus;

// One manifest case, whose label also becomes the test's name through the generator at the end of
// the instantiation; GoogleTest accepts only letters, digits and underscores there, and each label
// must be unique.
struct ManifestRow {
    const char* label;
    const char* text;
    const char* error;  // a piece of the message, or nullptr when the manifest is good
};

class ManifestParse : public ::testing::TestWithParam<ManifestRow> {};

// Every good row describes the same plug-in, so a good case is checked against fixed values rather
// than values carried in the row; a new good row must keep these four values.
TEST_P(ManifestParse, AcceptsGoodAndNamesTheFault) {
    const ManifestRow& row = GetParam();
    if (row.error == nullptr) {
        const PluginManifest manifest = PluginManifest::Parse(row.text);
        EXPECT_EQ(manifest.name, "EpubMerge");
        EXPECT_EQ(manifest.version, "1.0.0");
        EXPECT_EQ(manifest.abi, 1);
        EXPECT_EQ(manifest.module, "libepubmerge.so");
        return;
    }
    // A bad row must throw ToolkitError with status kBadArchive; FAIL() reports a manifest that
    // parsed, and any other exception type escapes the catch, which GoogleTest reports as a
    // failure of the test.
    try {
        PluginManifest::Parse(row.text);
        FAIL() << "accepted";
    } catch (const ToolkitError& e) {
        EXPECT_EQ(e.Status(), ToolkitStatus::kBadArchive);
        // Only a piece of the message is matched, so the wording around it may change without
        // breaking a case.
        EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Toolkit, ManifestParse,
    ::testing::Values(
        ManifestRow{"Plain", "name=EpubMerge\nversion=1.0.0\nabi=1\nmodule=libepubmerge.so\n",
                    nullptr},
        ManifestRow{"CommentsBlanksCrLfAndUnknownKeys",
                    "# made on Windows\r\n\r\n ; note\r\n name = EpubMerge \r\nversion=1.0.0\r\n"
                    "abi=1\r\nmodule=libepubmerge.so\r\nauthor=someone\r\n",
                    nullptr},
        ManifestRow{"NoName", "version=1.0.0\nabi=1\nmodule=libepubmerge.so\n",
                    "no value for \"name\""},
        ManifestRow{"EmptyModule", "name=EpubMerge\nversion=1.0.0\nabi=1\nmodule=\n",
                    "no value for \"module\""},
        ManifestRow{"LineWithoutEquals",
                    "name=EpubMerge\nversion 1.0.0\nabi=1\nmodule=libepubmerge.so\n",
                    "line 2: expected key=value"},
        ManifestRow{"KeyTwice",
                    "name=EpubMerge\nversion=1.0.0\nabi=1\nabi=1\nmodule=libepubmerge.so\n",
                    "line 4: \"abi\" given twice"},
        ManifestRow{"AbiNotANumber",
                    "name=EpubMerge\nversion=1.0.0\nabi=1x\nmodule=libepubmerge.so\n",
                    "abi \"1x\" is not a whole number"},
        ManifestRow{"AbiOfAnotherToolkit",
                    "name=EpubMerge\nversion=1.0.0\nabi=0\nmodule=libepubmerge.so\n",
                    "built for abi 0"},
        // The name becomes a file name in the store.
        ManifestRow{"NameWithSlash",
                    "name=../EpubMerge\nversion=1.0.0\nabi=1\nmodule=libepubmerge.so\n",
                    "is not a plug-in name"},
        ManifestRow{"NameStartingWithDot",
                    "name=.hidden\nversion=1.0.0\nabi=1\nmodule=libepubmerge.so\n",
                    "is not a plug-in name"},
        ManifestRow{"ModuleInAFolder",
                    "name=EpubMerge\nversion=1.0.0\nabi=1\nmodule=lib/libepubmerge.so\n",
                    "is not a file name at the archive's root"},
        ManifestRow{"ModuleIsDotDot", "name=EpubMerge\nversion=1.0.0\nabi=1\nmodule=..\n",
                    "is not a file name at the archive's root"},
        ManifestRow{"VersionWithControlCharacter",
                    "name=EpubMerge\nversion=1.0\x01\nabi=1\nmodule=libepubmerge.so\n",
                    "unreadable version"}),
    [](const auto& info) { return std::string(info.param.label); });

// The name is a std::string rather than a C string so that the 256-byte name can be built in
// place; unlike the manifest rows, problem must equal the whole message.
struct EntryNameRow {
    const char* label;
    std::string name;
    const char* problem;  // nullptr when the name can be unpacked
};

class EntryName : public ::testing::TestWithParam<EntryNameRow> {};

// EntryNameProblem gives back an empty string for a name that may be unpacked and otherwise the
// problem text, so an empty result is the only sign of a good name.
TEST_P(EntryName, IsJudgedBeforeUnpacking) {
    const EntryNameRow& row = GetParam();
    const std::string problem = EntryNameProblem(row.name);
    if (row.problem == nullptr)
        EXPECT_EQ(problem, "");
    else
        EXPECT_EQ(problem, row.problem);
}

// Only whole components equal to ".." or "." are refused ("a..b/..c/d.." passes), and a trailing
// slash marks a folder rather than an empty component. Components are split on '/' only, so
// "..\\..\\x" is one component, refused for its backslash. "/" is reported as an absolute path,
// not as an empty component. The 256-byte row shows that a component may be at most 255 bytes.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, EntryName,
    ::testing::Values(EntryNameRow{"RootFile", "plugin.ini", nullptr},
                      EntryNameRow{"NestedFile", "images/icon.png", nullptr},
                      EntryNameRow{"FolderEntry", "images/", nullptr},
                      EntryNameRow{"DotsInsideNames", "a..b/..c/d..", nullptr},
                      EntryNameRow{"Empty", "", "empty name"},
                      EntryNameRow{"Absolute", "/etc/passwd", "absolute path"},
                      EntryNameRow{"ParentAtStart", "../x", "\"..\" in path"},
                      EntryNameRow{"ParentInside", "a/../../x", "\"..\" in path"},
                      EntryNameRow{"ParentAsFolder", "../", "\"..\" in path"},
                      EntryNameRow{"ParentAtEnd", "a/..", "\"..\" in path"},
                      EntryNameRow{"CurrentFolder", "a/./b", "\".\" in path"},
                      EntryNameRow{"DoubleSlash", "a//b", "empty path component"},
                      EntryNameRow{"OnlySlash", "/", "absolute path"},
                      EntryNameRow{"WindowsSeparators", "..\\..\\x", "backslash in name"},
                      EntryNameRow{"ControlCharacter", "a\nb", "control character in name"},
                      EntryNameRow{"OverlongComponent", std::string(256, 'x'),
                                   "path component longer than 255 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
