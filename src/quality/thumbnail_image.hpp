#pragma once

// The image half of a thumbnail: decode, scale to fit a square box (reduced
// or enlarged so that one side equals the box), turn upright by the photo's
// EXIF orientation, encode as JPEG at quality 82.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quality/image.hpp"
#include "rawscan/orientation.hpp"

namespace corvanta {

inline constexpr std::uint32_t small_thumbnail_box = 480;
inline constexpr std::uint32_t large_thumbnail_box = 1600;

// JPEG bytes of the thumbnail of an encoded image (JPEG or PNG, told by the
// content). The thumbnail stands upright: a JPEG is turned by its own EXIF
// orientation, and an image that records none by `fallback` (the orientation
// of the RAW file a preview came from). The box is fitted by the upright
// image, so a portrait photo gets a portrait thumbnail. The failure text is
// the decoder's or the encoder's description.
std::expected<std::vector<std::uint8_t>, std::string> render_thumbnail(
    std::span<const std::uint8_t> image_bytes, std::uint32_t box, std::optional<Orientation> fallback = std::nullopt);

// The image turned and mirrored as `orientation` says, so that it stands
// upright; orientations 5 to 8 swap width and height.
RgbImage turn_upright(const RgbImage& image, Orientation orientation);

}  // namespace corvanta
