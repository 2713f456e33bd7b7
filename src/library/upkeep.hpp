#pragma once
// Bringing a catalog back in line with the disk before the watch folder
// imports: forgetting copies whose files are gone, dropping photos with no
// copy left (their sources retired so the watch folder does not bring them
// back), and forgetting undo entries, folders and retired sources that are
// gone. Plain functions on records; the caller holds the library lock and
// writes the catalog.
//
// Only "does not exist" counts as gone: a file that cannot be examined (an
// I/O error, a card being removed) leaves everything as it is until the next
// poll.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

struct PruneTally {
  std::uint32_t removed = 0;            // photos that lost at least one copy
  std::vector<std::string> retired;     // sources of the dropped photos
  std::vector<std::string> dropped;     // ids of the dropped photos
};

// Forgets the photo's missing copies. False when the photo has no copy left
// and must be dropped (its thumbnails and crops are deleted).
bool prune_missing_copies(const std::filesystem::path& root, Photo& photo, PruneTally& tally);

// The photo pass over the catalog's photos: drops the photos that have no
// copy left. Returns the tally.
PruneTally prune_photos(const std::filesystem::path& root, std::vector<Photo>& photos);

// Keeps the retired sources that still name a regular file.
void prune_retired_sources(std::vector<std::string>& retired_sources);
// Removes every entry equal to `source`.
void unretire_source(std::vector<std::string>& retired_sources, std::string_view source);
// Removes the undo entries of dropped photos.
void forget_undo_ids(std::vector<std::string>& undo_ids, const std::vector<std::string>& dropped);
// Keeps "Unsorted", "Rejected", folders holding a copy, and folders that
// still exist on disk.
void prune_missing_folders(std::vector<std::string>& folders, const std::vector<Photo>& photos,
                           const std::filesystem::path& root);

}  // namespace corvanta
