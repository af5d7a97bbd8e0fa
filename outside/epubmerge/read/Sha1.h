#pragma once

#include <nettle/sha1.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace epubmerge {

// Gives back the SHA-1 digest of the bytes (font obfuscation keys are the only
// use). Nettle, GnuTLS's crypto library, does the hashing: it is small, needs
// no initialisation and keeps no global state, which matters in a plug-in
// loaded into other programs; libcrypto would read its configuration file
// and set up providers on first use inside whatever program loaded us.
inline std::array<std::uint8_t, SHA1_DIGEST_SIZE> Sha1(std::string_view bytes) {
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest;
    sha1_digest(&context, digest.size(), digest.data());
    return digest;
}

}  // namespace epubmerge
