/*
 * Checks the image measures (Laplacian-variance sharpness, mean luma, fraction of
 * highlight-clipped pixels) in five ways: against a plain re-computation, against hand-worked
 * values, through the scaler path for large images, by JPEG closeness, and against recorded exact
 * bits. Each test builds synthetic pixels with the testing helpers, encodes them to PNG or JPEG,
 * runs image_quality on the bytes and compares. Exact tests compare floats with plain equality, so
 * reference must round the same way as the code under test. Thumbnails are checked only through a
 * 64-bit hash of their bytes.
 */
#include "quality/measures.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "quality/fixtures.hpp"
#include "quality/thumbnail_image.hpp"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::Rgb;

// Borrows the vector's storage without copying. Each call passes a temporary that lives until the
// end of the full expression, which covers the call that reads it.
std::span<const std::uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }

float luma_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The grouping is fixed: r and g are added first, then b, all in float. Results are compared
  // with exact equality, so another order could change the last bit.
  return (0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g)) + 0.114f * static_cast<float>(b);
}

// The measures written out once more from their definitions, on pixels
// given directly: 32-bit luma, 64-bit sums.
QualityMetrics reference(std::uint32_t w, std::uint32_t h, const testing::PixelFn& f) {
  // Luma is kept per pixel for the neighbour pass below, while the sum and the count of blown
  // pixels build up in the same loop.
  std::vector<float> l(static_cast<std::size_t>(w) * h);
  double sum = 0;
  std::size_t blown = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = f(x, y);
      const float v = luma_of(p.r, p.g, p.b);
      l[y * w + x] = v;
      sum += v;
      // The bool adds as 0 or 1, and the threshold is inclusive, so a luma of exactly 245.0
      // counts.
      blown += v >= 245.0f;
    }
  }
  QualityMetrics m;
  const std::size_t n = l.size();
  // The mean is taken in double and rounded to float once, but highlight_clip divides in float.
  m.mean_luma = static_cast<float>(sum / static_cast<double>(n));
  m.highlight_clip = static_cast<float>(blown) / static_cast<float>(n);
  // An image narrower or shorter than 3 has no interior pixel, so sharpness keeps the value
  // QualityMetrics starts with.
  if (w >= 3 && h >= 3) {
    double s = 0, sq = 0;
    for (std::uint32_t y = 1; y + 1 < h; ++y) {
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        // Five-point Laplacian: four times the centre minus its four direct neighbours, taken over
        // interior pixels only.
        const double k = 4.0 * l[y * w + x] - l[y * w + x - 1] - l[y * w + x + 1] - l[(y - 1) * w + x] -
                         l[(y + 1) * w + x];
        s += k;
        sq += k * k;
      }
    }
    // This is the interior count: 40 by 30 gives 38 · 28 = 1064. For 3 by 3 it is 1, and the
    // variance is k² − k² = 0.
    const double c = static_cast<double>((w - 2) * (h - 2));
    // Variance is the mean of squares minus the square of the mean. Rounding can push it just
    // below zero, hence the clamp.
    const double var = sq / c - (s / c) * (s / c);
    m.sharpness = var < 0 ? 0.0f : static_cast<float>(var);
  }
  return m;
}

// ASSERT_TRUE leaves only this helper, not the calling test, so a loop of cases goes on after a
// missing result.
void expect_same(const std::optional<QualityMetrics>& got, const QualityMetrics& want, const char* what) {
  ASSERT_TRUE(got) << what;
  EXPECT_EQ(got->sharpness, want.sharpness) << what;
  EXPECT_EQ(got->mean_luma, want.mean_luma) << what;
  EXPECT_EQ(got->highlight_clip, want.highlight_clip) << what;
}

TEST(ImageQuality, PngMeasuresAreExact) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    testing::PixelFn pixel;
  };
  // The cases are a flat image, all-clipped white, and images two pixels wide or tall, which have
  // no interior. They also include the smallest image with one interior pixel, and 256 by 256,
  // which measure_size keeps as it is, so no scaling enters.
  const Case cases[] = {
      {"uniform grey", 8, 8, testing::solid(128, 128, 128)},
      {"white", 5, 5, testing::solid(255, 255, 255)},
      {"two pixels wide", 2, 9, testing::pattern()},
      {"two rows", 9, 2, testing::pattern()},
      {"3 by 3", 3, 3, testing::noise(5)},
      {"pattern", 40, 30, testing::pattern()},
      {"noise at the box size", 256, 256, testing::noise(9)},
      {"around the highlight threshold",
       6, 4, [](std::uint32_t x, std::uint32_t) {
         // x runs 0 to 5, so the greys 243 to 248 straddle the 245 threshold.
         const std::uint8_t v = static_cast<std::uint8_t>(243 + x);
         return Rgb{v, v, v};
       }},
  };
  for (const Case& c : cases) {
    // Both sides use the same pixel function, so the PNG path must reproduce reference bit for
    // bit.
    expect_same(image_quality(view(testing::make_rgb_png(c.w, c.h, c.pixel))), reference(c.w, c.h, c.pixel), c.name);
  }
}

