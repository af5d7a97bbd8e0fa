#include "InputBook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <pugixml.hpp>

#include "XmlNodes.h"
#include "ZipDirectory.h"
#include "ZipReader.h"
#include "ZipFormat.h"

namespace epubmerge {

using xml::LocalName;

InputBook::~InputBook() = default;

std::optional<std::uint64_t> InputBook::Locate(const std::string& entry) const {
    return archive_->Locate(entry);
}

InputBook::InputBook(const std::string& path, Warnings& warnings)
    : path_(path), archive_(std::make_unique<ZipReader>(path, path)) {
    zip_t* z = archive_->Handle();
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        if (name) entries_.insert(name);
        // The name as stored is what the joined book stores after the folder.
        const char* stored = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (stored && std::strlen(stored) > longestName_.size()) longestName_ = stored;
    }
    CheckRights();

    // Raw copies read the file directly; libzip's own view decides what is
    // there, so the two must agree entry for entry.
    fd_.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd_ && fstat(fd_.Get(), &st) == 0) {
        fileSize_ = static_cast<std::uint64_t>(st.st_size);
        auto raw = ReadRawZipDirectory(fd_.Get());
        bool agree = raw && static_cast<zip_int64_t>(raw->size()) == count;
        for (zip_int64_t i = 0; agree && i < count; ++i) {
            const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            agree = name && (*raw)[static_cast<std::size_t>(i)].name == name;
        }
        if (agree) raw_ = std::move(*raw);
    }

    const auto container = archive_->Read("META-INF/container.xml", 1u << 20);
    if (!container)
        throw MergeError(ErrorCode::NoContainer, path_, "META-INF/container.xml", "no such entry");
    std::string opf = ParseContainerRootfile(*container);
    if (opf.empty())
        throw MergeError(ErrorCode::NoContainer, path_, "META-INF/container.xml",
                         "it names no package document");
    // Reading systems decode the path ("OEBPS/my%20book.opf") and some books
    // name the entry decoded. The name as written wins when both exist.
    if (!archive_->Locate(opf)) {
        const std::string decoded = PercentDecode(opf);
        if (decoded != opf && archive_->Locate(decoded)) {
            warnings.emplace_back(ErrorCode::EncodedRootfile, path_, "META-INF/container.xml",
                                  "\"" + opf + "\" is read as \"" + decoded + "\"");
            opf = decoded;
        }
    }
    ReadPackageDocument(opf, warnings);
    ReadEncryption();
    DropMissingItems(warnings);
    ReadNavigation(warnings);
    if (package_.majorVersion >= 3) ReadOtherRenditions(*container);
}

// The package document's text and its parsed tree (up to kMaxXmlBytes and
// several times that) are gone once this returns: a book keeps only what the
// join uses of them.
void InputBook::ReadPackageDocument(std::string opf, Warnings& warnings) {
    const auto xml = archive_->Read(opf, kMaxXmlBytes);
    if (!xml) throw MergeError(ErrorCode::NoPackageDocument, path_, opf, "no such entry");
    package_ = ParsePackageDocument(*xml, opf, path_, warnings);
    if (package_.spine.empty())
        throw MergeError(ErrorCode::BadPackageDocument, path_, opf, "the spine lists no documents");
}

