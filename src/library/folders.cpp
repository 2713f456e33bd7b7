/*
 * Lists, summarises, creates and reveals an event's filing folders. Each entry point takes the
 * library lock, finds the event, and reads the catalog under that lock. A photo counts as in a
 * folder when its `copies` map has that folder as a key, and counts and covers are drawn from
 * that. Creating a folder checks the number and the path, makes the folder on disk, then lists it
 * in the catalog and writes the catalog. Revealing a folder works through an open handle on the
 * event folder, so it can confirm the path still names that folder before the file manager gets
 * it.
 */
#include "library/folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "library/event_identity.hpp"
#include "library/filing.hpp"
#include "library/numbers.hpp"
#include "library/orderings.hpp"
#include "platform/explorer.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace {

// One linear pass over every photo; a photo with a copy in the folder counts once.
std::uint32_t count_in_folder(const Catalog& catalog, const std::string& folder) {
  std::uint32_t count = 0;
  for (const Photo& photo : catalog.photos) {
    if (photo.copies.contains(folder)) ++count;
  }
  return count;
}

}  // namespace

// Succeeds only when `folder` stays inside `root`. Otherwise the failure is sorted by the state of
// `root`: if it is missing or not a directory, the result is the missing-folder text. Any other
// stat error gives the OS error text. Only when `root` is still a directory is the folder reported
// as leading outside.
std::expected<void, std::string> check_event_folder(const std::filesystem::path& root,
                                                    const std::filesystem::path& folder) {
  if (stays_inside(root, folder)) return {};
  // The check fails too when the event folder goes meanwhile (its drive
  // unplugged) or cannot be read: that is told as itself.
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    const int err = errno;
    if (is_missing_error(err)) return std::unexpected(missing_event_folder_text(root));
    return std::unexpected(os_error_text(err));
  }
  // A path that exists but is no longer a directory, such as a file left where the event was,
  // counts as the event being gone.
  if (!S_ISDIR(info.st_mode)) return std::unexpected(missing_event_folder_text(root));
  return std::unexpected("The folder \"" + folder.lexically_relative(root).string() +
                         "\" leads outside the event folder, so nothing is written to it or deleted from it.");
}

std::expected<void, std::string> check_event_folder(const LibraryGuard& guard, const std::filesystem::path& root,
                                                    const std::filesystem::path& folder) {
  auto inside = check_event_folder(root, folder);
  // Any failure, whatever its text, becomes the missing-folder text when the guard finds the event
  // gone.
  if (!inside && guard.event_gone(root)) return std::unexpected(missing_event_folder_text(root));
  return inside;
}

std::optional<std::string> folder_cover(const Catalog& catalog, std::string_view folder) {
  const std::string key(folder);
  const Photo* cover = nullptr;
  for (const Photo& photo : catalog.photos) {
    if (!photo.copies.contains(key)) continue;
    // `capture_less` is strict, so on equal capture time and file name the photo earlier in the
    // list stays the cover.
    if (cover == nullptr || capture_less(photo.captured_at, photo.file_name, cover->captured_at,
                                         cover->file_name)) {
      cover = &photo;
    }
  }
  // A folder with no copies has no cover.
  if (cover == nullptr) return std::nullopt;
  return cover->id;
}

