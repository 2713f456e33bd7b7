#pragma once
// A data root with one new event and a memory card folder, for the import,
// analysis and thumbnail tests. Photo files are made at run time.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/events.hpp"
#include "library/store.hpp"
#include "quality/fixtures.hpp"

namespace corvanta::testing {

class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_root = dir.path() / "data";
    card = dir.path() / "card";
    std::filesystem::create_directories(card);
    std::filesystem::create_directories(dir.path() / "events");
    const auto event = create_event_core(data_root, "Spring Gala", (dir.path() / "events").string());
    ASSERT_TRUE(event) << event.error();
    event_id = event->id;
    root = event->root;
  }

  Catalog load() {
    const auto guard = lock_library(data_root);
    auto catalog = read_catalog(guard, root);
    EXPECT_TRUE(catalog) << catalog.error();
    return catalog ? *catalog : Catalog{};
  }

  void save(const Catalog& catalog) {
    const auto guard = lock_library(data_root);
    ASSERT_TRUE(write_catalog(guard, root, catalog));
  }

  std::string catalog_bytes() {
    std::ifstream in(catalog_path(root), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir dir;
  std::filesystem::path data_root;
  std::filesystem::path card;
  std::filesystem::path root;
  std::string event_id;
};

inline Bytes small_jpeg(const char* date = nullptr, std::uint32_t w = 40, std::uint32_t h = 30) {
  JpegSpec spec;
  spec.width = w;
  spec.height = h;
  if (date != nullptr) spec.app1 = {exif_payload(date)};
  return make_jpeg(spec);
}

// A RAW-like file: TIFF header, a date outside the preview, the preview, and
// lossless sensor data larger than the preview.
inline Bytes raw_file(const Bytes& preview) {
  const Bytes sensor = lossless_stream(preview.size() * 3);
  const std::string head("II*\0 1999:09:09 09:09:09 ", 24);
  Bytes raw(head.begin(), head.end());
  append(raw, preview);
  append(raw, sensor);
  return raw;
}

inline const Bytes webp_bytes = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};

}  // namespace corvanta::testing
