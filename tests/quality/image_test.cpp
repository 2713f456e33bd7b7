/*
 * Tests the image code in several areas. It checks how fit_within rounds, compares AreaScaler byte
 * for byte with an exact rational area average, and decodes PNG and JPEG variants to 8-bit RGB. It
 * also checks refusals of oversized headers and damaged data, decoding from a head buffer plus a
 * ByteSource read in small pieces, the calls a RowSink receives, and an encode/decode round trip.
 * Helpers build RgbImages from pixel functions and drive AreaScaler one source row at a time.
 */
#include "quality/image.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quality/fixtures.hpp"
#include "quality/measures.hpp"
#include "quality/thumbnail_image.hpp"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::JpegSpec;
using testing::make_jpeg;
using testing::make_png;
using testing::PngSpec;
using testing::Rgb;

// Views the vector's bytes as a span without copying them; the span is valid only while the vector
// lives and is not resized.
std::span<const std::uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }

// Pixels are row-major and interleaved R, G, B, so pixel (x, y) starts at byte (y * w + x) * 3.
RgbImage image_of(std::uint32_t w, std::uint32_t h, const testing::PixelFn& f) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = f(x, y);
      std::uint8_t* q = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      q[0] = p.r;
      q[1] = p.g;
      q[2] = p.b;
    }
  }
  return img;
}

// Pushes the source rows top to bottom, one call per row, and expects the scaler to report
// completion only after the last row.
RgbImage scale(const RgbImage& src, ImageSize to) {
  AreaScaler s({src.width, src.height}, to);
  for (std::uint32_t y = 0; y < src.height; ++y) s.push_row(&src.pixels[static_cast<std::size_t>(y) * src.width * 3]);
  EXPECT_TRUE(s.complete());
  return s.take();
}

// Area average computed the slow way: the covered area of every source pixel
// under every output pixel, as exact rationals over a common denominator.
RgbImage reference_scale(const RgbImage& src, ImageSize to) {
  RgbImage out{to.width, to.height, std::vector<std::uint8_t>(static_cast<std::size_t>(to.width) * to.height * 3)};
  // Length of the intersection of the half-open ranges [a0, a1) and [b0, b1), or 0 when they do
  // not meet.
  const auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) -> std::uint64_t {
    const std::uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
    return hi > lo ? hi - lo : 0;
  };
  for (std::uint32_t oy = 0; oy < to.height; ++oy) {
    for (std::uint32_t ox = 0; ox < to.width; ++ox) {
      for (int c = 0; c < 3; ++c) {
        std::uint64_t sum = 0, area = 0;
        for (std::uint32_t sy = 0; sy < src.height; ++sy) {
          // Source row sy is placed on [sy * to.height, (sy + 1) * to.height) and output row oy on
          // [oy * src.height, (oy + 1) * src.height), so both grids share the unit 1 / (src * to).
          // For 3 -> 2, source pixel 1 spans [2, 4) and output pixel 0 spans [0, 3), which gives
          // an overlap of 1.
          const std::uint64_t wy =
              overlap(std::uint64_t{sy} * to.height, std::uint64_t{sy + 1} * to.height, std::uint64_t{oy} * src.height,
                      std::uint64_t{oy + 1} * src.height);
          // Source rows outside this output row add nothing, and skipping them avoids the inner
          // loop.
          if (wy == 0) continue;
          for (std::uint32_t sx = 0; sx < src.width; ++sx) {
            const std::uint64_t wx =
                overlap(std::uint64_t{sx} * to.width, std::uint64_t{sx + 1} * to.width, std::uint64_t{ox} * src.width,
                        std::uint64_t{ox + 1} * src.width);
            // The products are 64-bit because weight times weight times 255 can pass 32 bits for
            // large sides.
            sum += wx * wy * src.pixels[(static_cast<std::size_t>(sy) * src.width + sx) * 3 + c];
            area += wx * wy;
          }
        }
        // Adding half the area before dividing rounds to nearest with halves up. The output is
        // never empty, so area is never 0.
        out.pixels[(static_cast<std::size_t>(oy) * to.width + ox) * 3 + c] =
            static_cast<std::uint8_t>((sum + area / 2) / area);
      }
    }
  }
  return out;
}

