/*
 * Exercises render_thumbnail: output sizes for the small and large boxes, upright turning for all
 * eight EXIF orientations, and a fallback orientation for images without a valid tag. It also
 * covers the turn_upright helper on one-pixel images, transparent PNG input and failure text. Each
 * thumbnail is decoded again with decode_image so its size and sample pixels can be checked.
 * Sources are flat colours or a photo with coloured marks in two corners, built by the testing
 * helpers.
 */
#include "quality/thumbnail_image.hpp"

#include <gtest/gtest.h>

#include "quality/fixtures.hpp"
#include "quality/image.hpp"
#include "quality/measures.hpp"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::Rgb;

std::span<const std::uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }

TEST(RenderThumbnail, SizesFitTheBoxWithOneSideEqualToIt) {
  struct Case {
    const char* name;
    Bytes source;
    std::uint32_t box;
    ImageSize want;
  };
  testing::JpegSpec big;
  big.width = 6000;
  big.height = 4000;
  big.pixel = testing::solid(90, 120, 150);
  const Bytes big_jpeg = testing::make_jpeg(big);
  testing::JpegSpec progressive_cmyk;
  progressive_cmyk.width = 1000;
  progressive_cmyk.height = 700;
  progressive_cmyk.progressive = true;
  // A progressive CMYK JPEG with an Adobe marker must still come out near the flat RGB colour.
  progressive_cmyk.cmyk_adobe = true;
  progressive_cmyk.pixel = testing::solid(90, 120, 150);
  // The longer side becomes the box and the other is rounded. 4000 · 1600 / 6000 ≈ 1066.7 gives
  // 1067, 10 · 480 / 5000 = 0.96 gives 1, and the exact half from 704x11 (7.5) gives 7. Smaller
  // sources are enlarged.
  const std::vector<Case> cases = {
      {"6000x4000 small", big_jpeg, small_thumbnail_box, {480, 320}},
      {"6000x4000 large", big_jpeg, large_thumbnail_box, {1600, 1067}},
      {"300x200 enlarged", testing::make_rgb_png(300, 200, testing::solid(90, 120, 150)), 480, {480, 320}},
      {"5000x10", testing::make_rgb_png(5000, 10, testing::solid(90, 120, 150)), 480, {480, 1}},
      {"704x11", testing::make_rgb_png(704, 11, testing::solid(90, 120, 150)), 480, {480, 7}},
      {"progressive cmyk", testing::make_jpeg(progressive_cmyk), 480, {480, 336}},
  };
  for (const Case& c : cases) {
    const auto thumb = render_thumbnail(view(c.source), c.box);
    ASSERT_TRUE(thumb) << c.name << ": " << thumb.error();
    // Every thumbnail is JPEG, whatever the source format.
    EXPECT_EQ(sniff_image_format(*thumb), ImageFormat::jpeg) << c.name;
    const auto img = decode_image(*thumb);
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ((ImageSize{img->width, img->height}), c.want) << c.name;
    // A flat colour stays that colour through scaling and both codecs.
    const std::uint8_t* p = &img->pixels[(img->pixels.size() / 6) * 3];
    EXPECT_NEAR(p[0], 90, 6) << c.name;
    EXPECT_NEAR(p[1], 120, 6) << c.name;
    EXPECT_NEAR(p[2], 150, 6) << c.name;
  }
}

// A 600x400 photo as stored: a red mark in its top-left corner, a green one
// in its top-right corner, grey elsewhere. Two marks tell every turn and
// mirror apart.
testing::PixelFn marked_corners() {
  // In 600 by 400 each mark is 120 by 80. At 480 by 320 it shrinks to 96 by 64, still wide enough
  // for mark_at's 15-pixel inset.
  return [](std::uint32_t x, std::uint32_t y) {
    if (y < 80 && x < 120) return Rgb{220, 30, 30};
    if (y < 80 && x >= 480) return Rgb{30, 200, 30};
    return Rgb{128, 128, 128};
  };
}

enum Corner { top_left, top_right, bottom_left, bottom_right };

// The mark colour ('r', 'g' or '-') near a corner of a decoded thumbnail.
char mark_at(const RgbImage& img, Corner corner) {
  // Sampling 15 pixels in from each edge stays inside a mark after any turn at thumbnail size.
  const std::uint32_t x = (corner == top_left || corner == bottom_left) ? 15 : img.width - 16;
  const std::uint32_t y = (corner == top_left || corner == top_right) ? 15 : img.height - 16;
  const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3];
  // Loose thresholds leave room for JPEG error around the mark colours.
  if (p[0] > 180 && p[1] < 80) return 'r';
  if (p[1] > 160 && p[0] < 80) return 'g';
  return '-';
}

Bytes marked_jpeg(std::optional<std::uint32_t> orientation, bool big_endian = false) {
  testing::JpegSpec spec;
  spec.width = 600;
  spec.height = 400;
  spec.pixel = marked_corners();
  // The EXIF block goes in as an APP1 payload; with no orientation given, the JPEG has no APP1.
  if (orientation) spec.app1 = {testing::exif_orientation_payload(*orientation, big_endian)};
  return testing::make_jpeg(spec);
}

