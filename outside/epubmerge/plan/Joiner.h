#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MergeOptions.h"
#include "InputBook.h"
#include "JoinedPackage.h"

namespace epubmerge {

// One input as it goes into the output.
struct Placement {
    const InputBook* book;
    std::string folder;               // "book01"
    std::string prefix;               // "book01-", for ids
    std::set<std::string> itemPaths;  // entries the kept manifest lists
};

// Gives back the href, relative to the output's root, of a link found in the
// placed book.
std::string OutputHref(const Placement& placement, const ResolvedLink& link);

// Works out the joined book's package, navigation and NCX from the opened
// books: ids and hrefs moved into each book's folder, metadata and layout
// merged, tables of contents nested under one entry per book.
class Joiner {
  public:
    Joiner(const MergeOptions& options, std::vector<std::unique_ptr<InputBook>>& books,
           Warnings& warnings);

    // Gives back the joined package; warnings met go to the list given at construction.
    JoinedPackage Build();
    // Gives back where each book goes, in list order (valid after Build()).
    const std::vector<Placement>& Placements() const { return placements_; }

  private:
    void Place();
    std::string TitleOf(const InputBook& book) const;
    void CheckMetadataBound() const;
    void Metadata(JoinedPackage& p);
    void Rendition(JoinedPackage& p);
    void ManifestAndSpine(JoinedPackage& p);
    void DeclareItems(JoinedPackage& p, const Placement& pl, int bookNumber,
                      std::set<std::string>& ids);
    void AddSpineItems(JoinedPackage& p, const Placement& pl, std::set<std::string>& ids);
    Properties ItemProperties(const Placement& pl, const ManifestItem& item, bool coverBook) const;
    void AddRenditionOverrides(const PackageDocument& pkg, Properties& properties);
    void DeclareOtherRenditions(JoinedPackage& p, const Placement& pl);
    void CarryItemMetas(JoinedPackage& p, const Placement& pl, const std::set<std::string>& ids);
    std::vector<NavEntry> Convert(const Placement& pl, const std::vector<TocEntry>& entries,
                                  bool flat);
    void Navigation(JoinedPackage& p);
    void NavigationEntries(JoinedPackage& p);

    const MergeOptions& options_;
    std::vector<std::unique_ptr<InputBook>>& books_;
    Warnings& warnings_;
    std::vector<Placement> placements_;
    std::map<std::string, std::string> globalRendition_;
    bool epub3_ = true;
    double mediaDuration_ = 0;
    struct Broken {
        std::string book;
        int count = 0;
        std::string first;
    };
    std::map<std::string, Broken> brokenLinks_;  // by folder
};

}  // namespace epubmerge