// The long side becomes the box and the short side is scaled to match. For example, 100 * 256 /
// 300 = 85.3 gives 85, 4000 * 1600 / 6000 = 1066.7 gives 1067, and 10 * 480 / 5000 = 0.96 is
// raised to 1. Images smaller than the box, such as 1 by 1, are enlarged.
TEST(FitWithin, SidesAreRoundedHalfAwayAndAtLeastOne) {
  struct Case {
    ImageSize from;
    std::uint32_t box;
    ImageSize want;
  };
  const Case cases[] = {
      {{4000, 3000}, 256, {256, 192}}, {{300, 100}, 256, {256, 85}},   {{6000, 4000}, 480, {480, 320}},
      {{6000, 4000}, 1600, {1600, 1067}}, {{300, 200}, 480, {480, 320}}, {{5000, 10}, 480, {480, 1}},
      {{704, 11}, 480, {480, 7}},       {{10, 5000}, 480, {1, 480}},   {{1, 1}, 480, {480, 480}},
      {{480, 480}, 480, {480, 480}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.from, c.box), c.want) << c.from.width << "x" << c.from.height << " in " << c.box;
  }
}

TEST(AreaScaler, MatchesTheExactAreaAverage) {
  const auto noisy = testing::noise(3);
  struct Case {
    ImageSize from, to;
  };
  // Covers shrinking, enlarging (2 -> 3, 5x3 -> 13x8, 1x1 -> 5x3), an unchanged size, ratios that
  // are not whole numbers, and very tall or very wide sources.
  const Case cases[] = {{{4, 4}, {2, 2}},   {{3, 1}, {2, 1}},   {{2, 1}, {3, 1}},  {{37, 23}, {11, 7}},
                        {{23, 37}, {9, 14}}, {{5, 3}, {13, 8}},  {{1, 1}, {5, 3}},  {{100, 3}, {7, 1}},
                        {{9, 9}, {9, 9}},   {{64, 48}, {63, 47}}, {{3, 1000}, {2, 1}}, {{5, 600}, {3, 2}},
                        {{301, 203}, {17, 11}}, {{40, 3}, {7, 10}}, {{3, 40}, {10, 7}}};
  for (const Case& c : cases) {
    const RgbImage src = image_of(c.from.width, c.from.height, noisy);
    const RgbImage got = scale(src, c.to);
    const RgbImage want = reference_scale(src, c.to);
    EXPECT_EQ(got.width, c.to.width);
    EXPECT_EQ(got.height, c.to.height);
    // Exact equality, so a single rounding difference in any byte fails the case.
    EXPECT_EQ(got.pixels, want.pixels) << c.from.width << "x" << c.from.height << " -> " << c.to.width << "x"
                                       << c.to.height;
  }
  // Worked by hand: 3 -> 2 takes (2a + b) / 3 and (b + 2c) / 3.
  const RgbImage row = image_of(3, 1, [](std::uint32_t x, std::uint32_t) {
    const std::uint8_t v[3] = {0, 30, 90};
    return Rgb{v[x], v[x], v[x]};
  });
  const RgbImage two = scale(row, {2, 1});
  // 2 * 0 + 30 = 30, and 30 / 3 = 10. Then 30 + 2 * 90 = 210, and 210 / 3 = 70.
  EXPECT_EQ(two.pixels[0], 10);
  EXPECT_EQ(two.pixels[3], 70);
}

TEST(AreaScaler, SumsOfVeryTallImagesDoNotOverflow) {
  // 255 times this height no longer fits 32 bits.
  const ImageSize from{1, 16'843'010};
  AreaScaler s(from, {1, 3});
  const std::uint8_t bright[3] = {255, 254, 200};
  // Every row is the same, so a correct average returns the input colour exactly. Each output row
  // averages about 5.6 million source rows, and any wrap of a 32-bit sum would show as a different
  // value.
  for (std::uint32_t y = 0; y < from.height; ++y) s.push_row(bright);
  ASSERT_TRUE(s.complete());
  const RgbImage got = s.take();
  for (std::size_t i = 0; i < got.pixels.size(); i += 3) {
    EXPECT_EQ((std::vector<int>{got.pixels[i], got.pixels[i + 1], got.pixels[i + 2]}), (std::vector<int>{255, 254, 200}))
        << "row " << i / 3;
  }
}

