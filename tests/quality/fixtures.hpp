#pragma once

// Image fixtures made at run time: JPEG files through libjpeg (with an APP1
// block written by jpeg_write_marker), PNG files through libpng, and small
// RAW-like containers. Header-only so that several test programs share it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

namespace corvanta::testing {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r, g, b;
};

using PixelFn = std::function<Rgb(std::uint32_t x, std::uint32_t y)>;

inline PixelFn solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return [=](std::uint32_t, std::uint32_t) { return Rgb{r, g, b}; };
}

inline PixelFn pattern() {
  return [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>((x * 37 + y * 11) & 0xFF), static_cast<std::uint8_t>((x * x + 3 * y) & 0xFF),
               static_cast<std::uint8_t>((x ^ y) * 5 & 0xFF)};
  };
}

inline PixelFn noise(std::uint32_t seed) {
  return [seed](std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return Rgb{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16)};
  };
}

struct JpegSpec {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  PixelFn pixel = pattern();
  int quality = 90;
  bool grey = false;
  bool progressive = false;
  bool cmyk_adobe = false;  // pixels are converted to inverted CMYK with an Adobe marker
  bool arithmetic = false;  // arithmetic coding in place of Huffman tables
  int restart_rows = 0;     // a restart marker every this many MCU rows (0: none)
  std::vector<Bytes> app1;  // APP1 payloads written with jpeg_write_marker
};

inline Bytes make_jpeg(const JpegSpec& spec) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = spec.width;
  cinfo.image_height = spec.height;
  int comps = 3;
  if (spec.grey) {
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    comps = 1;
  } else if (spec.cmyk_adobe) {
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    comps = 4;
  } else {
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
  }
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.cmyk_adobe) {
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = TRUE;
  }
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  if (spec.arithmetic) cinfo.arith_code = TRUE;
  cinfo.restart_in_rows = spec.restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  for (const Bytes& payload : spec.app1) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, payload.data(), static_cast<unsigned>(payload.size()));
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(spec.width) * comps);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint32_t y = cinfo.next_scanline;
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const Rgb p = spec.pixel(x, y);
      if (comps == 1) {
        row[x] = p.r;
      } else if (comps == 3) {
        row[x * 3] = p.r;
        row[x * 3 + 1] = p.g;
        row[x * 3 + 2] = p.b;
      } else {
        // Inverted CMYK as Adobe writes it, with no black ink: C = R stored.
        row[x * 4] = p.r;
        row[x * 4 + 1] = p.g;
        row[x * 4 + 2] = p.b;
        row[x * 4 + 3] = 255;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// An EXIF-like APP1 payload holding a date text (and optionally a thumbnail).
inline Bytes exif_payload(std::string_view date, const Bytes& thumbnail = {}) {
  std::string p("Exif\0\0MM\0\x2a\0\0\0\x08", 14);
  p.append(date);
  p.push_back('\0');
  p.append(thumbnail.begin(), thumbnail.end());
  return Bytes(p.begin(), p.end());
}

// A TIFF structure whose first directory holds `entries` filler entries and
// then the orientation (type SHORT, or LONG when `as_long`), in either byte
// order.
inline Bytes tiff_with_orientation(std::uint32_t orientation, bool big_endian = false, bool as_long = false,
                                   std::uint16_t entries = 0) {
  Bytes t;
  const auto u16 = [&](std::uint32_t v) {
    if (big_endian) {
      t.push_back(static_cast<std::uint8_t>(v >> 8));
      t.push_back(static_cast<std::uint8_t>(v));
    } else {
      t.push_back(static_cast<std::uint8_t>(v));
      t.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  t.push_back(big_endian ? 'M' : 'I');
  t.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(entries + 1u);
  for (std::uint16_t i = 0; i < entries; ++i) {
    u16(0x0100 + i);  // image width and the like
    u16(3);
    u32(1);
    u32(0);
  }
  u16(0x0112);
  u16(as_long ? 4 : 3);
  u32(1);
  if (as_long) {
    u32(orientation);
  } else {
    u16(orientation);
    u16(0);
  }
  u32(0);  // no further directory
  return t;
}

// An EXIF APP1 payload holding the orientation.
inline Bytes exif_orientation_payload(std::uint32_t orientation, bool big_endian = false) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes t = tiff_with_orientation(orientation, big_endian);
  p.insert(p.end(), t.begin(), t.end());
  return p;
}

struct PngSpec {
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  // Samples per pixel in the file's own layout, one value per channel
  // (index for palettes), at the file's bit depth.
  std::function<std::vector<std::uint16_t>(std::uint32_t x, std::uint32_t y)> sample;
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;  // tRNS for palettes
};

inline int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette
  }
}

