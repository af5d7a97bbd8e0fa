/*
 * Opens an EPUB read-only as a zip archive and returns the raw bytes of its content documents in
 * reading order. The first rootfile in META-INF/container.xml gives the package document's path.
 * The package's manifest maps item ids to hrefs, and each spine itemref is resolved through that
 * map, percent-decoded and taken relative to the package's folder. ReadEntry pulls one whole entry
 * into a byte array. Any failed step gives an empty vector, including a spine that names an id the
 * manifest lacks.
 */
#include "EpubSpine.h"

#include <zip.h>

#include <QUrl>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

namespace epub_spine {
namespace {

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which fits an archive opened
    // read-only.
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Sizes the buffer from the entry's stat and reads it in one call. The result is true only when
// exactly that many bytes came back, so a short read also counts as failure. A missing entry fails
// at zip_stat, before anything is opened.
bool ReadEntry(zip_t* z, const std::string& name, QByteArray* out) {
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) != 0) return false;
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (!f) return false;
    out->resize(static_cast<qsizetype>(st.size));
    const zip_int64_t n = zip_fread(f, out->data(), st.size);
    // Closed before the count is checked, so the handle is released on success and on a short read
    // alike.
    zip_fclose(f);
    return n == static_cast<zip_int64_t>(st.size);
}

}  // namespace

std::vector<QByteArray> SpineDocuments(const QString& epubPath) {
    // The libzip error code lands here but is never looked at; only a null archive marks failure.
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> z(
        zip_open(epubPath.toUtf8().constData(), ZIP_RDONLY, &error));
    if (!z) return {};
    QByteArray container;
    if (!ReadEntry(z.get(), "META-INF/container.xml", &container)) return {};
    pugi::xml_document c;
    if (!c.load_buffer(container.constData(), static_cast<size_t>(container.size()))) return {};
    // local-name() matches elements whatever their namespace prefix. A missing rootfile or
    // full-path attribute yields an empty string, which is caught below.
    const std::string opfPath =
        c.select_node("//*[local-name()='rootfile']").node().attribute("full-path").value();
    if (opfPath.empty()) return {};
    QByteArray opfBytes;
    if (!ReadEntry(z.get(), opfPath, &opfBytes)) return {};
    pugi::xml_document opf;
    if (!opf.load_buffer(opfBytes.constData(), static_cast<size_t>(opfBytes.size()))) return {};

    // The package's folder with its trailing slash, because hrefs are relative to the package
    // document. For example, OEBPS/content.opf gives OEBPS/, and a package at the archive root
    // gives an empty base.
    const std::string base = opfPath.find('/') == std::string::npos
                                 ? std::string()
                                 : opfPath.substr(0, opfPath.rfind('/') + 1);
    // A duplicate id keeps the href of the last such item, since later assignments overwrite
    // earlier ones.
    std::map<std::string, std::string> hrefs;
    for (const auto& item : opf.select_nodes("//*[local-name()='manifest']/*[local-name()='item']"))
        hrefs[item.node().attribute("id").value()] = item.node().attribute("href").value();

    std::vector<QByteArray> documents;
    for (const auto& ref :
         opf.select_nodes("//*[local-name()='spine']/*[local-name()='itemref']")) {
        const auto it = hrefs.find(ref.node().attribute("idref").value());
        // A dangling idref throws away everything read so far rather than returning part of the
        // spine.
        if (it == hrefs.end()) return {};
        // Hrefs are URL-encoded, so a%20b.xhtml names the entry "a b.xhtml". The decoded name is
        // appended to base as it stands, without resolving "..".
        const QString decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(it->second));
        QByteArray bytes;
        if (!ReadEntry(z.get(), base + decoded.toStdString(), &bytes)) return {};
        documents.push_back(bytes);
    }
    return documents;
}

}  // namespace epub_spine
