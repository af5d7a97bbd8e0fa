// The callback module: separators, entry paths, the five callbacks as the
// library drives them, the records and lists it hands over, and load failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "AppError.h"
#include "UnzipTestSupport.h"
#include "ZipFixture.h"
#include "cUnzip.h"
#include "mUnzip.h"

namespace {

struct SeparatorRow {
    const char* name;
    QString text;
    QString converted;
    int position;
};

class ConvertSeparatorsTest : public ::testing::TestWithParam<SeparatorRow> {};

// Checks that index 0 is never converted and that the return value is the 1-based position just
// after the last converted separator, or 1 when none was converted. For example, "/a/b" keeps its
// leading '/' and converts the one at 1-based position 3, so it returns 4; "a//b" converts
// positions 2 and 3 and also returns 4.
TEST_P(ConvertSeparatorsTest, ReplacesFromTheSecondPositionAndGivesThePositionAfterTheLast) {
    QString text = GetParam().text;
    EXPECT_EQ(mUnzip::ConvertSeparators(text, '/', '\\'), GetParam().position);
    EXPECT_EQ(text, GetParam().converted);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConvertSeparatorsTest,
                         ::testing::Values(SeparatorRow{"two", "a/b/c", "a\\b\\c", 5},
                                           SeparatorRow{"none", "abc", "abc", 1},
                                           SeparatorRow{"empty", "", "", 1},
                                           SeparatorRow{"first_left_alone", "/abc", "/abc", 1},
                                           SeparatorRow{"first_and_later", "/a/b", "/a\\b", 4},
                                           SeparatorRow{"trailing", "ab/", "ab\\", 4},
                                           SeparatorRow{"doubled", "a//b", "a\\\\b", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// One case: `path` goes in, `folderBefore` is what `folder` holds before the call, and `entryName`
// and `folder` are the values both arguments must hold afterwards.
struct SplitRow {
    const char* name;
    QString path;
    QString folderBefore;
    QString entryName;
    QString folder;
};

class SplitEntryPathTest : public ::testing::TestWithParam<SplitRow> {};

// SplitEntryPath rewrites both arguments in place: path keeps the text after the last '/', folder
// the text before it. A path with no separator leaves folder as it was ("kept" survives). Text
// from the first zero character on is ignored, so "x/y\0/junk" splits as "x/y". A separator only
// at index 0 is not split at, so "/abs" stays whole.
TEST_P(SplitEntryPathTest, SplitsAtTheLastSeparator) {
    QString path = GetParam().path;
    QString folder = GetParam().folderBefore;
    mUnzip::SplitEntryPath(path, folder);
    EXPECT_EQ(path, GetParam().entryName);
    EXPECT_EQ(folder, GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SplitEntryPathTest,
    ::testing::Values(SplitRow{"one_folder", "sub/b.txt", "", "b.txt", "sub"},
                      SplitRow{"nested", "a/b/c.txt", "", "c.txt", "a/b"},
                      SplitRow{"root_keeps_folder", "a.txt", "kept", "a.txt", "kept"},
                      SplitRow{"folder_entry_has_no_name", "sub/deep/", "", "", "sub/deep"},
                      SplitRow{"cut_at_zero", QString("x/y") + QChar(0) + "/junk", "", "y", "x"},
                      SplitRow{"leading_separator_only", "/abs", "", "/abs", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls made through a wrapper connected to a scripted library.
class CallbackTest : public ::testing::Test {
  protected:
    // Every listing needs an archive name. Each Progress signal is recorded, count and message in
    // order, so tests can check how many were raised and with what.
    void SetUp() override {
        unzip_.SetZipFile("/archive.zip");
        QObject::connect(&unzip_, &cUnzip::Progress, [this](int count, const QString& message) {
            progressCounts_.push_back(count);
            progress_.push_back(message);
        });
    }
    // Runs one listing whose library side is `play`.
    int32_t ListWith(std::function<int32_t(const LibraryCall&)> play) {
        // Play makes `play` the library's behaviour for the call that Directory then makes, so the
        // callbacks invoked inside `play` reach unzip_, and Directory's return value is what
        // `play` returns.
        library_.Play(std::move(play));
        return unzip_.Directory();
    }

    // Declared before unzip_, so it is constructed first and destroyed last.
    ScriptedLibrary library_;
    cUnzip unzip_;
    std::vector<int> progressCounts_;
    std::vector<QString> progress_;
};

// One length to pass to a callback, and whether that length must raise a signal.
struct LengthRow {
    const char* name;
    uint32_t length;
    bool raised;
};

class PrintLength : public CallbackTest, public ::testing::WithParamInterface<LengthRow> {};

// Print returns 0 for every length, but only 2 to 1023 bytes raise Progress: once, with count 1
// and exactly `length` characters. 0, 1, 1024 and 5000 raise nothing.
TEST_P(PrintLength, OnlyTwoTo1023BytesRaiseProgress) {
    // 5000 bytes cover the longest row, so no row asks Print to read past the buffer.
    const std::string text(5000, 'm');
    int32_t returned = -1;
    ListWith([&](const LibraryCall& call) {
        returned = call.callbacks->Print(text.data(), GetParam().length);
        return 0;
    });
    EXPECT_EQ(returned, 0);
    if (GetParam().raised) {
        ASSERT_EQ(progress_.size(), 1u);
        EXPECT_EQ(progress_[0], QString(int(GetParam().length), 'm'));
        EXPECT_EQ(progressCounts_[0], 1);
    } else {
        EXPECT_TRUE(progress_.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrintLength,
                         ::testing::Values(LengthRow{"zero", 0, false}, LengthRow{"one", 1, false},
                                           LengthRow{"two", 2, true}, LengthRow{"max", 1023, true},
                                           LengthRow{"over", 1024, false},
                                           LengthRow{"far_over", 5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ServiceLength : public CallbackTest, public ::testing::WithParamInterface<LengthRow> {};

// Service raises Cancel only for 2 to 1023 bytes, and returns 1 only when the handler set cancel.
// Otherwise it returns 0, and the library goes on.
TEST_P(ServiceLength, OnlyTwoTo1023BytesRaiseCancelAndOnlyTheHandlerStops) {
    std::string text(5000, 'n');
    text[1] = '\0';  // the notice is cut at its first zero
    std::vector<QString> notices;
    // The handler must first see cancel as false. Setting it true is what makes the raised rows
    // return 1.
    QObject::connect(&unzip_, &cUnzip::Cancel, [&](const QString& message, bool& cancel) {
        EXPECT_FALSE(cancel);
        notices.push_back(message);
        cancel = true;
    });
    int32_t returned = -1;
    ListWith([&](const LibraryCall& call) {
        returned = call.callbacks->Service(text.data(), GetParam().length);
        return 0;
    });
    EXPECT_EQ(returned, GetParam().raised ? 1 : 0);
    EXPECT_EQ(notices, GetParam().raised ? std::vector<QString>{"n"} : std::vector<QString>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, ServiceLength,
                         ::testing::Values(LengthRow{"zero", 0, false}, LengthRow{"one", 1, false},
                                           LengthRow{"two", 2, true}, LengthRow{"max", 1023, true},
                                           LengthRow{"over", 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no Cancel handler connected, even a valid 10-byte notice returns 0.
TEST_F(CallbackTest, ServiceWithoutHandlerLetsTheLibraryGoOn) {
    int32_t returned = -1;
    ListWith([&](const LibraryCall& call) {
        returned = call.callbacks->Service("sub/a.txt", 10);
        return 0;
    });
    EXPECT_EQ(returned, 0);
}

// With no handler, Replace answers 100. A handler receives the file name unchanged with response
// preset to 100, and whatever it leaves there (102 here) is returned to the library.
TEST_F(CallbackTest, ReplaceAnswersWith100UnlessTheHandlerChangesIt) {
    int32_t unanswered = -1;
    ListWith([&](const LibraryCall& call) {
        unanswered = call.callbacks->Replace("/out/a.txt");
        return 0;
    });
    EXPECT_EQ(unanswered, 100);

    QString asked;
    QObject::connect(&unzip_, &cUnzip::OverwritePrompt, [&](const QString& file, int& response) {
        EXPECT_EQ(response, 100);
        asked = file;
        response = 102;
    });
    int32_t answered = -1;
    ListWith([&](const LibraryCall& call) {
        answered = call.callbacks->Replace("/out/sub/a.txt");
        return 0;
    });
    EXPECT_EQ(answered, 102);
    EXPECT_EQ(asked, "/out/sub/a.txt");
}

// A name with no terminator is cut at 32801 characters rather than read to the end of its 40000
// bytes.
TEST_F(CallbackTest, ReplaceReadsAtMost32801Bytes) {
    const std::string unterminated(40000, 'r');
    QString asked;
    QObject::connect(&unzip_, &cUnzip::OverwritePrompt,
                     [&](const QString& file, int&) { asked = file; });
    // Copied into a vector so the buffer holds no terminating zero at all, unlike std::string's
    // data.
    std::vector<char> name(unterminated.begin(), unterminated.end());
    ListWith([&](const LibraryCall& call) {
        call.callbacks->Replace(name.data());
        return 0;
    });
    EXPECT_EQ(asked.size(), 32801);
}

// Handler exceptions are caught before reaching the library. Directory still returns the script's
// 42, and a value a handler set before throwing still counts: Replace gives 103, and Service gives
// 1 because cancel was set first.
TEST_F(CallbackTest, AFailingHandlerNeverReachesTheLibrary) {
    QObject::connect(&unzip_, &cUnzip::OverwritePrompt, [](const QString&, int& response) {
        response = 103;
        throw AppError(AppError::kInvalidCall, "handler failed");
    });
    QObject::connect(&unzip_, &cUnzip::Progress, [](int, const QString&) {
        throw AppError(AppError::kInvalidCall, "handler failed");
    });
    QObject::connect(&unzip_, &cUnzip::Cancel, [](const QString&, bool& cancel) {
        cancel = true;
        throw AppError(AppError::kInvalidCall, "handler failed");
    });
    int32_t replace = -1, service = -1;
    const int32_t result = ListWith([&](const LibraryCall& call) {
        call.callbacks->Print("a message", 9);
        replace = call.callbacks->Replace("/out/a.txt");
        service = call.callbacks->Service("a.txt", 6);
        // This listing line must still land in the table after three handlers have thrown, which
        // FileCount 1 confirms.
        call.callbacks->Message(0, 5, 100, 8, 31, 2021, 10, 20, 0, "a.txt", "Stored", 7, 0);
        return 42;
    });
    EXPECT_EQ(result, 42);  // Directory gives back the library's result
    EXPECT_EQ(replace, 103);
    EXPECT_EQ(service, 1);
    EXPECT_EQ(unzip_.FileCount(), 1);
}

// Password requests, as the scripted library asks them.
class PasswordTest : public CallbackTest {
  protected:
    // What one Password call returned, and its buffer as the callback left it.
    struct Reply {
        int32_t result;
        std::vector<char> buffer;
    };
    // Asks for a password `times` times in one call, each with a fresh buffer of
    // `size` zero bytes.
    std::vector<Reply> Ask(int times, int32_t size = VBUZ_PASSWORD_BUFFER) {
        std::vector<Reply> answers;
        ListWith([&](const LibraryCall& call) {
            for (int i = 0; i < times; ++i) {
                // The buffer starts all zero, so a password written without a terminator still
                // reads back as a C string.
                Reply answer{0, std::vector<char>(size_t(size), '\0')};
                answer.result = call.callbacks->Password(answer.buffer.data(), size,
                                                         "Enter password for", "a.txt");
                answers.push_back(answer);
            }
            return 0;
        });
        return answers;
    }
    // Connects a handler that asserts it receives an empty password and an unset cancel flag,
    // counts the request, then answers with `password` and `cancel`.
    void Answer(const QString& password, bool cancel = false) {
        QObject::connect(&unzip_, &cUnzip::PasswordRequest,
                         [this, password, cancel](QString& sPassword, bool& bCancel) {
                             EXPECT_TRUE(sPassword.isEmpty());
                             EXPECT_FALSE(bCancel);
                             ++requests_;
                             sPassword = password;
                             bCancel = cancel;
                         });
    }
    // How many times the PasswordRequest handler ran, across all calls in a test.
    int requests_ = 0;
};

// With no handler connected, every request in the call returns 1.
TEST_F(PasswordTest, WithoutHandlerEveryRequestIsRefused) {
    const auto answers = Ask(2);
    EXPECT_EQ(answers[0].result, 1);
    EXPECT_EQ(answers[1].result, 1);
}

// Surrounding blanks are trimmed, so "  secret  " reaches the buffer as "secret". An accepted
// password does not end the asking: the second request in the same call reaches the handler again.
TEST_F(PasswordTest, TrimmedPasswordIsWrittenWithoutTerminator) {
    Answer("  secret  ");
    const auto answers = Ask(2);
    ASSERT_EQ(answers[0].result, 0);
    EXPECT_EQ(std::string(answers[0].buffer.data()), "secret");
    EXPECT_EQ(answers[1].result, 0);
    EXPECT_EQ(requests_, 2);
}

struct RefusalRow {
    const char* name;
    QString password;
    bool cancel;
};

class PasswordRefusal : public PasswordTest, public ::testing::WithParamInterface<RefusalRow> {};

// An empty answer, a blank one (empty once trimmed), or a cancel makes the first request return 1.
// The later requests in that call also return 1 without reaching the handler. A new Directory call
// asks again, so the refusal lasts one library call only.
TEST_P(PasswordRefusal, EndsRequestsForTheRestOfTheCallOnly) {
    Answer(GetParam().password, GetParam().cancel);
    const auto answers = Ask(3);
    for (const auto& answer : answers) EXPECT_EQ(answer.result, 1);
    EXPECT_EQ(requests_, 1);
    // The next call asks again.
    Ask(1);
    EXPECT_EQ(requests_, 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, PasswordRefusal,
                         ::testing::Values(RefusalRow{"empty", "", false},
                                           RefusalRow{"blank", "    ", false},
                                           RefusalRow{"cancelled", "secret", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 300-character password is cut to 254 bytes in the default buffer.
TEST_F(PasswordTest, LongPasswordReachesTheLibraryAs254Bytes) {
    Answer(QString(300, 'p'));
    const auto answers = Ask(1);
    ASSERT_EQ(answers[0].result, 0);
    EXPECT_EQ(std::string(answers[0].buffer.data()), std::string(254, 'p'));
}

// With a 100-byte buffer, 99 bytes are copied, so the copy stays below the buffer size and its
// last zero byte survives.
TEST_F(PasswordTest, SmallerBufferBoundsTheCopy) {
    Answer(QString(300, 'p'));
    const auto answers = Ask(1, 100);
    ASSERT_EQ(answers[0].result, 0);
    EXPECT_EQ(std::string(answers[0].buffer.data()), std::string(99, 'p'));
}

// Four listing lines give three rows, because the folder entry "sub/deep/" has no name and adds
// none. Rows are numbered from 1, and the folder's '/' becomes QDir::separator(). The second
// argument is the size and the third the ratio. Month, day, year, hour and minute follow, so 8,
// 31, 2021, 10, 20 gives 2021-08-31 10:20. A last argument of 0x41 marks an entry encrypted and 0
// leaves it clear. Every new row starts selected.
TEST_F(CallbackTest, ListingLinesFillTheTable) {
    ListWith([](const LibraryCall& call) {
        call.callbacks->Message(40, 100, 40, 8, 31, 2021, 10, 20, 0, "sub/deep/b.txt", "Deflated",
                                0xCAFEBABE, 0);
        // A path ending in a separator splits to an empty name, and no row is added.
        call.callbacks->Message(0, 0, 0, 8, 31, 2021, 10, 20, 0, "sub/deep/", "Stored", 0, 0);
        // Only the low 16 bits of the ratio and date arguments count.
        call.callbacks->Message(9, 9, 0x10000 + 55, 0x10000 + 1, 2, 1999, 3, 4, 0, "secret.txt",
                                "Stored", 1, char(0x40 | 0x01));
        // A size of 5 shifted left 32 bits does not fit an int and is stored as 2147483647.
        call.callbacks->Message(0, uint64_t(5) << 32, 0, 1, 1, 2000, 0, 0, 0, "huge.bin",
                                "Deflated", 0, 0);
        return 0;
    });
    ASSERT_EQ(unzip_.FileCount(), 3);
    EXPECT_EQ(unzip_.Filename(1), "b.txt");
    EXPECT_EQ(unzip_.FileDirectory(1), "sub" + QString(QDir::separator()) + "deep");
    EXPECT_EQ(unzip_.FileSize(1), 100);
    EXPECT_EQ(unzip_.FileCompressionRatio(1), 40);
    EXPECT_EQ(unzip_.FileCompressionMethod(1), "Deflated");
    EXPECT_EQ(unzip_.FileCRC(1), 0xCAFEBABEu);
    EXPECT_EQ(unzip_.FileDate(1), QDateTime(QDate(2021, 8, 31), QTime(10, 20)));
    EXPECT_FALSE(unzip_.FileEncrypted(1));
    EXPECT_TRUE(unzip_.FileSelected(1));
    EXPECT_EQ(unzip_.Filename(2), "secret.txt");
    EXPECT_EQ(unzip_.FileDirectory(2), "");
    EXPECT_EQ(unzip_.FileCompressionRatio(2), 55);
    EXPECT_EQ(unzip_.FileDate(2), QDateTime(QDate(1999, 1, 2), QTime(3, 4)));
    EXPECT_TRUE(unzip_.FileEncrypted(2));
    EXPECT_EQ(unzip_.FileSize(3), 2147483647);
}

// Paths beyond 255 bytes are legal in archives; a table entry cut short would
// name an entry that does not exist and could never be selected.
TEST_F(CallbackTest, LongEntryPathsReachTheTableWhole) {
    // 200 + 1 + 300 = 501 bytes. BuildEntryPath must join folder and name back into exactly the
    // path the library gave.
    const std::string folder(200, 'f');
    const std::string name(300, 'n');
    const std::string path = folder + "/" + name;
    ListWith([&](const LibraryCall& call) {
        call.callbacks->Message(1, 1, 100, 1, 1, 2000, 0, 0, 0, path.c_str(), "Stored", 0, 0);
        return 0;
    });
    ASSERT_EQ(unzip_.FileCount(), 1);
    EXPECT_EQ(unzip_.Filename(1), QString::fromStdString(name));
    EXPECT_EQ(unzip_.FileDirectory(1), QString::fromStdString(folder));
    EXPECT_EQ(cUnzip::BuildEntryPath(unzip_.FileDirectory(1), unzip_.Filename(1)).toStdString(),
              path);
}

// Each setter turns its field in the options record to 1, and the reserved fields stay 0.
// Directory sets ListOnly and Unzip clears it, and both pass the same archive name. All five
// callbacks are set, Sound is null, and every counter starts at 0. CurrentUnzip names the wrapper
// only while the library runs.
TEST_F(CallbackTest, RecordsHandedToTheLibrary) {
    unzip_.SetExtractOnlyNewer(true);
    unzip_.SetSpaceToUnderScore(true);
    unzip_.SetPromptToOverwrite(true);
    unzip_.SetMessageLevel(7);
    unzip_.SetTestZip(true);
    unzip_.SetUseFolderNames(true);
    unzip_.SetOverwriteExisting(true);
    unzip_.SetConvertCRToCRLF(true);
    unzip_.SetCaseSensitiveFileNames(true);
    unzip_.SetUnzipFolder("/out/é");
    std::vector<UnzipOptions> seen;
    std::vector<std::string> zipFiles, folders;
    // The record and its strings are copied during the call so they can be checked after both
    // calls have returned.
    library_.Play([&](const LibraryCall& call) {
        seen.push_back(*call.options);
        zipFiles.emplace_back(call.options->ZipFile);
        folders.emplace_back(call.options->ExtractFolder);
        const UnzipCallbacks& cb = *call.callbacks;
        EXPECT_TRUE(cb.Print && cb.Replace && cb.Password && cb.Message && cb.Service);
        EXPECT_EQ(cb.Sound, nullptr);
        for (const int32_t counter : cb.Counters) EXPECT_EQ(counter, 0);
        EXPECT_EQ(mUnzip::CurrentUnzip(), &unzip_);
        return 0;
    });
    unzip_.Directory();
    unzip_.Unzip();
    EXPECT_EQ(mUnzip::CurrentUnzip(), nullptr);
    ASSERT_EQ(seen.size(), 2u);
    for (const UnzipOptions& o : seen) {
        EXPECT_EQ(o.ExtractOnlyNewer, 1);
        EXPECT_EQ(o.SpaceToUnderscore, 1);
        EXPECT_EQ(o.PromptToOverwrite, 1);
        EXPECT_EQ(o.MessageLevel, 7);
        EXPECT_EQ(o.TestOnly, 1);
        EXPECT_EQ(o.UseFolderNames, 1);
        EXPECT_EQ(o.OverwriteExisting, 1);
        EXPECT_EQ(o.ConvertCRToCRLF, 1);
        EXPECT_EQ(o.CaseSensitive, 1);
        EXPECT_EQ(o.Reserved1 | o.Reserved2 | o.Reserved3 | o.Reserved4 | o.Reserved5, 0);
    }
    EXPECT_EQ(seen[0].ListOnly, 1);
    EXPECT_EQ(seen[1].ListOnly, 0);
    EXPECT_EQ(zipFiles, (std::vector<std::string>{"/archive.zip", "/archive.zip"}));
    // A listing passes an empty extract folder. Unzip passes the folder encoded as UTF-8.
    EXPECT_EQ(folders, (std::vector<std::string>{"", "/out/\xc3\xa9"}));

    // Turning settings back off and listing again shows that each call builds its record from the
    // current settings.
    unzip_.SetTestZip(false);
    unzip_.SetMessageLevel(0);
    unzip_.Directory();
    EXPECT_EQ(seen.back().TestOnly, 0);
    EXPECT_EQ(seen.back().MessageLevel, 0);
}

// How many include names to pass, and whether CallUnzipLibrary must accept that count.
struct NameCountRow {
    const char* name;
    int count;
    bool accepted;
};

class NameLists : public CallbackTest, public ::testing::WithParamInterface<NameCountRow> {};

// Include names fill slots 0 to n-1, slot n holds an empty text, and every later slot up to
// VBUZ_NAME_SLOTS is null. An exclude list of count 0 still has an empty text in slot 0. 1023
// names are accepted, but 1024 raise kOutOfRange before the library is called.
TEST_P(NameLists, HoldTheNamesThenAnEmptyTextThenNulls) {
    QStringList names;
    for (int i = 0; i < GetParam().count; ++i) names << QStringLiteral("n%1").arg(i);
    bool slotsRight = false;
    library_.Play([&](const LibraryCall& call) {
        const int n = call.includeCount;
        slotsRight = n == GetParam().count && call.excludeCount == 0;
        for (int i = 0; i < n; ++i)
            slotsRight &= std::string(call.includes->Names[i]) == "n" + std::to_string(i);
        slotsRight &= std::string(call.includes->Names[n]) == "";
        for (int i = n + 1; i < VBUZ_NAME_SLOTS; ++i) slotsRight &= !call.includes->Names[i];
        slotsRight &= std::string(call.excludes->Names[0]) == "";
        return 0;
    });
    // Taken before the call so the refused case can show that the library was never reached.
    const int callsBefore = library_.Calls();
    mUnzip::UnzipOptionsRecord options;
    if (GetParam().accepted) {
        EXPECT_EQ(mUnzip::CallUnzipLibrary(unzip_, options, GetParam().count, names, 0, {}), 0);
        EXPECT_TRUE(slotsRight);
    } else {
        try {
            mUnzip::CallUnzipLibrary(unzip_, options, GetParam().count, names, 0, {});
            ADD_FAILURE() << "no failure raised";
        } catch (const AppError& error) {
            EXPECT_EQ(error.Number(), AppError::kOutOfRange);
            EXPECT_EQ(error.Source(), "foliobind.Tessivar");
        }
        EXPECT_EQ(library_.Calls(), callsBefore);
    }
    // The current wrapper is reset after a refusal as well as after a normal return.
    EXPECT_EQ(mUnzip::CurrentUnzip(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, NameLists,
                         ::testing::Values(NameCountRow{"none", 0, true},
                                           NameCountRow{"three", 3, true},
                                           NameCountRow{"limit_1023", 1023, true},
                                           NameCountRow{"over_1024", 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A count of 2 with only one name raises kInvalidCall, and the library is never called.
TEST_F(CallbackTest, CountBeyondTheNamesGivenIsRefused) {
    mUnzip::UnzipOptionsRecord options;
    try {
        mUnzip::CallUnzipLibrary(unzip_, options, 2, QStringList{"only one"}, 0, {});
        ADD_FAILURE() << "no failure raised";
    } catch (const AppError& error) {
        EXPECT_EQ(error.Number(), AppError::kInvalidCall);
    }
    EXPECT_EQ(library_.Calls(), 0);
}

// A call started from inside a handler leaves the outer call's wrapper in place.
TEST_F(CallbackTest, NestedCallRestoresTheRunningWrapper) {
    // A second wrapper whose listing starts from inside the outer one's library call.
    cUnzip inner;
    inner.SetZipFile("/inner.zip");
    int depth = 0;
    // The first entry (depth 0) runs inner.Directory, which enters this script again at depth 1
    // and lists "inner.txt" into inner. Only after that returns does "outer.txt" go out, so it
    // reaches unzip_ only if the outer wrapper was made current again.
    library_.Play([&](const LibraryCall& call) {
        if (depth++ == 0) {
            inner.Directory();
            call.callbacks->Message(0, 1, 100, 1, 1, 2000, 0, 0, 0, "outer.txt", "Stored", 0, 0);
        } else {
            call.callbacks->Message(0, 1, 100, 1, 1, 2000, 0, 0, 0, "inner.txt", "Stored", 0, 0);
        }
        return 0;
    });
    unzip_.Directory();
    ASSERT_EQ(unzip_.FileCount(), 1);
    EXPECT_EQ(unzip_.Filename(1), "outer.txt");
    ASSERT_EQ(inner.FileCount(), 1);
    EXPECT_EQ(inner.Filename(1), "inner.txt");
}

// `folder` picks the program folder: "missing" and "garbage" are built in a temporary folder.
// `number` is the error expected from Directory and Unzip, and `versionNumber` the one expected
// from GetVersion.
struct LoadRow {
    const char* name;
    const char* folder;  // below the stand-ins' root; "garbage" is made by the test
    int number;
    int versionNumber;  // 0: GetVersion works
};

class LoadFailure : public ::testing::TestWithParam<LoadRow> {
  protected:
    // Clears the override so later tests load the library from the normal program folder.
    void TearDown() override { fs_util::SetProgramFolderOverride(QString()); }
};

// A missing library raises kFileNotFound and a file that is not a shared library raises
// kLibraryLoad, from listing, unzipping and GetVersion alike. In the "versiononly" folder, listing
// and unzipping raise kEntryPointMissing while GetVersion still succeeds.
TEST_P(LoadFailure, IsRaisedWithItsNumberAndTheProgramSource) {
    QTemporaryDir temp;
    QString folder = FakeFolder(GetParam().folder);
    // A file carrying the library's name but holding plain text, so it is found and then fails to
    // load.
    if (QString(GetParam().folder) == "garbage") {
        folder = temp.path();
        WriteWholeFile(folder + "/libvbuzip10.so", "this is not a shared library");
    } else if (QString(GetParam().folder) == "missing") {
        folder = temp.path();
    }
    fs_util::SetProgramFolderOverride(folder);
    cUnzip unzip;
    unzip.SetZipFile(temp.filePath("any.zip"));
    unzip.SetUnzipFolder(temp.filePath("out"));
    // Listing and unzipping must each raise the same error, and each must leave no current wrapper
    // behind.
    for (int which = 0; which < 2; ++which) {
        try {
            // The cast gives both arms of ?: the type int.
            which == 0 ? unzip.Directory() : int(unzip.Unzip());
            ADD_FAILURE() << "no failure raised";
        } catch (const AppError& error) {
            EXPECT_EQ(error.Number(), GetParam().number);
            EXPECT_EQ(error.Source(), "foliobind.Tessivar");
            EXPECT_FALSE(error.Description().isEmpty());
        }
        EXPECT_EQ(mUnzip::CurrentUnzip(), nullptr);
    }
    int major = 0, minor = 0, revision = 0;
    QDateTime date;
    QString extra;
    if (GetParam().versionNumber == 0) {
        unzip.GetVersion(major, minor, revision, date, extra);
        EXPECT_EQ(major * 100 + minor * 10 + revision, 789);
    } else {
        try {
            unzip.GetVersion(major, minor, revision, date, extra);
            ADD_FAILURE() << "no failure raised";
        } catch (const AppError& error) {
            EXPECT_EQ(error.Number(), GetParam().versionNumber);
            EXPECT_EQ(error.Source(), "foliobind.Tessivar");
        }
    }
    // A failed load must not create the extract folder.
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoadFailure,
    ::testing::Values(
        LoadRow{"library_missing", "missing", AppError::kFileNotFound, AppError::kFileNotFound},
        LoadRow{"not_a_library", "garbage", AppError::kLibraryLoad, AppError::kLibraryLoad},
        LoadRow{"export_missing", "versiononly", AppError::kEntryPointMissing, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
