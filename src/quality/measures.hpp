#pragma once

// The three quality measures of a photo: sharpness (variance of the
// Laplacian of the luma plane), mean luma and the share of blown highlights,
// computed on the image reduced to fit 256 by 256 pixels.

#include <cstdint>
#include <optional>
#include <span>

#include "quality/image.hpp"

namespace corvanta {

struct QualityMetrics {
  float sharpness = 0.0f;
  float mean_luma = 0.0f;
  float highlight_clip = 0.0f;
  friend bool operator==(const QualityMetrics&, const QualityMetrics&) = default;
};

// Side of the square box an image is reduced to fit before measuring.
inline constexpr std::uint32_t measure_box = 256;
// Luma at or above which a pixel counts as blown.
inline constexpr float highlight_luma = 245.0f;

// The measuring size: images wider or taller than 256 fit within 256 by 256,
// smaller ones stay as they are.
ImageSize measure_size(ImageSize source);

// The measures of an RGB image exactly as it is (no reduction).
QualityMetrics measure_rgb(const RgbImage& image);

// Decodes (JPEG or PNG, full resolution), reduces to the measuring size and
// measures; none when the bytes cannot be decoded.
std::optional<QualityMetrics> image_quality(std::span<const std::uint8_t> bytes);

// The same on `head` followed by everything `rest` reads.
std::optional<QualityMetrics> image_quality(std::span<const std::uint8_t> head, ByteSource& rest);

}  // namespace corvanta