TEST(Decode, PngVariantsBecomeEightBitRgb) {
  struct Case {
    const char* name;
    PngSpec spec;
    Rgb want_at_1_0;
  };
  // Only pixel x = 1 holds v; its neighbours are 0, so the pixel read at (1, 0) cannot come from a
  // neighbour by mistake.
  const auto gray = [](int depth, std::uint16_t v) {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.color_type = PNG_COLOR_TYPE_GRAY;
    s.bit_depth = depth;
    s.sample = [v](std::uint32_t x, std::uint32_t) { return std::vector<std::uint16_t>{x == 1 ? v : std::uint16_t{0}}; };
    return s;
  };
  std::vector<Case> cases;
  // Samples are widened to 8 bits by scaling to 255: 1-bit 1 gives 255, 2-bit 1 gives 255 / 3 =
  // 85, 4-bit 3 gives 3 * 255 / 15 = 51, and 16-bit 257 * 200 gives 200.
  cases.push_back({"grey 1-bit", gray(1, 1), {255, 255, 255}});
  cases.push_back({"grey 2-bit", gray(2, 1), {85, 85, 85}});
  cases.push_back({"grey 4-bit", gray(4, 3), {51, 51, 51}});
  cases.push_back({"grey 8-bit", gray(8, 77), {77, 77, 77}});
  cases.push_back({"grey 16-bit", gray(16, 257 * 200), {200, 200, 200}});
  // 32768 / 257 is about 127.5, and the expected value is 128.
  cases.push_back({"grey 16-bit rounds", gray(16, 32768), {128, 128, 128}});
  {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    // Alpha is 0, yet the expected colour is the stored grey, so alpha is dropped and not blended
    // with a background.
    s.sample = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{90, 0}; };
    cases.push_back({"grey+alpha", s, {90, 90, 90}});
  }
  {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.bit_depth = 16;
    s.sample = [](std::uint32_t, std::uint32_t) {
      // 65535 gives 255 and 2570 gives 10.
      return std::vector<std::uint16_t>{65535, 257 * 10, 0};
    };
    cases.push_back({"rgb 16-bit", s, {255, 10, 0}});
  }
  {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    s.sample = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{10, 20, 30, 0}; };
    cases.push_back({"transparent pixels keep their stored colour", s, {10, 20, 30}});
  }
  {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    s.bit_depth = 16;
    s.sample = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{257 * 40, 257 * 50, 257 * 60, 7}; };
    cases.push_back({"rgba 16-bit", s, {40, 50, 60}});
  }
  // The same palette is tested with and without tRNS; index 1 is fully transparent in the second
  // case and must still give its palette colour.
  for (bool trns : {false, true}) {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.color_type = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{1, 2, 3}, {200, 100, 50}};
    if (trns) s.palette_alpha = {255, 0};
    s.sample = [](std::uint32_t x, std::uint32_t) { return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x == 1)}; };
    cases.push_back({trns ? "palette with tRNS" : "palette", s, {200, 100, 50}});
  }
  {
    PngSpec s;
    s.width = 13;
    s.height = 11;
    s.interlaced = true;
    s.sample = [](std::uint32_t x, std::uint32_t y) {
      return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x * 10), static_cast<std::uint16_t>(y * 10),
                                        static_cast<std::uint16_t>(x + y)};
    };
    cases.push_back({"interlaced", s, {10, 0, 1}});
  }
  for (const Case& c : cases) {
    const Bytes png = make_png(c.spec);
    const auto img = decode_image(view(png));
    ASSERT_TRUE(img) << c.name << ": " << img.error();
    ASSERT_EQ(img->width, c.spec.width) << c.name;
    ASSERT_EQ(img->height, c.spec.height) << c.name;
    // Byte 3 is the first channel of pixel (1, 0), the second pixel of the first row.
    const std::uint8_t* p = &img->pixels[3];
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{c.want_at_1_0.r, c.want_at_1_0.g, c.want_at_1_0.b}))
        << c.name;
  }
  // Every pixel of the interlaced image lands in its place.
  const Bytes inter = make_png(cases.back().spec);
  const auto img = decode_image(view(inter));
  ASSERT_TRUE(img);
  for (std::uint32_t y = 0; y < 11; ++y) {
    for (std::uint32_t x = 0; x < 13; ++x) {
      const std::uint8_t* p = &img->pixels[(y * 13 + x) * 3];
      // The largest values, 120, 100 and 22, fit in 8 bits, so the expected values are exact.
      ASSERT_EQ(p[0], x * 10);
      ASSERT_EQ(p[1], y * 10);
      ASSERT_EQ(p[2], x + y);
    }
  }
}

