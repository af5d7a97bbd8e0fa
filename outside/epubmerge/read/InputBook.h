#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <set>
#include <string>

#include "FontObfuscation.h"
#include "Handles.h"
#include "MergeError.h"
#include "PackageDocument.h"
#include "TableOfContents.h"

namespace epubmerge {

class ZipReader;
struct RawZipEntry;

// Limits on what we decompress into memory. Real package documents stay under
// a few MB even for 2,000-chapter books (the IDPF Mahabharata's is ~600 KB).
inline constexpr std::uint64_t kMaxXmlBytes = 32u << 20;

// An entry that the book's first rendition does not declare but that another
// rendition's package document or the container names. It is copied like any
// other entry; declared, it is no file of unknown purpose in the joined book.
struct ExtraItem {
    std::string path;
    std::string mediaType;
    std::vector<MetaTerm> properties;  // as its rendition's package says them
    bool content = false;  // a content document, which only a spine item may link to
};

// One input book, opened and understood far enough to be joined: its archive
// stays open so content can be copied straight from it when the output is written.
class InputBook {
  public:
    // Opens and checks the book at path; throws MergeError for every refusal
    // (not a ZIP, no container, no package document, DRM, unreadable OPF).
    InputBook(const std::string& path, Warnings& warnings);
    ~InputBook();
    InputBook(const InputBook&) = delete;
    InputBook& operator=(const InputBook&) = delete;

    const std::string& Path() const { return path_; }
    const ZipReader& Archive() const { return *archive_; }
    // Gives back libzip's index of the entry of that name, if the book has it.
    std::optional<std::uint64_t> Locate(const std::string& entry) const;
    const PackageDocument& Package() const { return package_; }
    const BookNavigation& Navigation() const { return navigation_; }
    // Frees the book's metadata statements, named metas and links once the
    // joined book's metadata has been made from them (its item refinements
    // stay, for the items they travel with): a join holds up to
    // kMaxMetadataStatements of them, and the joined copy beside them.
    void ReleaseMetadataStatements();
    // Gives back the obfuscation of the entry, if META-INF/encryption.xml lists it.
    const FontObfuscation* ObfuscationOf(const std::string& entry) const;
    // Gives back the scheme of that obfuscation (the entry must have one).
    ObfuscationAlgorithm ObfuscationSchemeOf(const std::string& entry) const {
        return obfuscated_.at(entry);
    }
    // Gives back the file, open for reading, from which entries are raw-copied.
    int Fd() const { return fd_.Get(); }
    std::uint64_t FileSize() const { return fileSize_; }
    // Gives back where entry `index` (libzip's numbering) lies in the file, or
    // null when it cannot be raw-copied.
    const RawZipEntry* RawEntry(std::uint64_t index) const;
    // Gives back true when the archive holds an entry of that name.
    bool HasEntry(const std::string& entry) const { return entries_.count(entry) != 0; }
    // Gives back the longest entry name of the archive, as stored.
    const std::string& LongestEntryName() const { return longestName_; }
    // Gives back the entries other renditions and the container name, in
    // their order, without the ones the package document declares.
    const std::vector<ExtraItem>& ExtraItems() const { return extras_; }

  private:
    void CheckRights();
    void ReadEncryption();
    void DropMissingItems(Warnings& warnings);
    void ReadPackageDocument(std::string opf, Warnings& warnings);
    void ReadNavigation(Warnings& warnings);
    void NameBlankEntries(std::vector<TocEntry>& entries, std::map<std::string, std::string>& names,
                          int depth = 0) const;
    void ReadOtherRenditions(const std::string& container);

    std::string path_;
    std::unique_ptr<ZipReader> archive_;
    UniqueFd fd_;
    std::uint64_t fileSize_ = 0;
    std::vector<RawZipEntry> raw_;
    PackageDocument package_;
    BookNavigation navigation_;
    std::set<std::string> entries_;
    std::string longestName_;
    std::vector<ExtraItem> extras_;
    std::map<std::string, ObfuscationAlgorithm> obfuscated_;
    std::map<ObfuscationAlgorithm, FontObfuscation> keys_;
};

}  // namespace epubmerge
