#include "quality/thumbnail_image.hpp"

#include <gtest/gtest.h>

#include "quality/fixtures.hpp"
#include "quality/image.hpp"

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
  progressive_cmyk.cmyk_adobe = true;
  progressive_cmyk.pixel = testing::solid(90, 120, 150);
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

TEST(RenderThumbnail, TransparentPixelsShowTheirStoredColour) {
  testing::PngSpec spec;
  spec.width = 40;
  spec.height = 40;
  spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  spec.sample = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{200, 30, 30, 0}; };
  const auto thumb = render_thumbnail(view(testing::make_png(spec)), 480);
  ASSERT_TRUE(thumb);
  const auto img = decode_image(*thumb);
  ASSERT_TRUE(img);
  EXPECT_NEAR(img->pixels[0], 200, 8);
  EXPECT_NEAR(img->pixels[1], 30, 8);
}

TEST(RenderThumbnail, UndecodableContentFailsWithTheDecodersText) {
  const Bytes webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  const auto w = render_thumbnail(view(webp), 480);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "WebP images cannot be decoded here");
  Bytes cut = testing::make_jpeg(testing::JpegSpec{});
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(render_thumbnail(view(cut), 480));
}

}  // namespace
}  // namespace corvanta
