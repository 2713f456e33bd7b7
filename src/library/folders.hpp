#pragma once
// Folders of an event: listing with counts and covers, creating a number
// folder, and showing a folder in the file manager. Each `_core` operation
// takes the library lock itself for its whole run.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store.hpp"

namespace corvanta {

// Every place that creates a folder in an event, copies into one or deletes
// from one asks this first. `folder` lies below `root`; it is refused when a
// link on the way (the folder itself, or ".orbeline", say) leads outside the
// event folder or nowhere, so nothing outside the event is ever written or
// deleted: "The folder "12" leads outside the event folder, so nothing is
// written to it or deleted from it."
// When the check fails because the event folder is gone, or cannot be
// examined, the failure is told as that: the drive text, or the system's.
std::expected<void, std::string> check_event_folder(const std::filesystem::path& root,
                                                    const std::filesystem::path& folder);
// The same within an operation that holds the event's lock: the drive text
// too once `root` names another folder than the one locked.
std::expected<void, std::string> check_event_folder(const LibraryGuard& guard, const std::filesystem::path& root,
                                                    const std::filesystem::path& folder);

// "Unsorted" (always), then the catalog's folders, in folder order, each once.
std::expected<std::vector<FolderSummary>, std::string> list_folders_core(
    const std::filesystem::path& data_root, std::string_view event_id);

// One summary per name, in the given order.
std::vector<FolderSummary> folder_summaries(std::vector<std::string> names,
                                            const Catalog& catalog);

// The photo of the folder with the smallest `capturedAt`, then `fileName`
// (by bytes; the first in the catalog among equals); none for an empty folder.
std::optional<std::string> folder_cover(const Catalog& catalog, std::string_view folder);

// Creates the number folder on disk and lists it in the catalog.
// "Enter a competition number up to 4 digits." for a text that is no number.
std::expected<FolderSummary, std::string> create_folder_core(const std::filesystem::path& data_root,
                                                             std::string_view event_id,
                                                             std::string_view number);

// Opens the event folder ("" or ".") or one of its folders ("Unsorted",
// "Rejected" or a number, created when missing) in the file manager. An
// event whose folder is not there as the event's own (event_identity.hpp:
// its drive away, the bare folder it leaves, another drive's event at its
// path) has nothing shown and nothing made: the drive text, or why the
// folder cannot be read.
std::expected<void, std::string> reveal_folder_core(const std::filesystem::path& data_root,
                                                    std::string_view event_id,
                                                    std::string_view folder);

}  // namespace corvanta
