// A throw-away data root with one event made through the library, photos
// with real files on a "card", and helpers to read and write the event's
// catalog and looks under the library lock.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>

#include "library/events.hpp"
#include "library/store.hpp"
#include "records/records.hpp"
#include "support/files.hpp"

namespace corvanta::test_support {

// Fixture for tests that need one real event on disk: SetUp makes it under a fresh temporary
// folder and TearDown deletes the whole folder.
class EventFolderTest : public ::testing::Test {
 protected:
  // The folder is /tmp/<prefix>-XXXXXX.
  explicit EventFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern holds the real folder name on
    // the next line; if it fails, the ASSERT ends SetUp early.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    data_root_ = dir_ / "data";
    std::filesystem::create_directories(dir_ / "events");
    std::filesystem::create_directories(dir_ / "cards");
    // The event is made through the library itself, with its root under dir_/events, so root_ is
    // wherever the library chose to put it.
    auto summary = create_event_core(data_root_, "Spring Show", (dir_ / "events").string());
    ASSERT_TRUE(summary.has_value()) << summary.error();
    event_id_ = summary->id;
    root_ = summary->root;
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing when SetUp stopped early or the folder
    // is already gone.
    std::filesystem::remove_all(dir_, ec);
  }

  // A photo with its source on the "card" and a copy in "Unsorted"; not yet
  // in the catalog.
  Photo make_photo(const std::string& id, const std::string& file_name, const std::string& captured_at = "") {
    const std::filesystem::path source = dir_ / "cards" / file_name;
    write_bytes(source, "JPEG bytes of " + file_name);
    // The card file and the Unsorted copy get the same bytes; only the copy is listed in copies.
    write_bytes(root_ / "Unsorted" / file_name, "JPEG bytes of " + file_name);
    Photo photo;
    photo.id = id;
    photo.source_path = source.string();
    photo.file_name = file_name;
    photo.copies["Unsorted"] = file_name;
    photo.placement = "unsorted";
    photo.imported_at = "2026-05-01T10:00:00+00:00";
    photo.captured_at = captured_at;
    return photo;
  }

  Catalog catalog() {
    // Each helper holds the lock only for its single read or write, so a catalog() then save()
    // pair is not one locked step.
    const auto guard = lock_library(data_root_);
    auto c = read_catalog(guard, root_);
    // EXPECT rather than ASSERT because this returns a value; on failure the test goes on with an
    // empty Catalog.
    EXPECT_TRUE(c.has_value()) << c.error();
    return c.value_or(Catalog{});
  }

  void save(const Catalog& c) {
    const auto guard = lock_library(data_root_);
    auto written = write_catalog(guard, root_, c);
    ASSERT_TRUE(written.has_value()) << written.error();
  }

  Gallery gallery() {
    const auto guard = lock_library(data_root_);
    auto g = read_gallery(guard, root_);
    EXPECT_TRUE(g.has_value()) << g.error();
    return g.value_or(Gallery{});
  }

  void save(const Gallery& g) {
    const auto guard = lock_library(data_root_);
    auto written = write_gallery(guard, root_, g);
    ASSERT_TRUE(written.has_value()) << written.error();
  }

  static const Photo* find(const Catalog& c, const std::string& id) {
    for (const auto& p : c.photos) {
      // The pointer is into c's photos and lasts only while c is alive and unchanged; with
      // duplicate ids the first one wins.
      if (p.id == id) return &p;
    }
    return nullptr;
  }

  std::filesystem::path catalog_file() const { return catalog_path(root_); }
  std::filesystem::path gallery_file() const { return gallery_path(root_); }

  std::filesystem::path dir_;
  std::filesystem::path data_root_;
  std::filesystem::path root_;
  std::string event_id_;

 private:
  std::string prefix_;
};

}  // namespace corvanta::test_support
