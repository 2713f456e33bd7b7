#pragma once
// A throw-away data root with one event whose photos come from a fake
// memory card, for the filing tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/store.hpp"
#include "records/records.hpp"
#include "support/files.hpp"

namespace corvanta::testing {

namespace fs = std::filesystem;

using test_support::read_bytes;
using test_support::write_bytes;

class EventFixture {
 public:
  EventFixture() {
    char pattern[] = "/tmp/corvanta-filing-XXXXXX";
    dir = ::mkdtemp(pattern);
    data_root = dir / "data";
    root = dir / "event";
    card = dir / "card";
    fs::create_directories(root / "Unsorted");
    fs::create_directories(root / ".orbeline");
    fs::create_directories(card);
    EventRecord record;
    record.id = event_id;
    record.name = "Spring Gala";
    record.root = root.string();
    record.created_at = "2026-05-01T10:00:00+00:00";
    record.privacy_accepted = true;
    // In the order an event is made: its folder's catalog, then the index
    // (a listed folder without the event's files is no folder of the event).
    auto guard = lock_library(data_root);
    Catalog catalog = default_catalog();
    EXPECT_TRUE(write_catalog(guard, root, catalog).has_value());
    EXPECT_TRUE(write_events(guard, data_root, {record}).has_value());
  }
  ~EventFixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // A photo imported from the card: its source file and its "Unsorted" copy.
  Photo photo(const std::string& id, const std::string& name, const std::string& captured = "") {
    write_bytes(card / name, "bytes of " + id);
    write_bytes(root / "Unsorted" / name, "bytes of " + id);
    Photo photo;
    photo.id = id;
    photo.source_path = (card / name).string();
    photo.file_name = name;
    photo.copies["Unsorted"] = name;
    photo.placement = "unsorted";
    photo.imported_at = "2026-05-01T10:00:00+00:00";
    photo.captured_at = captured;
    return photo;
  }

  void save(const Catalog& catalog) {
    auto guard = lock_library(data_root);
    ASSERT_TRUE(write_catalog(guard, root, catalog).has_value());
  }
  Catalog load() {
    auto guard = lock_library(data_root);
    auto catalog = read_catalog(guard, root);
    EXPECT_TRUE(catalog.has_value()) << catalog.error();
    return catalog ? *catalog : Catalog{};
  }
  std::string catalog_bytes() const { return read_bytes(catalog_path(root)); }

  // Every regular file under the event folder except the hidden data folder,
  // as paths relative to the event folder.
  std::vector<std::string> event_files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      auto relative = fs::relative(entry.path(), root).string();
      if (relative.starts_with(".orbeline")) continue;
      if (entry.is_regular_file()) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path dir;
  fs::path data_root;
  fs::path root;
  fs::path card;
  std::string event_id = "6f1d1c5e-0a5b-4c1f-9a52-3d8a2b7c9e10";
};

}  // namespace corvanta::testing
