// Writes the seed corpus of the photo fuzz targets: small files of every
// kind they read, made here (no sample files from elsewhere). Built and run
// by fuzz/image/run.sh and fuzz/rawscan/run.sh.
//
//   make_seeds image|rawscan <folder>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quality/fixtures.hpp"

namespace {

using namespace corvanta::testing;

// Builds a quality-60 JPEG of the given size. The pixel seed comes from the size (33 by 17 gives
// 33*31+17 = 1040), so each size gets fixed pixels. The optional tune callback changes the spec
// just before encoding.
Bytes jpeg(std::uint32_t w, std::uint32_t h, void (*tune)(JpegSpec&) = nullptr) {
  JpegSpec spec;
  spec.width = w;
  spec.height = h;
  spec.pixel = noise(w * 31 + h);
  spec.quality = 60;
  if (tune != nullptr) tune(spec);
  return make_jpeg(spec);
}

// Drops the last two bytes, where a whole JPEG stream keeps its end marker. The input must hold at
// least two bytes.
Bytes without_end(Bytes b) {
  b.resize(b.size() - 2);
  return b;
}

// Builds a PNG spec whose samples are (x*7 + y*13 + c*5) modulo 2^depth. At depth 1, pixel (1,1)
// channel 0 gives 20 % 2 = 0; at depth 16 it stays 20. The lambda captures channels and top by
// value, so it outlives this call.
PngSpec png(std::uint32_t w, std::uint32_t h, int color_type, int depth) {
  PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.color_type = color_type;
  spec.bit_depth = depth;
  const int channels = png_channels(color_type);
  const std::uint32_t top = (1u << depth) - 1;
  spec.sample = [=](std::uint32_t x, std::uint32_t y) {
    std::vector<std::uint16_t> s;
    for (int c = 0; c < channels; ++c) s.push_back(static_cast<std::uint16_t>((x * 7 + y * 13 + c * 5) % (top + 1)));
    return s;
  };
  return spec;
}

// The JPEG seeds cover baseline, progressive, grey, CMYK, arithmetic coding, restarts, EXIF
// orientation and date, and cut streams. The PNG seeds cover RGB, grey at 16, 1 and 8 bits with
// alpha, interlaced RGBA and palette.
std::vector<std::pair<std::string, Bytes>> image_seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("baseline.jpg", jpeg(33, 17));
  seeds.emplace_back("progressive.jpg", jpeg(40, 24, [](JpegSpec& s) { s.progressive = true; }));
  seeds.emplace_back("grey.jpg", jpeg(16, 16, [](JpegSpec& s) { s.grey = true; }));
  seeds.emplace_back("cmyk.jpg", jpeg(16, 8, [](JpegSpec& s) { s.cmyk_adobe = true; }));
  seeds.emplace_back("arithmetic.jpg", jpeg(24, 16, [](JpegSpec& s) { s.arithmetic = true; }));
  seeds.emplace_back("restarts.jpg", jpeg(32, 32, [](JpegSpec& s) { s.restart_rows = 1; }));
  seeds.emplace_back("exif-6.jpg", jpeg(30, 20, [](JpegSpec& s) {
                       s.app1 = {exif_orientation_payload(6, true), exif_payload("2024:05:06 14:03:59")};
                     }));
  seeds.emplace_back("exif-8-progressive.jpg", jpeg(20, 30, [](JpegSpec& s) {
                       s.progressive = true;
                       s.app1 = {exif_orientation_payload(8)};
                     }));
  seeds.emplace_back("no-end-marker.jpg", without_end(jpeg(24, 24)));
  seeds.emplace_back("no-end-marker-progressive.jpg", without_end(jpeg(24, 24, [](JpegSpec& s) {
                                                         s.progressive = true;
                                                       })));
  seeds.emplace_back("rgb.png", make_rgb_png(19, 11, pattern()));
  seeds.emplace_back("grey16.png", make_png(png(9, 7, PNG_COLOR_TYPE_GRAY, 16)));
  seeds.emplace_back("grey1.png", make_png(png(17, 5, PNG_COLOR_TYPE_GRAY, 1)));
  seeds.emplace_back("grey-alpha.png", make_png(png(6, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 8)));
  PngSpec interlaced = png(21, 13, PNG_COLOR_TYPE_RGB_ALPHA, 8);
  interlaced.interlaced = true;
  seeds.emplace_back("interlaced-rgba.png", make_png(interlaced));
  PngSpec palette = png(10, 10, PNG_COLOR_TYPE_PALETTE, 4);
  // Depth 4 allows indices 0 to 15, so exactly sixteen entries are filled.
  for (int i = 0; i < 16; ++i) {
    palette.palette.push_back(png_color{static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), 9});
  }
  // Only the first three entries get alpha; under the PNG standard, entries past the transparency
  // list stay opaque.
  palette.palette_alpha = {0, 128, 255};
  seeds.emplace_back("palette.png", make_png(palette));
  return seeds;
}

// Each RAW seed is a TIFF-like or box-based header followed by JPEG previews and lossless sensor
// streams.
std::vector<std::pair<std::string, Bytes>> rawscan_seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  const Bytes dated_preview = jpeg(32, 24, [](JpegSpec& s) { s.app1 = {exif_payload("2022:02:03 04:05:06")}; });
  const Bytes plain_preview = jpeg(40, 30);
  const Bytes tagged_preview = jpeg(24, 16, [](JpegSpec& s) { s.app1 = {exif_orientation_payload(3)}; });

  Bytes tiff = tiff_with_orientation(6, false, false, 3);
  // A 19-character date plus a space sits right after the header, ahead of the preview's own data.
  append(tiff, std::string_view("2001:01:01 01:01:01 "));
  append(tiff, plain_preview);
  append(tiff, lossless_stream(3000));
  seeds.emplace_back("tiff-header-date.nef", tiff);

  Bytes big_endian = tiff_with_orientation(8, true, true);
  append(big_endian, dated_preview);
  append(big_endian, tagged_preview);
  append(big_endian, lossless_stream(2000, 2));
  seeds.emplace_back("big-endian.cr2", big_endian);

  // An ISO media box is a big-endian size and then a type. This 16-byte ftyp box is followed by a
  // box header announcing 60 bytes of type CMT1, and the TIFF header goes inside it.
  Bytes media = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1};
  append(media, Bytes{0, 0, 0, 60, 'C', 'M', 'T', '1'});
  append(media, tiff_with_orientation(5, true));
  append(media, tagged_preview);
  seeds.emplace_back("media.cr3", media);

  seeds.emplace_back("two-previews.arw", tiff_like({plain_preview, dated_preview, lossless_stream(1500, 3)}));
  seeds.emplace_back("sensor-only.dng", tiff_like({lossless_stream(1000, 4)}));
  Bytes orf = tiff_with_orientation(2);
  // Replaces the two bytes after the byte-order mark, which a standard TIFF header uses for its
  // version number.
  orf[2] = 'R';
  orf[3] = 'O';
  // The preview loses its end marker, so no whole JPEG run ends inside this seed.
  append(orf, without_end(plain_preview));
  seeds.emplace_back("orf-cut-preview.orf", orf);
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds image|rawscan <folder>\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::filesystem::path folder = argv[2];
  // Any kind other than "image" writes the RAW seeds.
  const auto seeds = kind == "image" ? image_seeds() : rawscan_seeds();
  // Each file is named "seed-" plus its seed name inside the given folder.
  for (const auto& [name, bytes] : seeds) write_file(folder / ("seed-" + name), bytes);
  return 0;
}
