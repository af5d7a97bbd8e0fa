#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InputBook.h"
#include "MergeError.h"

namespace epubmerge {

// Gives back the books at paths, opened, in list order; a book that is
// refused leaves a null in its place and its refusal in errors. Warnings and
// refusals keep the list's order. `opened` hears, on the calling thread, how
// many books have been opened (or refused) so far.
std::vector<std::unique_ptr<InputBook>> OpenBooks(
    const std::vector<std::string>& paths, Warnings& warnings, std::vector<MergeError>& errors,
    const std::function<void(std::size_t opened)>& opened = {});

// Tests only: called on whichever thread opens a book, with its place in the
// list, before it is opened; a test makes it throw to show that a failure
// there refuses the book with a one-line reason instead of ending the program.
inline void (*openHookForTests)(std::size_t book) = nullptr;

}  // namespace epubmerge