TEST(ImageQuality, KnownValues) {
  // Flat images have no sharpness; narrow ones none either.
  const auto grey = image_quality(view(testing::make_rgb_png(8, 8, testing::solid(128, 128, 128))));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->sharpness, 0.0f);
  EXPECT_EQ(grey->mean_luma, luma_of(128, 128, 128));
  EXPECT_EQ(grey->highlight_clip, 0.0f);
  const auto white = image_quality(view(testing::make_rgb_png(4, 4, testing::solid(255, 255, 255))));
  ASSERT_TRUE(white);
  EXPECT_EQ(white->highlight_clip, 1.0f);
  const auto narrow = image_quality(view(testing::make_rgb_png(2, 50, testing::noise(1))));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->sharpness, 0.0f);
  EXPECT_GT(narrow->mean_luma, 0.0f);

  // 4 by 3, one bright pixel at (1, 1): K is 4L there and -L beside it, so
  // the variance is 17L^2/2 - (3L/2)^2 = 6.25 L^2.
  const auto dot = image_quality(view(testing::make_rgb_png(4, 3, [](std::uint32_t x, std::uint32_t y) {
    return x == 1 && y == 1 ? Rgb{100, 100, 100} : Rgb{0, 0, 0};
  })));
  ASSERT_TRUE(dot);
  const double l = luma_of(100, 100, 100);
  EXPECT_FLOAT_EQ(dot->sharpness, static_cast<float>(6.25 * l * l));
  // One lit pixel among twelve gives a mean of L/12.
  EXPECT_FLOAT_EQ(dot->mean_luma, static_cast<float>(l / 12.0));

  // Grey 245 is on the inclusive side of the threshold only if its float
  // luma reaches 245.0; 246 always counts and 244 never.
  for (int v : {244, 245, 246}) {
    const auto q = image_quality(view(testing::make_rgb_png(
        2, 2, testing::solid(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)))));
    ASSERT_TRUE(q);
    const auto u = static_cast<std::uint8_t>(v);
    // The expectation goes through luma_of, so the check holds whichever side grey 245 falls on.
    EXPECT_EQ(q->highlight_clip, luma_of(u, u, u) >= 245.0f ? 1.0f : 0.0f) << v;
  }
  // These two pin the outcome directly, without going through luma_of.
  EXPECT_EQ(image_quality(view(testing::make_rgb_png(2, 2, testing::solid(246, 246, 246))))->highlight_clip, 1.0f);
  EXPECT_EQ(image_quality(view(testing::make_rgb_png(2, 2, testing::solid(244, 244, 244))))->highlight_clip, 0.0f);
}

TEST(ImageQuality, LargeImagesAreMeasuredAtTheReducedSize) {
  struct Case {
    ImageSize from, measured;
  };
  // The longer side becomes 256 and the other scales with it. 100 · 256 / 300 ≈ 85.3 gives 85, 256
  // · 256 / 257 ≈ 255.004 gives 255, and 2 · 256 / 600 ≈ 0.85 still gives 1. 256 by 256 stays
  // unchanged.
  const Case cases[] = {{{300, 100}, {256, 85}}, {{257, 256}, {256, 255}}, {{100, 400}, {64, 256}},
                        {{256, 256}, {256, 256}}, {{600, 2}, {256, 1}}};
  const auto pixel = testing::noise(4);
  for (const Case& c : cases) {
    EXPECT_EQ(measure_size(c.from), c.measured);
    // The reduced image, built by the scaler alone, measured as it is.
    RgbImage src{c.from.width, c.from.height, {}};
    for (std::uint32_t y = 0; y < c.from.height; ++y) {
      for (std::uint32_t x = 0; x < c.from.width; ++x) {
        const Rgb p = pixel(x, y);
        // Row-major, three bytes per pixel, the layout push_row reads.
        src.pixels.insert(src.pixels.end(), {p.r, p.g, p.b});
      }
    }
    AreaScaler scaler(c.from, c.measured);
    // Rows go in top to bottom, and size_t{y} widens the offset before the multiply.
    for (std::uint32_t y = 0; y < c.from.height; ++y) scaler.push_row(&src.pixels[std::size_t{y} * c.from.width * 3]);
    // image_quality must equal this bit for bit, so it has to scale with the same scaler and
    // measure the result with measure_rgb.
    const QualityMetrics want = measure_rgb(scaler.take());
    const auto got = image_quality(view(testing::make_rgb_png(c.from.width, c.from.height, pixel)));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << c.from.width << "x" << c.from.height;
  }
}

