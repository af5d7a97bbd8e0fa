#pragma once

#include <map>
#include <string>
#include <vector>

// Writes small EPUB books for tests from inline strings. Sample() gives a
// complete, valid book (EPUB 3 with a navigation document, or EPUB 2 with an
// NCX); tests then replace, add or remove entries to make the case they need.
class EpubBuilder {
  public:
    // What Sample() puts in a book: its EPUB version and its metadata.
    struct BookRecipe {
        int version = 3;
        std::string title = "Sample Book";
        std::string author = "Ann Author";
        std::string language = "en";
        std::string uid = "urn:uuid:11111111-2222-4333-8444-555555555555";
        std::string extraMetadata;    // inserted into <metadata>
        std::string spineAttributes;  // e.g. page-progression-direction="rtl"
    };

    // A valid book: container, OPF at OEBPS/content.opf, two chapters, a
    // style sheet (stored, not deflated), an SVG cover, and its navigation.
    static EpubBuilder Sample(const BookRecipe& recipe);
    static EpubBuilder Sample() { return Sample(BookRecipe{}); }

    EpubBuilder& Put(const std::string& name, const std::string& content, bool store = false);
    EpubBuilder& Remove(const std::string& name);
    // Gives back an entry's content, for tests that edit it.
    const std::string& Content(const std::string& name) const;
    // Replaces the first occurrence of `from` in an entry.
    EpubBuilder& Edit(const std::string& name, const std::string& from, const std::string& to);
    // Writes the book, entries in the order they were first put (Sample() puts mimetype first,
    // stored).
    void Write(const std::string& path) const;

  private:
    struct Entry {
        std::string content;
        bool store = false;
    };
    std::vector<std::string> order_;
    std::map<std::string, Entry> entries_;
};
