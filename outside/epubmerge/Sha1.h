#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace epubmerge {

// Gives back the SHA-1 digest of the bytes. Font obfuscation keys are the only
// use, so a small one-shot function suffices.
std::array<std::uint8_t, 20> Sha1(std::string_view bytes);

}  // namespace epubmerge