TEST(ImageQuality, JpegMeasuresAreCloseToThePixelsTheyCameFrom) {
  const auto smooth = [](std::uint32_t x, std::uint32_t y) {
    // Red rises by 3 per column and wraps at 256, green climbs every second row, and blue jumps to
    // 250 every seventh column. This gives edges and some bright pixels for the codec to blur.
    return Rgb{static_cast<std::uint8_t>((x * 3) & 0xFF), static_cast<std::uint8_t>(y / 2),
               static_cast<std::uint8_t>(x % 7 == 0 ? 250 : 90)};
  };
  testing::JpegSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.quality = 95;
  spec.pixel = smooth;
  const auto from_jpeg = image_quality(view(testing::make_jpeg(spec)));
  const auto from_png = image_quality(view(testing::make_rgb_png(640, 480, smooth)));
  ASSERT_TRUE(from_jpeg);
  ASSERT_TRUE(from_png);
  // JPEG loses detail, so only closeness is asked: 1.5 in mean luma, 0.02 in clipped fraction and
  // 15% in sharpness.
  EXPECT_NEAR(from_jpeg->mean_luma, from_png->mean_luma, 1.5);
  EXPECT_NEAR(from_jpeg->highlight_clip, from_png->highlight_clip, 0.02);
  EXPECT_NEAR(from_jpeg->sharpness, from_png->sharpness, from_png->sharpness * 0.15);
  // Three bytes that form no known image give no measures.
  EXPECT_FALSE(image_quality(view(Bytes{1, 2, 3})));
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  // 64-bit FNV-1a starts from the offset basis, then for each byte XORs it in and multiplies by
  // the prime, wrapping modulo 2^64.
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Values recorded from earlier builds: faster decoding and scaling must give
// the same bits, and the same thumbnail bytes.
TEST(ImageQuality, MeasuresAndThumbnailsKeepTheirExactValues) {
  testing::JpegSpec noisy;
  noisy.width = 1333;
  noisy.height = 1001;
  noisy.pixel = testing::noise(11);
  testing::JpegSpec progressive = noisy;
  progressive.width = 997;
  progressive.height = 1500;
  progressive.progressive = true;
  progressive.pixel = testing::pattern();
  // grey is copied from noisy, not from progressive, so it keeps noise(11) and baseline coding,
  // with a single grey channel added.
  testing::JpegSpec grey = noisy;
  grey.width = 260;
  grey.height = 257;
  grey.grey = true;
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t sharpness, mean_luma, highlight_clip;
    std::uint64_t small_thumbnail, large_thumbnail;
  };
  const Case cases[] = {
      {"noisy", testing::make_jpeg(noisy), 0x44b9c39e, 0x42ff0928, 0x00000000, 0xac424ca21018cc25ull,
       0x96a346ab1689b1bcull},
      {"progressive", testing::make_jpeg(progressive), 0x45212166, 0x42fedd74, 0x00000000, 0xcf84256ae9b195ffull,
       0x1c4612a5bfdc3d54ull},
      {"grey", testing::make_jpeg(grey), 0x46eb94a6, 0x43002d5f, 0x3a5a8faf, 0x6e0553510cc062a0ull,
       0xa22dc32c2863e2c4ull},
      {"png", testing::make_rgb_png(700, 300, testing::noise(12)), 0x458ef6a8, 0x42feac3b, 0x00000000,
       0x269a5e4f62962245ull, 0x0f8e55b678ab5327ull},
  };
  for (const Case& c : cases) {
    const auto q = image_quality(view(c.bytes));
    ASSERT_TRUE(q) << c.name;
    // Comparing bits rather than float values also tells apart values that compare equal, such as
    // 0 and −0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q->sharpness), c.sharpness) << c.name;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q->mean_luma), c.mean_luma) << c.name;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q->highlight_clip), c.highlight_clip) << c.name;
    // The same bytes go through both boxes, and each thumbnail is checked only by its hash.
    const auto small = render_thumbnail(view(c.bytes), small_thumbnail_box);
    const auto large = render_thumbnail(view(c.bytes), large_thumbnail_box);
    ASSERT_TRUE(small && large) << c.name;
    EXPECT_EQ(fnv1a(*small), c.small_thumbnail) << c.name;
    EXPECT_EQ(fnv1a(*large), c.large_thumbnail) << c.name;
  }
}

}  // namespace
}  // namespace corvanta
