#include "OpenBooks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "Threads.h"
#include "ZipFormat.h"

namespace epubmerge {

// Books are independent of one another until they are joined, and opening
// them (libzip's directory, the package document, the navigation) is what a
// long list spends its time on before the first byte is written: two at a time
// on a machine that has two cores. Warnings and refusals keep the list's order.
std::vector<std::unique_ptr<InputBook>> OpenBooks(
    const std::vector<std::string>& paths, Warnings& warnings, std::vector<MergeError>& errors,
    const std::function<void(std::size_t opened)>& opened) {
    const std::size_t count = paths.size();
    std::vector<std::unique_ptr<InputBook>> books(count);
    std::vector<Warnings> bookWarnings(count);
    std::vector<std::exception_ptr> failures(count);
    const std::size_t folder =
        std::string("book/").size() + std::max<std::size_t>(2, std::to_string(count).size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto work = [&](bool report) {
        for (std::size_t i; (i = next++) < count;) {
            try {
                if (openHookForTests) openHookForTests(i);
                books[i] = std::make_unique<InputBook>(paths[i], bookWarnings[i]);
                // Every entry goes into the book's folder ("book01/"): a name
                // that fits the format's 16-bit length field now may not then.
                const std::string& longest = books[i]->LongestEntryName();
                if (folder + longest.size() > kMaxNameLength)
                    throw MergeError(ErrorCode::NameTooLong, paths[i], longest,
                                     std::to_string(longest.size()) + " bytes");
            } catch (...) {
                books[i].reset();
                failures[i] = std::current_exception();
            }
            const std::size_t n = ++done;
            if (report && opened) opened(n);
        }
    };
    std::thread helper;
    if (count > 1 && std::thread::hardware_concurrency() > 1) {
        try {
            helper = StartHelperThread([&work] { work(false); });
        } catch (const std::system_error&) {
            // No thread to be had: this one opens them all.
        }
    }
    work(true);
    if (helper.joinable()) helper.join();
    if (opened) opened(count);
    for (std::size_t i = 0; i < count; ++i) {
        warnings.insert(warnings.end(), bookWarnings[i].begin(), bookWarnings[i].end());
        if (!failures[i]) continue;
        try {
            std::rethrow_exception(failures[i]);
        } catch (const MergeError& e) {
            errors.push_back(e);
        } catch (...) {
            // Out of memory, on either thread: the book is refused with the
            // reason, as a book that cannot be opened is.
            errors.emplace_back(ErrorCode::Unreadable, paths[i], "", ReasonOf(failures[i]));
        }
    }
    return books;
}

}  // namespace epubmerge
