// A throw-away data root with one event, photos with real files, and helpers
// to read and write the event's catalog and looks under the library lock.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "library/store.hpp"
#include "records/records.hpp"
#include "support/event_folder.hpp"
#include "support/files.hpp"

namespace corvanta::testing_event {

namespace fs = std::filesystem;

using test_support::read_bytes;
using test_support::write_bytes;

class EventTest : public test_support::EventFolderTest {
 protected:
    EventTest() : EventFolderTest("corvanta-assign") {}

    // Removes every file of a photo: its source and its copies.
    void lose_files(const Photo& photo) {
        fs::remove(photo.source_path);
        for (const auto& [folder, name] : photo.copies) fs::remove(root_ / folder / name);
    }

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
};

}  // namespace corvanta::testing_event
