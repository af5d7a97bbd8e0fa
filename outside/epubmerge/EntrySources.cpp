#include "EntrySources.h"

#include "Epub2Upgrade.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace epubmerge {
namespace {

// The head of a content document is looked for within this many bytes; real
// EPUB 2 heads are a few hundred bytes.
constexpr std::size_t kHeadWindow = 64 * 1024;

struct StreamState {
    zip_t* input = nullptr;
    std::uint64_t index = 0;
    zip_stat_t inputStat{};
    zip_file_t* file = nullptr;
    zip_error_t error{};
    std::uint64_t inputPos = 0;  // bytes read from the input so far

    // Fonts.
    bool font = false;
    FontObfuscation from, to;

    // Documents: the upgraded head and the input bytes read past it.
    std::optional<std::string> pending;
    std::size_t pendingPos = 0;
    std::int64_t sizeDelta = 0;
    bool deltaKnown = false;

    ~StreamState() {
        if (file) zip_fclose(file);
        zip_error_fini(&error);
    }

    bool openInput() {
        if (file) zip_fclose(file);
        file = zip_fopen_index(input, index, 0);
        inputPos = 0;
        if (!file) {
            zip_error_set(&error, zip_error_code_zip(zip_get_error(input)), zip_error_code_system(zip_get_error(input)));
            return false;
        }
        return true;
    }

    // Reads up to n bytes of the input, never past its declared size, so the
    // size we report stays true even if the entry inflates further.
    zip_int64_t readInput(void* data, std::uint64_t n) {
        const std::uint64_t left = inputStat.size - inputPos;
        n = std::min(n, left);
        if (n == 0) return 0;
        const zip_int64_t got = zip_fread(file, data, n);
        if (got < 0) {
            zip_error_set(&error, zip_error_code_zip(zip_file_get_error(file)), 0);
            return -1;
        }
        inputPos += static_cast<std::uint64_t>(got);
        return got;
    }

    // Reads the head window and upgrades it; the result waits in `pending`.
    bool prepareHead() {
        std::string window(std::min<std::uint64_t>(kHeadWindow, inputStat.size), '\0');
        std::size_t filled = 0;
        while (filled < window.size()) {
            const zip_int64_t got = readInput(window.data() + filled, window.size() - filled);
            if (got < 0) return false;
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        window.resize(filled);
        const std::size_t head = headLength(window);
        UpgradedHead upgraded = upgradeEpub2Head(std::string_view(window).substr(0, head));
        sizeDelta = static_cast<std::int64_t>(upgraded.text.size()) - static_cast<std::int64_t>(head);
        deltaKnown = true;
        pending = std::move(upgraded.text);
        pending->append(window, head, std::string::npos);
        pendingPos = 0;
        return true;
    }
};

zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<StreamState*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            if (!s->openInput()) return -1;
            if (!s->font && !s->prepareHead()) return -1;
            return 0;
        case ZIP_SOURCE_READ: {
            if (s->font) {
                const std::uint64_t at = s->inputPos;
                const zip_int64_t got = s->readInput(data, len);
                if (got > 0) {
                    auto* bytes = static_cast<std::uint8_t*>(data);
                    s->from.apply(bytes, static_cast<std::size_t>(got), at);
                    s->to.apply(bytes, static_cast<std::size_t>(got), at);
                }
                return got;
            }
            if (s->pending && s->pendingPos < s->pending->size()) {
                const std::size_t n = std::min<std::size_t>(len, s->pending->size() - s->pendingPos);
                std::memcpy(data, s->pending->data() + s->pendingPos, n);
                s->pendingPos += n;
                if (s->pendingPos == s->pending->size()) s->pending.reset();
                return static_cast<zip_int64_t>(n);
            }
            return s->readInput(data, len);
        }
        case ZIP_SOURCE_CLOSE:
            if (s->file) zip_fclose(s->file);
            s->file = nullptr;
            s->pending.reset();
            return 0;
        case ZIP_SOURCE_STAT: {
            if (len < sizeof(zip_stat_t)) return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            std::int64_t delta = 0;
            if (!s->font) {
                // The size must be known up front, or libzip writes Zip64 headers
                // that some readers refuse; so the head is upgraded once here.
                if (!s->deltaKnown) {
                    if (!s->openInput() || !s->prepareHead()) return -1;
                    zip_fclose(s->file);
                    s->file = nullptr;
                    s->pending.reset();
                }
                delta = s->sizeDelta;
            }
            st->size = static_cast<zip_uint64_t>(static_cast<std::int64_t>(s->inputStat.size) + delta);
            st->mtime = s->inputStat.mtime;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_source_t* makeSource(zip_t* output, StreamState* state) {
    zip_error_init(&state->error);
    if (zip_stat_index(state->input, state->index, 0, &state->inputStat) != 0 ||
        !(state->inputStat.valid & ZIP_STAT_SIZE)) {
        delete state;
        return nullptr;
    }
    zip_source_t* source = zip_source_function(output, callback, state);
    if (!source) delete state;
    return source;
}

}  // namespace

zip_source_t* makeRekeyedFontSource(zip_t* output, zip_t* input, std::uint64_t index,
                                    const FontObfuscation& from, const FontObfuscation& to) {
    auto* state = new StreamState;
    state->input = input;
    state->index = index;
    state->font = true;
    state->from = from;
    state->to = to;
    return makeSource(output, state);
}

zip_source_t* makeUpgradedDocumentSource(zip_t* output, zip_t* input, std::uint64_t index) {
    auto* state = new StreamState;
    state->input = input;
    state->index = index;
    return makeSource(output, state);
}

}  // namespace epubmerge