// A PNG whose header claims a size but whose data is a stub.
Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
  // A valid 1 by 1 file whose IHDR is then given a new size. Its one row of data no longer
  // matches, so decoding fails unless the size check refuses it first.
  Bytes png = make_png([] {
    PngSpec s;
    s.width = 1;
    s.height = 1;
    s.sample = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint16_t>{1, 2, 3}; };
    return s;
  }());
  // IHDR data starts at 16; rewrite the size and the chunk's CRC.
  for (int i = 0; i < 4; ++i) {
    // PNG stores the width at bytes 16 to 19 and the height at 20 to 23, most significant byte
    // first.
    png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  // The CRC covers the 4-byte chunk type at offset 12 and the 13 data bytes, 17 bytes in all, and
  // is stored at 29 to 32. Without it the file would be refused for a bad CRC before the size
  // check.
  const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(Decode, HugeImagesAreRefusedFromTheirHeader) {
  const auto huge_png = decode_image(view(png_header_only(30000, 30000)));
  ASSERT_FALSE(huge_png);
  EXPECT_EQ(huge_png.error(), "The image is too large to decode (30000x30000 pixels)");

  // The same for a JPEG whose frame header claims 30000 by 30000.
  Bytes jpeg = make_jpeg(JpegSpec{});
  // Finds the baseline frame header FF C0. After the marker come a 2-byte length and a 1-byte
  // precision, so the height is at +5 and +6 and the width at +7 and +8, most significant byte
  // first.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 30000 >> 8;
      jpeg[i + 6] = 30000 & 0xFF;
      jpeg[i + 7] = 30000 >> 8;
      jpeg[i + 8] = 30000 & 0xFF;
      break;
    }
  }
  const auto huge_jpeg = decode_image(view(jpeg));
  ASSERT_FALSE(huge_jpeg);
  EXPECT_EQ(huge_jpeg.error(), "The image is too large to decode (30000x30000 pixels)");

  // The limit counts the decoded bytes: 13377 x 13377 RGB pixels fit in
  // 512 MiB, 13378 x 13378 do not. The stub data then fails on its own.
  const auto to_one_pixel = [](ImageSize, ImageSize) { return ImageSize{1, 1}; };
  // 13377 * 13377 * 3 = 536,832,387 bytes, just under 512 MiB, which is 536,870,912 bytes.
  const auto under = decode_scaled(view(png_header_only(13377, 13377)), to_one_pixel);
  ASSERT_FALSE(under);
  // This file passes the size check and fails later on its stub data, so its message must not
  // mention the size.
  EXPECT_EQ(under.error().find("too large"), std::string::npos) << under.error();
  const auto over = decode_scaled(view(png_header_only(13378, 13378)), to_one_pixel);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The image is too large to decode (13378x13378 pixels)");
}

