#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// Strict decoding: only the standard alphabet, the length a multiple of four,
// padding present and canonical (the unused bits of the last symbol are zero),
// no white space or line breaks. Anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace corvanta