TEST(RenderThumbnail, StandsUprightForEveryExifOrientation) {
  struct Case {
    std::uint32_t orientation;
    ImageSize size;
    Corner red;
    Corner green;
  };
  // Orientations 5 to 8 swap the axes, so 480 by 320 becomes 320 by 480. The red and green corners
  // together pin down the turn or mirror of each case.
  const Case cases[] = {
      {1, {480, 320}, top_left, top_right},     {2, {480, 320}, top_right, top_left},
      {3, {480, 320}, bottom_right, bottom_left}, {4, {480, 320}, bottom_left, bottom_right},
      {5, {320, 480}, top_left, bottom_left},   {6, {320, 480}, top_right, bottom_right},
      {7, {320, 480}, bottom_right, top_right}, {8, {320, 480}, bottom_left, top_left},
  };
  const auto plain_measures = image_quality(view(marked_jpeg(std::nullopt)));
  ASSERT_TRUE(plain_measures);
  for (const Case& c : cases) {
    // Both byte orders of the EXIF directory must give the same picture.
    for (bool big_endian : {false, true}) {
      const Bytes jpeg = marked_jpeg(c.orientation, big_endian);
      const auto thumb = render_thumbnail(view(jpeg), small_thumbnail_box);
      ASSERT_TRUE(thumb) << c.orientation;
      const auto img = decode_image(*thumb);
      ASSERT_TRUE(img);
      EXPECT_EQ((ImageSize{img->width, img->height}), c.size) << "orientation " << c.orientation;
      EXPECT_EQ(mark_at(*img, c.red), 'r') << "orientation " << c.orientation;
      EXPECT_EQ(mark_at(*img, c.green), 'g') << "orientation " << c.orientation;
      // Measures are taken from the pixels as stored, whatever the tag says.
      EXPECT_EQ(image_quality(view(jpeg)), plain_measures) << c.orientation;
    }
  }
}

TEST(RenderThumbnail, APreviewWithoutOrientationTakesTheFallback) {
  struct Case {
    const char* name;
    Bytes image;
    std::optional<Orientation> fallback;
    ImageSize want;
    Corner red;
  };
  // The image's own valid tag wins over the fallback, even tag 1. An absent or out-of-range tag
  // (9) lets the fallback apply, and a PNG takes the fallback too.
  const std::vector<Case> cases = {
      {"no tag, fallback 6", marked_jpeg(std::nullopt), 6, {320, 480}, top_right},
      {"no tag, no fallback", marked_jpeg(std::nullopt), std::nullopt, {480, 320}, top_left},
      {"own tag 1 wins over 6", marked_jpeg(1), 6, {480, 320}, top_left},
      {"own tag 8 wins over 6", marked_jpeg(8), 6, {320, 480}, bottom_left},
      {"invalid own tag 9, fallback 3", marked_jpeg(9), 3, {480, 320}, bottom_right},
      {"png, fallback 8", testing::make_rgb_png(600, 400, marked_corners()), 8, {320, 480}, bottom_left},
  };
  for (const Case& c : cases) {
    const auto thumb = render_thumbnail(view(c.image), small_thumbnail_box, c.fallback);
    ASSERT_TRUE(thumb) << c.name;
    const auto img = decode_image(*thumb);
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ((ImageSize{img->width, img->height}), c.want) << c.name;
    EXPECT_EQ(mark_at(*img, c.red), 'r') << c.name;
  }
}

TEST(TurnUpright, ASinglePixelRowAndColumnTurnWithoutLoss) {
  RgbImage row{3, 1, {1, 1, 1, 2, 2, 2, 3, 3, 3}};
  // Orientation 6 turns a 3 by 1 row into a 1 by 3 column and keeps the pixel order; 8 turns the
  // other way and reverses it.
  const RgbImage six = turn_upright(row, 6);
  EXPECT_EQ((ImageSize{six.width, six.height}), (ImageSize{1, 3}));
  EXPECT_EQ(six.pixels, row.pixels);  // left to right becomes top to bottom
  const RgbImage eight = turn_upright(row, 8);
  EXPECT_EQ(eight.pixels, (std::vector<std::uint8_t>{3, 3, 3, 2, 2, 2, 1, 1, 1}));
  // Values outside 1 to 8 leave the image untouched.
  EXPECT_EQ(turn_upright(row, 0).pixels, row.pixels);
  EXPECT_EQ(turn_upright(row, 9).pixels, row.pixels);
}

TEST(RenderThumbnail, TransparentPixelsShowTheirStoredColour) {
  testing::PngSpec spec;
  spec.width = 40;
  spec.height = 40;
  spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  // Every pixel is red with alpha 0. The thumbnail keeps the stored red rather than blending it
  // away.
  spec.sample = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{200, 30, 30, 0}; };
  const auto thumb = render_thumbnail(view(testing::make_png(spec)), 480);
  ASSERT_TRUE(thumb);
  const auto img = decode_image(*thumb);
  ASSERT_TRUE(img);
  EXPECT_NEAR(img->pixels[0], 200, 8);
  EXPECT_NEAR(img->pixels[1], 30, 8);
}

TEST(RenderThumbnail, UndecodableContentFailsWithTheDecodersText) {
  // A RIFF header with WEBP and a VP8 chunk start is enough for format detection, and the error
  // text names the format.
  const Bytes webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  const auto w = render_thumbnail(view(webp), 480);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "WebP images cannot be decoded here");
  Bytes cut = testing::make_jpeg(testing::JpegSpec{});
  // Half a JPEG must give an error, not a thumbnail.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(render_thumbnail(view(cut), 480));
}

}  // namespace
}  // namespace corvanta
