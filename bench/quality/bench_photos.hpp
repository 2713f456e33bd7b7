#pragma once
// The benchmark photo set: noisy 6000 by 4000 JPEGs at quality 90, made once
// into a folder and reused by later runs.

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::bench {

inline std::vector<std::uint8_t> noisy_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  while (cinfo.next_scanline < h) {
    const std::uint32_t y = cinfo.next_scanline;
    for (std::uint32_t x = 0; x < w; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int n = static_cast<int>(state & 31) - 16;  // sensor-like noise
      const int base_r = static_cast<int>((x * 255) / w);
      const int base_g = static_cast<int>((y * 255) / h);
      const int base_b = static_cast<int>(((x + y + seed * 97) / 23) % 256);
      row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(base_r + n, 0, 255));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(base_g + n, 0, 255));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(base_b + n, 0, 255));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// The paths of `count` photos in `dir`, made when missing.
inline std::vector<std::filesystem::path> photo_set(const std::filesystem::path& dir, unsigned count) {
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> paths;
  for (unsigned i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04u.JPG", i);
    paths.push_back(dir / name);
  }
  std::atomic<unsigned> next{0};
  std::vector<std::thread> makers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t) {
    makers.emplace_back([&] {
      for (unsigned i = next++; i < count; i = next++) {
        if (std::filesystem::exists(paths[i])) continue;
        const auto bytes = noisy_jpeg(6000, 4000, i + 1);
        const auto temp = paths[i].string() + ".part";
        std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        std::filesystem::rename(temp, paths[i]);
      }
    });
  }
  for (auto& t : makers) t.join();
  return paths;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace corvanta::bench