std::vector<FolderSummary> folder_summaries(std::vector<std::string> names,
                                            const Catalog& catalog) {
  // One pass over the photos for every folder at once: each folder's count
  // and its first photo in capture order (the earliest in the list on a tie).
  struct Tally {
    std::uint32_t count = 0;
    const Photo* cover = nullptr;
  };
  // Folders that are not in `names` are skipped at the lookup below. A name that appears twice in
  // `names` shares one tally and gives two equal summaries.
  std::unordered_map<std::string_view, Tally> tallies;
  tallies.reserve(names.size());
  for (const std::string& name : names) tallies.try_emplace(name);
  for (const Photo& photo : catalog.photos) {
    for (const auto& [folder, stored] : photo.copies) {
      const auto it = tallies.find(folder);
      if (it == tallies.end()) continue;
      Tally& tally = it->second;
      ++tally.count;
      if (tally.cover == nullptr || capture_less(photo.captured_at, photo.file_name, tally.cover->captured_at,
                                                 tally.cover->file_name)) {
        tally.cover = &photo;
      }
    }
  }
  std::vector<FolderSummary> summaries;
  summaries.reserve(names.size());
  for (const std::string& name : names) {
    const Tally& tally = tallies.at(name);  // keyed by views of `names`: nothing is moved out
    FolderSummary summary;
    summary.count = tally.count;
    if (tally.cover != nullptr) summary.cover_id = tally.cover->id;
    summary.name = name;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::expected<std::vector<FolderSummary>, std::string> list_folders_core(
    const std::filesystem::path& data_root, std::string_view event_id) {
  LibraryGuard guard = lock_library(data_root);
  auto record = find_event(guard, data_root, event_id);
  if (!record) return std::unexpected(std::move(record.error()));
  auto catalog = read_catalog(guard, std::filesystem::path(record->root));
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  std::vector<std::string> names = catalog->folders;
  // "Unsorted" is always listed, even when the catalog does not name it.
  if (std::find(names.begin(), names.end(), "Unsorted") == names.end()) {
    names.emplace_back("Unsorted");
  }
  sort_folders(names);
  // `unique` removes only adjacent repeats, so it relies on the sort to bring equal names
  // together. For example, {"12","Unsorted","12"} becomes one "12" and one "Unsorted".
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return folder_summaries(std::move(names), *catalog);
}

std::expected<FolderSummary, std::string> create_folder_core(const std::filesystem::path& data_root,
                                                             std::string_view event_id,
                                                             std::string_view number) {
  LibraryGuard guard = lock_library(data_root);
  // An invalid number is refused before any event is looked up or any disk access.
  auto normal = normalize_number(number);
  if (!normal) return std::unexpected(std::string("Enter a competition number up to 4 digits."));
  auto record = find_event_to_write(guard, data_root, event_id);
  if (!record) return std::unexpected(std::move(record.error()));
  std::filesystem::path root(record->root);
  // A lock-file problem stops the operation before anything is made on disk.
  if (!guard.lock_file_error().empty()) return std::unexpected(guard.lock_file_error());
  if (auto inside = check_event_folder(root, root / *normal); !inside) return std::unexpected(inside.error());
  // A failure is the system's description, without the code.
  if (auto made = make_filing_folder(guard, root, *normal, os_error_description); !made) {
    return std::unexpected(std::move(made.error()));
  }
  auto catalog = read_catalog(guard, root);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // A folder already listed is not added twice, but the catalog is written all the same.
  if (std::find(catalog->folders.begin(), catalog->folders.end(), *normal) ==
      catalog->folders.end()) {
    catalog->folders.push_back(*normal);
  }
  if (auto written = write_catalog(guard, root, *catalog); !written) {
    return std::unexpected(written.error());
  }
  FolderSummary summary;
  // The count comes from the catalog as read, so an existing folder that already holds copies
  // reports them.
  summary.count = count_in_folder(*catalog, *normal);
  summary.name = std::move(*normal);
  return summary;
}

std::expected<void, std::string> reveal_folder_core(const std::filesystem::path& data_root,
                                                    std::string_view event_id,
                                                    std::string_view folder) {
  LibraryGuard guard = lock_library(data_root);
  auto record = find_event(guard, data_root, event_id);
  if (!record) return std::unexpected(std::move(record.error()));
  std::filesystem::path root(record->root);
  // Only the event's own folder is shown, or has a folder made in it: never
  // the bare folder that an unplugged drive leaves at its path, nor another
  // drive's event mounted there.
  auto at = open_event_folder(root, record->id);
  if (!at) return std::unexpected(std::move(at.error()));
  std::filesystem::path shown = root;
  // An empty folder name, or ".", shows the event folder itself.
  if (!folder.empty() && folder != ".") {
    auto name = normalize_folder(folder);
    // A name that `normalize_folder` does not accept is refused before any path is built from it.
    if (!name) return std::unexpected(std::string("Unknown folder"));
    shown = root / *name;
    if (auto inside = check_event_folder(root, shown); !inside) return inside;
    // A folder of the event is made when missing, in the event folder found
    // above.
    if (auto made = make_folder_at(at->get(), *name); !made) {
      return std::unexpected(os_error_description(made.error()));
    }
  }
  // The file manager is given the path: it must still name that folder.
  if (auto still = check_still_at(at->get(), root); !still) return still;
  return open_in_explorer(shown);
}

}  // namespace corvanta