void InputBook::ReadOtherRenditions(const std::string& container) {
    const ContainerExtras named = ParseContainerExtras(container);
    std::set<std::string> declared = {package_.entry};
    for (const auto& item : package_.manifest)
        if (!item.link.external) declared.insert(item.link.path);
    auto add = [&](const std::string& path, const std::string& mediaType,
                   std::vector<MetaTerm> properties, bool content) {
        // Only what the join copies: not the container's own files, not a
        // name the join leaves out.
        if (!entries_.count(path) || path == "mimetype" || path.rfind("META-INF/", 0) == 0 ||
            !IsSafeEntryName(path) || !declared.insert(path).second)
            return;
        extras_.push_back({path, mediaType, std::move(properties), content});
    };
    for (const auto& entry : named.renditions) {
        add(entry, "application/oebps-package+xml", {}, false);
        PackageDocument other;
        try {
            const auto xml = archive_->Read(entry, kMaxXmlBytes);
            if (!xml) continue;
            Warnings ignored;  // the rendition is kept as files, not read
            other = ParsePackageDocument(*xml, entry, path_, ignored);
        } catch (const MergeError&) {
            continue;  // a damaged rendition stays an undeclared file
        }
        for (const auto& item : other.manifest) {
            if (item.link.external) continue;
            const bool content =
                item.mediaType == "application/xhtml+xml" || item.mediaType == "image/svg+xml";
            // The joined book has one navigation document and one cover.
            std::vector<MetaTerm> properties =
                ResolveProperties(item.properties, other.prefixes, TermKind::ItemProperty);
            std::erase_if(properties, [](const MetaTerm& p) {
                return p.Is("", "nav") || p.Is("", "cover-image");
            });
            add(item.link.path, item.mediaType, std::move(properties), content);
        }
    }
    // A rendition mapping is XHTML, but one named .html is declared as HTML:
    // as an XHTML content document outside the spine it would draw warnings
    // about its name, and it leads to nothing a reader of the joined book uses.
    for (const auto& entry : named.links) {
        const bool xhtml = entry.size() > 6 && entry.compare(entry.size() - 6, 6, ".xhtml") == 0;
        add(entry, xhtml ? "application/xhtml+xml" : "text/html", {}, false);
    }
}

void InputBook::ReleaseMetadataStatements() {
    BookMetadata& metadata = package_.metadata;
    std::vector<MetaStatement>().swap(metadata.statements);
    std::vector<NamedMeta>().swap(metadata.namedMetas);
    std::vector<MetaLink>().swap(metadata.links);
}

const RawZipEntry* InputBook::RawEntry(std::uint64_t index) const {
    if (index >= raw_.size()) return nullptr;
    const RawZipEntry& e = raw_[index];
    if (e.method != kMethodStore && e.method != kMethodDeflate) return nullptr;
    return &e;
}

void InputBook::CheckRights() {
    if (entries_.count("META-INF/rights.xml"))
        throw MergeError(ErrorCode::DrmProtected, path_, "META-INF/rights.xml",
                         "a rights file is present");
    zip_t* z = archive_->Handle();
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw MergeError(ErrorCode::DrmProtected, path_, st.name ? st.name : "",
                             "the entry is encrypted inside the ZIP archive");
    }
}

void InputBook::ReadEncryption() {
    const auto xml = archive_->Read("META-INF/encryption.xml", 4u << 20);
    if (!xml) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml->data(), xml->size()))
        throw MergeError(ErrorCode::DrmProtected, path_, "META-INF/encryption.xml",
                         "the encryption list cannot be read");
    for (pugi::xpath_node found : doc.select_nodes("//*[local-name()='EncryptedData']")) {
        const pugi::xml_node data = found.node();
        std::string algorithm, uri;
        for (pugi::xml_node c : data.children()) {
            if (LocalName(c) == "EncryptionMethod") algorithm = c.attribute("Algorithm").value();
            if (LocalName(c) == "CipherData")
                for (pugi::xml_node r : c.children())
                    if (LocalName(r) == "CipherReference") uri = r.attribute("URI").value();
        }
        // Paths in encryption.xml are relative to the container's root.
        const auto link = ResolveHref("", uri);
        const std::string target = link ? link->path : uri;
        ObfuscationAlgorithm kind;
        if (algorithm == kIdpfObfuscationUri)
            kind = ObfuscationAlgorithm::Idpf;
        else if (algorithm == kAdobeObfuscationUri)
            kind = ObfuscationAlgorithm::Adobe;
        else
            throw MergeError(
                ErrorCode::DrmProtected, path_, target,
                "encrypted with " +
                    (algorithm.empty() ? std::string("an unnamed method") : algorithm));
        if (!keys_.count(kind)) {
            const FontObfuscation key = FontObfuscation::ForBook(kind, package_.uniqueIdentifier);
            if (!key.Valid())
                throw MergeError(ErrorCode::DrmProtected, path_, target,
                                 "the font key cannot be derived from the identifier \"" +
                                     package_.uniqueIdentifier + "\"");
            keys_.emplace(kind, key);
        }
        obfuscated_[target] = kind;
    }
}

