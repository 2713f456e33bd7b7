/*
 * Checks each photo's recorded copies against the disk and shrinks the catalog's lists in place.
 * prune_photos runs prune_missing_copies over every photo, keeps the approved ones in their
 * original order, and gathers one PruneTally whose dropped ids are what forget_undo_ids takes.
 * Folder and retired-source pruning rely on stat_presence, which tells certain absence apart from
 * a failure to look, so an unreadable path never causes a removal.
 */
#include "library/upkeep.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "library/filing.hpp"
#include "platform/files.hpp"

namespace corvanta {

namespace {

// Gone for sure (ENOENT, ENOTDIR), present, or not known.
enum class Presence { present, gone, unknown };

// Uses stat, so a symbolic link is judged by its target. An existing path of the wrong kind, such
// as a folder where a file is wanted, counts as gone.
Presence stat_presence(const std::filesystem::path& path, bool want_folder) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    bool right_kind = want_folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    return right_kind ? Presence::present : Presence::gone;
  }
  return is_missing_error(errno) ? Presence::gone : Presence::unknown;
}

}  // namespace

bool prune_missing_copies(const std::filesystem::path& root, Photo& photo, PruneTally& tally) {
  // Names are gathered first and erased after the loop, so photo.copies is not changed while it is
  // being walked.
  std::vector<std::string> missing;
  for (const auto& [folder, stored] : photo.copies) {
    // An entry that names no path inside the event counts as missing.
    if (copy_state(root, folder, stored) == CopyState::missing) missing.push_back(folder);
  }
  if (missing.empty()) return true;
  for (const auto& folder : missing) photo.copies.erase(folder);
  // This counts photos, not copies: a photo losing three copies adds one, and a photo dropped
  // below also counts.
  ++tally.removed;
  if (photo.copies.empty()) {
    tally.retired.push_back(photo.source_path);
    tally.dropped.push_back(photo.id);
    remove_thumbnails(root, photo.id);
    remove_crops(root, photo.id);
    // False tells prune_photos to leave this photo out of the kept list.
    return false;
  }
  // photo.copies is not empty here. Placement is rewritten only when every remaining copy sits in
  // a review folder: {Rejected} gives "rejected", {Unsorted} or {Unsorted, Rejected} gives
  // "unsorted", and any other folder leaves it untouched.
  bool only_review_folders = std::all_of(photo.copies.begin(), photo.copies.end(), [](const auto& entry) {
    return entry.first == "Unsorted" || entry.first == "Rejected";
  });
  if (only_review_folders) {
    bool rejected_only = photo.copies.contains("Rejected") && !photo.copies.contains("Unsorted");
    photo.placement = rejected_only ? "rejected" : "unsorted";
  }
  return true;
}

PruneTally prune_photos(const std::filesystem::path& root, std::vector<Photo>& photos) {
  PruneTally tally;
  std::vector<Photo> kept;
  kept.reserve(photos.size());
  // Kept photos are moved out in order; the moved-from originals vanish when `photos` is replaced
  // below.
  for (Photo& photo : photos) {
    if (prune_missing_copies(root, photo, tally)) kept.push_back(std::move(photo));
  }
  photos = std::move(kept);
  return tally;
}

void prune_retired_sources(std::vector<std::string>& retired_sources) {
  std::erase_if(retired_sources, [](const std::string& source) {
    // A source that cannot be examined stays retired until it can be.
    return stat_presence(std::filesystem::path(source), false) == Presence::gone;
  });
}

void unretire_source(std::vector<std::string>& retired_sources, std::string_view source) {
  std::erase_if(retired_sources, [&](const std::string& entry) { return entry == source; });
}

void forget_undo_ids(std::vector<std::string>& undo_ids, const std::vector<std::string>& dropped) {
  std::set<std::string_view> gone(dropped.begin(), dropped.end());
  std::erase_if(undo_ids, [&](const std::string& id) { return gone.contains(id); });
}

void prune_missing_folders(std::vector<std::string>& folders, const std::vector<Photo>& photos,
                           const std::filesystem::path& root) {
  // These are views into the photos' copy keys. A folder named by any copy is kept even when it is
  // missing on disk.
  std::set<std::string_view> used;
  for (const Photo& photo : photos) {
    for (const auto& [folder, stored] : photo.copies) used.insert(folder);
  }
  std::erase_if(folders, [&](const std::string& name) {
    if (name == "Unsorted" || name == "Rejected" || used.contains(name)) return false;
    auto dir = folder_path(root, name);
    if (!dir) return false;  // not a folder of ours to judge; keep it listed
    return stat_presence(*dir, true) == Presence::gone;
  });
}

}  // namespace corvanta