TEST(Decode, TruncatedOrDamagedDataFails) {
  for (bool progressive : {false, true}) {
    JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    spec.pixel = testing::noise(1);
    spec.progressive = progressive;
    Bytes jpeg = make_jpeg(spec);
    ASSERT_TRUE(decode_image(view(jpeg)));
    // Halving a 64 by 64 noise image cuts into its entropy-coded data.
    jpeg.resize(jpeg.size() / 2);
    const auto cut = decode_image(view(jpeg));
    ASSERT_FALSE(cut) << "progressive " << progressive;
    // Refusals are expected to name the format, so a JPEG failure message contains "JPEG".
    EXPECT_NE(cut.error().find("JPEG"), std::string::npos) << cut.error();
  }
  Bytes png = testing::make_rgb_png(32, 32, testing::noise(2));
  // Dropping 30 bytes removes the 12-byte IEND chunk and the end of the image data.
  png.resize(png.size() - 30);
  EXPECT_FALSE(decode_image(view(png)));
  // A WebP RIFF header with no image behind it, then an empty buffer and plain text; all three are
  // expected to be refused.
  const Bytes webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  EXPECT_FALSE(decode_image(view(webp)));
  EXPECT_FALSE(decode_image(view(Bytes{})));
  EXPECT_FALSE(decode_image(view(Bytes{'h', 'e', 'l', 'l', 'o'})));
}

// Hands out a byte range a few bytes at a time, then fails when told to.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::span<const std::uint8_t> bytes, std::size_t piece, bool fail_at_end = false)
      : bytes_(bytes), piece_(piece), fail_at_end_(fail_at_end) {}
  std::expected<std::size_t, std::string> read(std::uint8_t* buffer, std::size_t size) override {
    // The error comes only once every byte has been handed out, so a decoder that stops early
    // never sees it.
    if (bytes_.empty() && fail_at_end_) return std::unexpected(std::string("Input/output error (os error 5)"));
    // Gives at most `piece` bytes per call, however large the buffer is. Once the bytes are used
    // up and no failure is asked for, it returns 0.
    const std::size_t n = std::min({size, piece_, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t piece_;
  bool fail_at_end_;
};

std::expected<RgbImage, std::string> decode_in_pieces(const Bytes& bytes, std::size_t head, std::size_t piece,
                                                      bool fail_at_end = false) {
  const std::span<const std::uint8_t> all = view(bytes);
  PieceSource rest(all.subspan(head), piece, fail_at_end);
  // The first `head` bytes are passed directly and the rest come from the piece source. The size
  // chooser returns its second argument, so the result can be compared pixel for pixel with
  // decode_image.
  return decode_scaled(all.first(head), rest, [](ImageSize, ImageSize decoded) { return decoded; });
}

TEST(Decode, ReadingOnFromASourceGivesTheSamePixels) {
  JpegSpec baseline;
  baseline.width = 70;
  baseline.height = 45;
  baseline.pixel = testing::noise(4);
  // The APP1 block puts metadata before the frame, so a head of 8 or 200 bytes can split the file
  // inside or just after it.
  baseline.app1 = {testing::exif_payload("2024:05:06 14:03:59")};
  JpegSpec progressive = baseline;
  progressive.progressive = true;
  JpegSpec cmyk = baseline;
  cmyk.cmyk_adobe = true;
  PngSpec interlaced;
  interlaced.width = 33;
  interlaced.height = 21;
  interlaced.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  interlaced.interlaced = true;
  interlaced.sample = [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x * 7 & 0xFF), static_cast<std::uint16_t>(y * 11 & 0xFF),
                                      static_cast<std::uint16_t>((x ^ y) & 0xFF), static_cast<std::uint16_t>(x + y)};
  };
  const std::pair<const char*, Bytes> images[] = {
      {"baseline", make_jpeg(baseline)},
      {"progressive", make_jpeg(progressive)},
      {"cmyk", make_jpeg(cmyk)},
      {"png", testing::make_rgb_png(40, 30, testing::noise(6))},
      {"interlaced png", make_png(interlaced)},
  };
  for (const auto& [name, bytes] : images) {
    const auto whole = decode_image(view(bytes));
    ASSERT_TRUE(whole) << name;
    // Head sizes: a few bytes, a middle split, all but the last byte, and the whole file with
    // nothing left in the source.
    for (const std::size_t head : {std::size_t{8}, std::size_t{200}, bytes.size() - 1, bytes.size()}) {
      // A piece of 1 makes the decoder refill byte by byte; 65536 is larger than any of these
      // files, so one read gives the rest.
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        const auto got = decode_in_pieces(bytes, head, piece);
        ASSERT_TRUE(got) << name << " head " << head << " piece " << piece << ": " << got.error();
        EXPECT_EQ(got->pixels, whole->pixels) << name << " head " << head << " piece " << piece;
      }
    }
    // Data that ends early fails as it does in memory; a failed read says so.
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    EXPECT_FALSE(decode_in_pieces(cut, 10, 7)) << name;
    // With a read error at the end, its text must reach the returned message instead of a plain
    // truncation error.
    const auto unread = decode_in_pieces(cut, 10, 7, true);
    ASSERT_FALSE(unread) << name;
    EXPECT_NE(unread.error().find("Input/output error (os error 5)"), std::string::npos) << unread.error();
  }
}

