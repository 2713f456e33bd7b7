/*
 * Damages six generated files in a repeatable way and passes each damaged copy to the decoder, the
 * quality measure, the thumbnail renderer and the embedded-JPEG search. Every call must return,
 * and any success must be consistent: a decoded image holds 3 bytes per pixel, and a found run
 * lies inside the buffer.
 */
#include <gtest/gtest.h>

#include <random>

#include "quality/fixtures.hpp"
#include "quality/image.hpp"
#include "quality/measures.hpp"
#include "quality/thumbnail_image.hpp"
#include "rawscan/rawscan.hpp"

namespace corvanta {
namespace {

using testing::Bytes;

// Damaged copies of valid files: bytes flipped, runs cut out, the end cut
// off. Every one must be decoded or refused cleanly (the sanitizer build
// checks the memory accesses).
TEST(DamagedInput, DecodersAndThePreviewSearchRefuseCleanly) {
  // 33 by 17 is not a multiple of the 8 or 16 pixel JPEG block size, so the right and bottom
  // blocks are only partly filled.
  testing::JpegSpec baseline;
  baseline.width = 33;
  baseline.height = 17;
  baseline.pixel = testing::noise(2);
  testing::JpegSpec progressive = baseline;
  progressive.progressive = true;
  testing::JpegSpec cmyk = baseline;
  cmyk.cmyk_adobe = true;
  testing::PngSpec interlaced;
  interlaced.width = 21;
  interlaced.height = 13;
  interlaced.interlaced = true;
  interlaced.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  interlaced.sample = [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7, 200};
  };
  // Three JPEG variants, an interlaced RGBA PNG, a plain RGB PNG, and a TIFF-like container that
  // gives the embedded-JPEG search a preview next to a lossless stream.
  const std::vector<Bytes> originals = {
      testing::make_jpeg(baseline), testing::make_jpeg(progressive), testing::make_jpeg(cmyk),
      testing::make_png(interlaced), testing::make_rgb_png(19, 11, testing::pattern()),
      testing::tiff_like({testing::make_jpeg(baseline), testing::lossless_stream(2000)})};
  // A fixed seed makes every damaged copy the same on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  int decoded = 0;
  for (int round = 0; round < 150; ++round) {
    for (const Bytes& original : originals) {
      Bytes b = original;
      // Round 0 flips bytes, round 1 cuts a run and round 2 truncates, so each original gets each
      // kind of damage 50 times.
      switch (round % 3) {
        case 0:
          // Writes 1 to 5 random bytes. Round 3 writes 4 (3 % 5 + 1), and round 6 writes 2. A
          // write may leave a byte unchanged.
          for (int k = 0; k < 1 + round % 5; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
          break;
        case 1: {
          const std::size_t at = rng() % b.size();
          // Removes 1 to 40 bytes from `at`. The end is clamped to the buffer size, so a run near
          // the end only shortens the file.
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + rng() % 40)));
          break;
        }
        // Keeps between 0 and size - 1 bytes, so at least the last byte is always lost and the
        // buffer may become empty.
        default: b.resize(rng() % b.size()); break;
      }
      const auto img = decode_image(b);
      if (img) {
        ++decoded;
        EXPECT_EQ(img->pixels.size(), std::size_t{img->width} * img->height * 3);
      }
      (void)image_quality(b);
      (void)render_thumbnail(b, 48);
      if (const auto run = find_embedded_jpeg_run(b)) {
        EXPECT_LE(run->offset + run->length, b.size());
      }
    }
  }
  // Some damage (in pixel data) still decodes; most truncations do not.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace corvanta