const FontObfuscation* InputBook::ObfuscationOf(const std::string& entry) const {
    const auto it = obfuscated_.find(entry);
    if (it == obfuscated_.end()) return nullptr;
    return &keys_.at(it->second);
}

void InputBook::DropMissingItems(Warnings& warnings) {
    std::vector<ManifestItem> kept;
    std::set<std::string> ids;
    for (auto& item : package_.manifest) {
        if (!item.link.external && !entries_.count(item.link.path)) {
            warnings.emplace_back(ErrorCode::MissingResource, path_, item.link.path,
                                  "manifest item \"" + item.id + "\"");
            continue;
        }
        if (!ids.insert(item.id).second) continue;  // duplicate ids: the first one wins
        kept.push_back(std::move(item));
    }
    package_.manifest = std::move(kept);
    for (auto& item : package_.manifest) {
        if (!item.fallback.empty() && !ids.count(item.fallback)) item.fallback.clear();
        if (!item.mediaOverlay.empty() && !ids.count(item.mediaOverlay)) item.mediaOverlay.clear();
    }
    std::vector<SpineItem> spine;
    for (auto& s : package_.spine)
        if (ids.count(s.idref)) spine.push_back(std::move(s));
    package_.spine = std::move(spine);
    if (package_.spine.empty())
        throw MergeError(ErrorCode::BadPackageDocument, path_, package_.entry,
                         "none of the documents its spine lists is in the book");
    if (!package_.coverItemId.empty() && !ids.count(package_.coverItemId))
        package_.coverItemId.clear();
}

void InputBook::ReadNavigation(Warnings& warnings) {
    const ManifestItem* nav = nullptr;
    const ManifestItem* ncx = package_.Item(package_.spineToc);
    for (const auto& item : package_.manifest) {
        if (package_.majorVersion >= 3 && HasWord(item.properties, "nav") && !nav) nav = &item;
        if (!ncx && item.mediaType == "application/x-dtbncx+xml") ncx = &item;
    }
    auto load = [&](const ManifestItem* item, bool isNav) -> bool {
        if (!item || item->link.external) return false;
        const auto xml = archive_->Read(item->link.path, kMaxXmlBytes);
        std::optional<BookNavigation> parsed;
        if (xml)
            parsed = isNav ? ParseNavigationDocument(*xml, item->link.path)
                           : ParseNcx(*xml, item->link.path);
        if (!parsed) {
            warnings.emplace_back(ErrorCode::BrokenLink, path_, item->link.path,
                                  "its table of contents cannot be parsed");
            return false;
        }
        navigation_ = std::move(*parsed);
        return true;
    };
    if (!load(nav, true)) load(ncx, false);
    // A link without text is an error in a navigation document, and a reader
    // shows an empty line for it.
    std::map<std::string, std::string> names;  // by document, each read once
    NameBlankEntries(navigation_.toc, names);
    NameBlankEntries(navigation_.landmarks, names);
    NameBlankEntries(navigation_.pageList, names);
}

// An entry whose label is blank (an NCX's `<text>&nbsp;</text>`) takes its
// document's first heading, else its title, else the book's title.
void InputBook::NameBlankEntries(std::vector<TocEntry>& entries,
                                 std::map<std::string, std::string>& names, int depth) const {
    // Reading a document for its heading costs at most this much of it.
    constexpr std::uint64_t kMaxNamingDocument = 4u << 20;
    for (auto& e : entries) {
        if (depth < 64) NameBlankEntries(e.children, names, depth + 1);
        if (!IsBlank(e.label) || !e.link || e.link->external) continue;
        auto [it, added] = names.try_emplace(e.link->path);
        if (added && entries_.count(e.link->path)) {
            try {
                if (const auto xhtml = archive_->Read(e.link->path, kMaxNamingDocument))
                    it->second = DocumentHeading(*xhtml);
            } catch (const MergeError&) {
                // Too large or damaged: the book's title names it, and the
                // copy of the document reports the damage.
            }
        }
        e.label = it->second.empty() ? package_.title : it->second;
    }
}

}  // namespace epubmerge