// Offset of the last FF DA (start of scan) in a JPEG file; entropy-coded data
// never holds that pair, so it is always a marker.
std::size_t last_scan_start(const Bytes& jpeg) {
  // Stays 0 when the file has no FF DA. A progressive file has several scans, and the last one
  // found is the final scan.
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) at = i;
  }
  return at;
}

// Cameras and copy tools sometimes leave a JPEG without its final FF D9.
// With every byte of image data there, the image is whole and decodes to the
// same pixels; a file that ends inside (or between) its scans stays a failure.
TEST(Decode, JpegWithoutOnlyItsEndMarkerDecodesAndCutImageDataFails) {
  JpegSpec baseline;
  baseline.width = 61;
  baseline.height = 45;
  baseline.pixel = testing::noise(5);
  JpegSpec progressive = baseline;
  progressive.progressive = true;
  JpegSpec restarts = baseline;
  restarts.restart_rows = 1;
  JpegSpec grey = baseline;
  grey.grey = true;
  JpegSpec arithmetic = baseline;
  arithmetic.arithmetic = true;
  enum Cut { end_marker, mid_scan, before_last_scan, after_restart_marker };
  struct Case {
    const char* name;
    JpegSpec spec;
    Cut cut;
    bool decodes;
  };
  const Case cases[] = {
      {"baseline, end marker cut", baseline, end_marker, true},
      {"progressive, end marker cut", progressive, end_marker, true},
      {"restart markers, end marker cut", restarts, end_marker, true},
      {"grey, end marker cut", grey, end_marker, true},
      {"baseline, cut in the scan", baseline, mid_scan, false},
      {"progressive, cut in the last scan", progressive, mid_scan, false},
      {"progressive, last scan missing", progressive, before_last_scan, false},
      {"restart markers, cut after one", restarts, after_restart_marker, false},
      {"arithmetic, cut in the scan", arithmetic, mid_scan, false},
  };
  for (const Case& c : cases) {
    const Bytes whole = make_jpeg(c.spec);
    ASSERT_EQ(whole[whole.size() - 2], 0xFF);
    ASSERT_EQ(whole[whole.size() - 1], 0xD9);
    Bytes cut = whole;
    const std::size_t scan = last_scan_start(whole);
    switch (c.cut) {
      // Removes only the final FF D9 and keeps every byte of image data.
      case end_marker: cut.resize(whole.size() - 2); break;
      // Cuts halfway between the last FF DA and the end of the file, inside the last scan's data.
      case mid_scan: cut.resize(scan + (whole.size() - scan) / 2); break;
      // Cuts just before the last FF DA; for a progressive file the earlier scans are whole but
      // the final one is missing.
      case before_last_scan: cut.resize(scan); break;
      case after_restart_marker: {
        // Searches forward from the middle of the file for a restart marker FF D0 to FF D7. With
        // restart_rows = 1 there is one after each MCU row.
        std::size_t at = whole.size() / 2;
        while (at + 1 < whole.size() && !(whole[at] == 0xFF && whole[at + 1] >= 0xD0 && whole[at + 1] <= 0xD7)) ++at;
        ASSERT_LT(at + 1, whole.size()) << c.name;
        // Keeps the restart marker itself, so the data stops right after a clean boundary.
        cut.resize(at + 2);
        break;
      }
    }
    const auto full = decode_image(view(whole));
    ASSERT_TRUE(full) << c.name << ": " << full.error();
    const auto img = decode_image(view(cut));
    // The quality measure and the thumbnail must accept or refuse the same cut file as the decoder
    // does.
    const auto measured = image_quality(view(cut));
    const auto thumb = render_thumbnail(view(cut), 48);
    if (c.decodes) {
      ASSERT_TRUE(img) << c.name << ": " << img.error();
      EXPECT_EQ(img->pixels, full->pixels) << c.name;
      // A missing end marker must not change the measured quality.
      EXPECT_EQ(measured, image_quality(view(whole))) << c.name;
      EXPECT_TRUE(thumb) << c.name << ": " << thumb.error();
    } else {
      ASSERT_FALSE(img) << c.name;
      EXPECT_NE(img.error().find("JPEG"), std::string::npos) << c.name << ": " << img.error();
      EXPECT_FALSE(measured) << c.name;
      EXPECT_FALSE(thumb) << c.name;
    }
    // A cut is found as soon as it can be: before any row is made for an
    // image in several scans, at the cut itself for arithmetic-coded data
    // (which would otherwise decode on from zeros).
    struct Counting final : RowSink {
      int begun = 0;
      std::uint32_t rows = 0;
      std::expected<void, std::string> begin(ImageSize, ImageSize) override {
        ++begun;
        return {};
      }
      void row(const std::uint8_t*) override { ++rows; }
    } sink;
    const bool decoded = decode_image_rows(view(cut), sink).has_value();
    EXPECT_EQ(decoded, c.decodes) << c.name;
    // With the last scan missing, the failure must be found before begin is called, so no row is
    // ever handed out.
    if (c.cut == before_last_scan) {
      EXPECT_EQ(sink.begun, 0) << c.name;
    }
    if (c.spec.arithmetic) {
      // Arithmetic-coded data cut midway must stop before every row is delivered.
      EXPECT_LT(sink.rows, c.spec.height) << c.name;
    }
  }
}

