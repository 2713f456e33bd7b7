// A throw-away data root with one event, photos with real files, and helpers
// to read and write the event's catalog and looks under the library lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/events.hpp"
#include "library/store.hpp"
#include "records/records.hpp"

namespace corvanta::testing_event {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class EventTest : public ::testing::Test {
 protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvanta-assign-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        data_root_ = dir_ / "data";
        fs::create_directories(dir_ / "events");
        fs::create_directories(dir_ / "cards");
        auto summary = create_event_core(data_root_, "Spring Show", (dir_ / "events").string());
        ASSERT_TRUE(summary.has_value()) << summary.error();
        event_id_ = summary->id;
        root_ = summary->root;
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A photo with its source on the "card" and a copy in "Unsorted".
    Photo make_photo(const std::string& id, const std::string& file_name) {
        const fs::path source = dir_ / "cards" / file_name;
        write_bytes(source, "JPEG bytes of " + file_name);
        write_bytes(root_ / "Unsorted" / file_name, "JPEG bytes of " + file_name);
        Photo photo;
        photo.id = id;
        photo.source_path = source.string();
        photo.file_name = file_name;
        photo.copies["Unsorted"] = file_name;
        photo.placement = "unsorted";
        photo.imported_at = "2026-05-01T10:00:00+00:00";
        return photo;
    }

    // Removes every file of a photo: its source and its copies.
    void lose_files(const Photo& photo) {
        fs::remove(photo.source_path);
        for (const auto& [folder, name] : photo.copies) fs::remove(root_ / folder / name);
    }

    Catalog catalog() {
        const auto guard = lock_library(data_root_);
        auto c = read_catalog(guard, root_);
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
            if (p.id == id) return &p;
        }
        return nullptr;
    }

    fs::path catalog_file() const { return catalog_path(root_); }
    fs::path gallery_file() const { return gallery_path(root_); }

    // Makes the next catalog write fail: a folder that is not empty where its
    // temporary file goes.
    void block_catalog_write() {
        write_bytes(temporary_path(catalog_file()) / "in-the-way", "x");
    }
    void unblock_catalog_write() { fs::remove_all(temporary_path(catalog_file())); }

    // Every regular file under the event folder (relative path -> bytes).
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file()) {
                out[fs::relative(entry.path(), root_).string()] = read_bytes(entry.path());
            }
        }
        return out;
    }

    fs::path dir_;
    fs::path data_root_;
    fs::path root_;
    std::string event_id_;
};

}  // namespace corvanta::testing_event