inline Bytes make_png(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png fixture failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + len);
      },
      nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (spec.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.palette_alpha.empty()) {
      png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
    }
  }
  png_write_info(png, info);
  const int ch = png_channels(spec.color_type);
  const std::size_t bits_per_row = static_cast<std::size_t>(spec.width) * ch * spec.bit_depth;
  std::vector<std::vector<png_byte>> rows(spec.height, std::vector<png_byte>((bits_per_row + 7) / 8));
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    std::size_t bit = 0;
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const auto s = spec.sample(x, y);
      for (int c = 0; c < ch; ++c) {
        const std::uint16_t v = s[static_cast<std::size_t>(c)];
        if (spec.bit_depth == 16) {
          rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
          rows[y][bit / 8 + 1] = static_cast<png_byte>(v & 0xFF);
        } else if (spec.bit_depth == 8) {
          rows[y][bit / 8] = static_cast<png_byte>(v);
        } else {
          const int shift = 8 - spec.bit_depth - static_cast<int>(bit % 8);
          rows[y][bit / 8] = static_cast<png_byte>(rows[y][bit / 8] | (v << shift));
        }
        bit += static_cast<std::size_t>(spec.bit_depth);
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit RGB PNG of the given pixels.
inline Bytes make_rgb_png(std::uint32_t width, std::uint32_t height, const PixelFn& pixel) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.sample = [&](std::uint32_t x, std::uint32_t y) {
    const Rgb p = pixel(x, y);
    return std::vector<std::uint16_t>{p.r, p.g, p.b};
  };
  return make_png(spec);
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline void append(Bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

// A lossless (SOF3) JPEG-like stream of about `size` bytes, as the raw sensor
// data of some RAW formats is stored.
inline Bytes lossless_stream(std::size_t size, std::uint32_t seed = 1) {
  Bytes s = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x10, 0x00, 0x10, 0x00, 0x01, 0x01, 0x11, 0x00,
             0xFF, 0xC4, 0x00, 0x05, 0x00, 0x00, 0x00,  // a stub table
             0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};
  std::mt19937 rng(seed);
  while (s.size() < size) {
    const auto b = static_cast<std::uint8_t>(rng());
    s.push_back(b);
    if (b == 0xFF) s.push_back(0x00);
  }
  s.push_back(0xFF);
  s.push_back(0xD9);
  return s;
}

// A TIFF-like container: a header, filler, then the given blobs in order.
inline Bytes tiff_like(const std::vector<Bytes>& blobs) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::mt19937 rng(7);
  for (const Bytes& blob : blobs) {
    for (int i = 0; i < 300; ++i) out.push_back(static_cast<std::uint8_t>(rng() & 0x7F));
    append(out, blob);
  }
  for (int i = 0; i < 100; ++i) out.push_back(0);
  return out;
}

// A camera RAW in a TIFF structure: one directory pointing to its JPEG
// preview and to its sensor data (`sensor` bytes of a lossless stream), which
// ends the file.
inline Bytes camera_raw(const Bytes& preview, std::size_t sensor_size) {
  const Bytes sensor = lossless_stream(sensor_size);
  Bytes raw = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto preview_at = static_cast<std::uint32_t>(10 + 4 * 12 + 4);
  const auto sensor_at = preview_at + static_cast<std::uint32_t>(preview.size());
  for (const auto& [tag, value] : {std::pair<std::uint32_t, std::uint32_t>{0x111, sensor_at},
                                   {0x117, static_cast<std::uint32_t>(sensor.size())},
                                   {0x201, preview_at},
                                   {0x202, static_cast<std::uint32_t>(preview.size())}}) {
    raw.push_back(static_cast<std::uint8_t>(tag));
    raw.push_back(static_cast<std::uint8_t>(tag >> 8));
    raw.push_back(4);  // LONG
    raw.push_back(0);
    u32(1);
    u32(value);
  }
  u32(0);  // no further directory
  append(raw, preview);
  append(raw, sensor);
  return raw;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvanta-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

}  // namespace corvanta::testing