int max_difference(const RgbImage& a, const RgbImage& b) {
  int worst = 0;
  // Both operands are promoted to int before subtracting, so std::abs sees a signed difference. a
  // and b are assumed to be the same size.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

TEST(Decode, JpegColourSpacesBecomeRgb) {
  // A smooth gradient keeps JPEG error small, so a tight bound on the difference can be used.
  const auto smooth = [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 128};
  };
  const RgbImage want = image_of(48, 40, smooth);
  JpegSpec rgb;
  rgb.width = 48;
  rgb.height = 40;
  rgb.quality = 95;
  rgb.pixel = smooth;
  JpegSpec cmyk = rgb;
  cmyk.cmyk_adobe = true;
  JpegSpec grey = rgb;
  grey.grey = true;
  // The CMYK fixture stores R, G, B as inverted C, M, Y with K at 255, so a correct conversion
  // gives back close to the RGB values.
  for (const JpegSpec& spec : {rgb, cmyk}) {
    const auto img = decode_image(view(make_jpeg(spec)));
    ASSERT_TRUE(img);
    EXPECT_LE(max_difference(*img, want), 12) << (spec.cmyk_adobe ? "cmyk" : "rgb");
  }
  const auto g = decode_image(view(make_jpeg(grey)));
  ASSERT_TRUE(g);
  // Grey output repeats its one sample in all three channels.
  for (std::size_t i = 0; i < g->pixels.size(); i += 3) {
    ASSERT_EQ(g->pixels[i], g->pixels[i + 1]);
    ASSERT_EQ(g->pixels[i], g->pixels[i + 2]);
  }
  EXPECT_NEAR(g->pixels[(10 * 48 + 20) * 3], 80, 4);  // grey took the red channel: x * 4
}

TEST(Encode, JpegAtQuality82RoundTrips) {
  const RgbImage src = image_of(50, 30, [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 8), 60};
  });
  const auto jpeg = encode_jpeg(src);
  ASSERT_TRUE(jpeg);
  // At least room for the two start-of-image bytes and the two end-of-image bytes.
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  const auto back = decode_image(view(*jpeg));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 50u);
  EXPECT_EQ(back->height, 30u);
  EXPECT_LE(max_difference(*back, src), 16);
  // A default RgbImage has no pixels and must be refused.
  EXPECT_FALSE(encode_jpeg(RgbImage{}));
}

}  // namespace
}  // namespace corvanta
