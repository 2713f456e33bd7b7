/*
 * Computes the quality measures of a photo. image_quality decodes the bytes through decode_scaled
 * and passes measuring_target, so the target size comes from the decoded size through
 * measure_size. measure_rgb then derives each pixel's luma, their mean, the share of pixels at or
 * above highlight_luma, and the variance of a four-neighbour Laplacian over the interior pixels.
 */
#include "quality/measures.hpp"

#include <vector>

namespace corvanta {

ImageSize measure_size(ImageSize source) {
  if (source.width > measure_box || source.height > measure_box) return fit_within(source, measure_box);
  return source;
}

QualityMetrics measure_rgb(const RgbImage& image) {
  QualityMetrics m;
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  const std::size_t n = w * h;
  // An empty image returns all-zero metrics, which also avoids dividing by zero below.
  if (n == 0) return m;
  std::vector<float> luma(n);
  double sum = 0.0;
  std::uint64_t blown = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float r = image.pixels[i * 3 + 0];
    const float g = image.pixels[i * 3 + 1];
    const float b = image.pixels[i * 3 + 2];
    const float l = (0.299f * r + 0.587f * g) + 0.114f * b;
    luma[i] = l;
    sum += static_cast<double>(l);
    if (l >= highlight_luma) ++blown;
  }
  m.mean_luma = static_cast<float>(sum / static_cast<double>(n));
  m.highlight_clip = static_cast<float>(blown) / static_cast<float>(n);
  // Images narrower or shorter than 3 pixels have no interior pixel, so their sharpness stays 0.
  if (w >= 3 && h >= 3) {
    double k_sum = 0.0;
    double k_sq = 0.0;
    for (std::size_t y = 1; y + 1 < h; ++y) {
      for (std::size_t x = 1; x + 1 < w; ++x) {
        const std::size_t i = y * w + x;
        // A flat area gives 0, and a lone pixel 10 above its four neighbours gives 40.
        const double k = 4.0 * static_cast<double>(luma[i]) - static_cast<double>(luma[i - 1]) -
                         static_cast<double>(luma[i + 1]) - static_cast<double>(luma[i - w]) -
                         static_cast<double>(luma[i + w]);
        k_sum += k;
        k_sq += k * k;
      }
    }
    // A 256 by 256 image has 254 * 254 = 64516 interior pixels.
    const double count = static_cast<double>((w - 2) * (h - 2));
    const double mean = k_sum / count;
    // Variance is taken as E[k²] minus mean², which rounding can push slightly below zero; the
    // next line clamps it to 0.
    const double variance = k_sq / count - mean * mean;
    m.sharpness = variance < 0.0 ? 0.0f : static_cast<float>(variance);
  }
  return m;
}

namespace {

// The first size is ignored, so the target depends only on the decoded size.
ImageSize measuring_target(ImageSize, ImageSize decoded) { return measure_size(decoded); }

}  // namespace

std::optional<QualityMetrics> image_quality(std::span<const std::uint8_t> bytes) {
  auto image = decode_scaled(bytes, measuring_target);
  if (!image) return std::nullopt;
  return measure_rgb(*image);
}

std::optional<QualityMetrics> image_quality(std::span<const std::uint8_t> head, ByteSource& rest) {
  auto image = decode_scaled(head, rest, measuring_target);
  if (!image) return std::nullopt;
  return measure_rgb(*image);
}

}  // namespace corvanta
