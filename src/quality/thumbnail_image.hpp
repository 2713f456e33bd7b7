#pragma once

// The image half of a thumbnail: decode, scale to fit a square box (reduced
// or enlarged so that one side equals the box), encode as JPEG at quality 82.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvanta {

inline constexpr std::uint32_t small_thumbnail_box = 480;
inline constexpr std::uint32_t large_thumbnail_box = 1600;

// JPEG bytes of the thumbnail of an encoded image (JPEG or PNG, told by the
// content). The failure text is the decoder's or the encoder's description.
std::expected<std::vector<std::uint8_t>, std::string> render_thumbnail(std::span<const std::uint8_t> image_bytes,
                                                                      std::uint32_t box);

}  // namespace corvanta
