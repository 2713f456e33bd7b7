/*
 * Makes synthetic JPEG sets for the benchmarks and keeps them on disk for later runs.
 * compress_jpeg drives libjpeg into an in-memory buffer, taking one callback for the settings and
 * one that paints each row; noisy_jpeg and camera_jpeg supply those callbacks, each with an
 * xorshift state derived from the photo number, so the same number always gives the same bytes.
 * made_set names the files, skips those already present and builds the rest on up to four threads,
 * each through a ".part" file renamed into place. load_average and seconds_since serve the
 * reports.
 */
#pragma once
// The benchmark photo sets, made once into a folder and reused by later runs:
// noisy 6000 by 4000 JPEGs at quality 90, and camera-like 24-megapixel ones.

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <cstdlib>
#include <vector>

namespace corvanta::bench {

// Compresses a w by h RGB picture whose rows `fill` paints (row buffer, y),
// after `configure` has set what differs from the defaults.
template <class Configure, class Fill>
std::vector<std::uint8_t> compress_jpeg(std::uint32_t w, std::uint32_t h, const Configure& configure,
                                        const Fill& fill) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  // From here cinfo owns libjpeg state that jpeg_destroy_compress releases.
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Must follow in_color_space, which it reads, and precede configure, whose settings it would
  // otherwise overwrite.
  jpeg_set_defaults(&cinfo);
  // compress_jpeg never starts compression itself, so every configure must call
  // jpeg_start_compress after its settings and before any marker or row.
  configure(cinfo);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  while (cinfo.next_scanline < h) {
    fill(row, cinfo.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copies the bytes out before releasing the buffer that jpeg_mem_dest allocated, which the
  // caller must free.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

inline std::vector<std::uint8_t> noisy_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  return compress_jpeg(
      w, h,
      [](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
      },
      [&](std::vector<std::uint8_t>& row, std::uint32_t y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          // Noise from -16 to 15, added equally to all three channels.
          const int n = static_cast<int>(state & 31) - 16;  // sensor-like noise
          // Red ramps across the width and green down the height; for example x = 3000 with w =
          // 6000 gives 127.
          const int base_r = static_cast<int>((x * 255) / w);
          const int base_g = static_cast<int>((y * 255) / h);
          // Blue forms diagonal bands 23 pixels wide, shifted by the seed so each photo differs.
          const int base_b = static_cast<int>(((x + y + seed * 97) / 23) % 256);
          row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(base_r + n, 0, 255));
          row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(base_g + n, 0, 255));
          row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(base_b + n, 0, 255));
        }
      });
}

// A JPEG shaped like a camera's: smooth light and shapes with little noise,
// 4:2:2 chroma at quality 95, restart markers every row of blocks, and an
// Exif block with a capture time.
inline std::vector<std::uint8_t> camera_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 7;
  // Centre of the figure, between 0.3 and 0.7 of the width; seed 1 gives 37, so 0.448 × 6000 =
  // 2688.
  const double cx = w * (0.3 + 0.4 * ((seed * 37) % 100) / 100.0);
  const double cy = h * 0.45;
  return compress_jpeg(
      w, h,
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 95, TRUE);
        // Luma sampled 2 by 1 against the chroma components' default 1 by 1, giving 4:2:2.
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 1;
        cinfo.restart_in_rows = 1;
        jpeg_start_compress(&cinfo, TRUE);
        // The header's length is given because it holds zero bytes; the capture time text follows
        // it.
        std::string exif("Exif\0\0MM\0*\0\0\0\x08", 14);
        char date[32];
        std::snprintf(date, sizeof date, "2026:05:%02u 14:%02u:%02u", 1 + seed % 28, seed % 60, (seed * 7) % 60);
        exif += date;
        exif.push_back('\0');
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
      },
      [&](std::vector<std::uint8_t>& row, std::uint32_t y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          const int n = static_cast<int>(state & 7) - 4;  // faint sensor noise
          // The figure is an ellipse 0.24 of the width across and 0.6 of the height tall.
          const double dx = (x - cx) / (w * 0.12), dy = (y - cy) / (h * 0.3);
          const bool figure = dx * dx + dy * dy < 1.0;
          // Every seventh diagonal of 40 by 60 pixel cells, which brightens blue inside the
          // figure.
          const bool stripe = ((x / 40 + y / 60) % 7) == 0;
          int r = 40 + static_cast<int>(120.0 * y / h), g = 50 + static_cast<int>(60.0 * x / w), b = 90;
          if (figure) {
            r = 200 - static_cast<int>(40 * dy);
            g = 60 + static_cast<int>(30 * dx);
            b = stripe ? 230 : 120;
          }
          row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(r + n, 0, 255));
          row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g + n, 0, 255));
          row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(b + n, 0, 255));
        }
      });
}

// The paths of `count` photos in `dir` made by `make` (given the number of
// the photo, from 1), made when missing.
template <class Make>
std::vector<std::filesystem::path> made_set(const std::filesystem::path& dir, unsigned count, const Make& make) {
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> paths;
  for (unsigned i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04u.JPG", i);
    paths.push_back(dir / name);
  }
  std::atomic<unsigned> next{0};
  std::vector<std::thread> makers;
  // hardware_concurrency may report 0, so the count is kept between 1 and 4.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);  // a shared machine
  for (unsigned t = 0; t < threads; ++t) {
    makers.emplace_back([&] {
      // Each thread claims the next index from the shared counter, so no file is made twice.
      for (unsigned i = next++; i < count; i = next++) {
        // The check is by name only, so a file left from an earlier run is kept as it is.
        if (std::filesystem::exists(paths[i])) continue;
        const auto bytes = make(i + 1);
        // Writing under ".part" and renaming means an interrupted run never leaves a partial file
        // under the final name, which the check above would keep.
        const auto temp = paths[i].string() + ".part";
        // The unnamed stream closes at the end of this statement, before the rename.
        std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        std::filesystem::rename(temp, paths[i]);
      }
    });
  }
  for (auto& t : makers) t.join();
  return paths;
}

// The benchmark set: noisy 6000x4000 JPEGs.
inline std::vector<std::filesystem::path> photo_set(const std::filesystem::path& dir, unsigned count) {
  return made_set(dir, count, [](std::uint32_t seed) { return noisy_jpeg(6000, 4000, seed); });
}

// Camera-like 24-megapixel JPEGs.
inline std::vector<std::filesystem::path> camera_set(const std::filesystem::path& dir, unsigned count) {
  return made_set(dir, count, [](std::uint32_t seed) { return camera_jpeg(6000, 4000, seed); });
}

inline double load_average() {
  double load[1] = {0};
  // Gives -1 when no one-minute sample can be read.
  return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace corvanta::bench
