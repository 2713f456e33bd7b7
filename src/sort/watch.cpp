#include "sort/watch.hpp"

#include <dirent.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/import.hpp"
#include "library/source_facts.hpp"
#include "library/store.hpp"
#include "library/upkeep.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "rawscan/wholeness.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

// The upkeep mends the catalog after what was deleted on disk: like any
// mending, only while the poll holds the event's lock, which it takes when
// it is free. While another program holds it, or it cannot be taken, the
// upkeep waits for a later poll and this one changes nothing.

// Step 1: retired sources whose files are gone are forgotten. Returns the
// watch path.
std::expected<std::string, std::string> forget_gone_sources(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const bool held = guard.try_hold_event(event->root);
  auto catalog = read_catalog(guard, event->root);
  if (!catalog) return std::unexpected(catalog.error());
  if (!held) return catalog->watch_path;
  const std::size_t before = catalog->retired_sources.size();
  prune_retired_sources(catalog->retired_sources);
  if (catalog->retired_sources.size() < before) {
    if (auto written = write_catalog(guard, event->root, *catalog); !written) {
      return std::unexpected(written.error());
    }
  }
  return catalog->watch_path;
}

struct PruneOutcome {
  std::uint32_t removed = 0;
  fs::path event_root;
  // Sources the watch import will skip while they still hold their photo:
  // every photo's, and the retired ones, each with the looks its photos
  // had (none known for a photo imported before looks were kept).
  std::unordered_map<std::string, std::vector<FileLook>> settled;
};

// Step 2: copies and folders deleted on disk leave the catalog.
std::expected<PruneOutcome, std::string> forget_vanished(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const bool held = guard.try_hold_event(event->root);
  auto catalog = read_catalog(guard, event->root);
  if (!catalog) return std::unexpected(catalog.error());

  PruneOutcome outcome;
  outcome.event_root = event->root;
  auto& retired = catalog->retired_sources;
  if (held) {
    PruneTally tally = prune_photos(outcome.event_root, catalog->photos);
    outcome.removed = tally.removed;
    for (const auto& source : tally.retired) {
      if (!source.empty() && std::find(retired.begin(), retired.end(), source) == retired.end()) {
        retired.push_back(source);
      }
    }
    if (!tally.dropped.empty()) forget_undo_ids(catalog->undo_ids, tally.dropped);
    const std::size_t folders_before = catalog->folders.size();
    prune_missing_folders(catalog->folders, catalog->photos, outcome.event_root);
    if (catalog->folders.size() < folders_before) ++outcome.removed;
    if (outcome.removed != 0) {
      if (auto written = write_catalog(guard, outcome.event_root, *catalog); !written) {
        return std::unexpected(written.error());
      }
    }
  }
  const SourceFacts facts = read_source_facts(guard, outcome.event_root);
  for (const Photo& photo : catalog->photos) {
    auto& looks = outcome.settled[photo.source_path];
    if (auto fact = facts.find(photo.id); fact != facts.end() && fact->second.source == photo.source_path) {
      looks.push_back(fact->second.look);
    }
  }
  for (const auto& source : retired) outcome.settled[source];
  for (const auto& [id, fact] : facts) {
    if (auto it = outcome.settled.find(fact.source); it != outcome.settled.end()) it->second.push_back(fact.look);
  }
  return outcome;
}

// The files of the watch folder that the import may take now: every file
// that still looks as its known photo did (the import skips them and counts
// them), and every other one (a new file, or a known name that now holds
// something else or more) that looks finished: as it did at the previous
// poll, and whole by its format or quiet for long enough.
std::vector<std::string> files_to_import(const std::string& watch_path, std::string_view event_id,
                                         const PruneOutcome& pruned, WatchMemory& memory) {
  const fs::path watch = watch_path;
  std::vector<fs::path> found;
  std::vector<fs::path> photos;
  if (is_existing_folder(watch)) {
    list_folder_files(watch, found);
    for (const auto& file : found) collect_photo_files(file, pruned.event_root, photos);
  } else {
    collect_photo_files(watch, pruned.event_root, photos);
  }

  WatchMemory::Files now;
  std::vector<std::string> ready;
  std::vector<std::pair<fs::path, std::string>> fresh;
  for (const auto& file : photos) {
    std::string source = utf8_lossy(file.native());
    const auto look = look_of(file);
    if (!look) continue;
    if (auto known = pruned.settled.find(source); known != pruned.settled.end()) {
      // With no look known (photos imported before looks were kept) the
      // import compares the bytes.
      const auto& looks = known->second;
      if (looks.empty() || std::find(looks.begin(), looks.end(), *look) != looks.end()) {
        ready.push_back(file.native());
        continue;
      }
    }
    now.emplace(source, *look);
    fresh.emplace_back(file, std::move(source));
  }
  const auto steady = memory.observe(event_id, now);
  for (const auto& [path, source] : fresh) {
    const auto quiet = steady.find(source);
    if (quiet == steady.end()) continue;
    if (quiet->second < memory.partial_quiet() && photo_file_wholeness(path) == Wholeness::partial) continue;
    ready.push_back(path.native());
  }
  return ready;
}

}  // namespace

std::map<std::string, WatchMemory::Clock::duration> WatchMemory::observe(std::string_view event_id,
                                                                        const Files& now) {
  const Clock::time_point at = clock_();
  std::map<std::string, Entry> seen;
  std::map<std::string, Clock::duration> steady;
  std::lock_guard lock(mutex_);
  auto it = events_.find(event_id);
  if (it == events_.end()) it = events_.emplace(std::string(event_id), std::map<std::string, Entry>{}).first;
  for (const auto& [source, look] : now) {
    Entry entry{look, at};
    if (auto before = it->second.find(source); before != it->second.end() && before->second.look == look) {
      entry.since = before->second.since;
      steady.emplace(source, at - entry.since);
    }
    seen.emplace(source, entry);
  }
  it->second = std::move(seen);
  return steady;
}

WatchMemory& process_watch_memory() {
  static auto* memory = new WatchMemory;  // never destroyed: polls may run at exit
  return *memory;
}

std::expected<std::string, std::string> set_watch_core(const fs::path& data_root, std::string_view event_id,
                                                       std::string_view path) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event_to_write(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  auto catalog = read_catalog(guard, event->root);
  if (!catalog) return std::unexpected(catalog.error());
  const std::string trimmed(trim_unicode(path));
  // A NUL would end the path early for the system; a relative path would
  // mean another folder from another working folder.
  if (!trimmed.empty() && (!is_absolute_path_text(trimmed) || !is_existing_folder(fs::path(trimmed)))) {
    return std::unexpected(std::string(kChooseWatchFolderText));
  }
  catalog->watch_path = trimmed;
  if (auto written = write_catalog(guard, event->root, *catalog); !written) {
    return std::unexpected(written.error());
  }
  return trimmed;
}

std::expected<ImportSummary, std::string> poll_watch_folder(const fs::path& data_root, std::string_view event_id) {
  return poll_watch_folder(data_root, event_id, process_watch_memory());
}

std::expected<ImportSummary, std::string> poll_watch_folder(const fs::path& data_root, std::string_view event_id,
                                                            WatchMemory& memory) {
  const auto watch_path = forget_gone_sources(data_root, event_id);
  if (!watch_path) return std::unexpected(watch_path.error());
  auto pruned = forget_vanished(data_root, event_id);
  if (!pruned) return std::unexpected(pruned.error());

  ImportSummary summary;
  summary.removed = pruned->removed;
  if (watch_path->empty()) return summary;
  // A card reader pulled out, or the drive of the watch folder: said, so
  // that nobody takes the silence for a camera that sends nothing.
  if (names_nothing(*watch_path)) summary.missing.push_back(*watch_path);

  const std::vector<std::string> ready = files_to_import(*watch_path, event_id, *pruned, memory);
  auto imported = import_files(data_root, event_id, ready, true);
  if (!imported) return std::unexpected(imported.error());
  summary.imported = imported->imported;
  summary.skipped = imported->skipped;
  // A photo brought up to its whole file is no new photo, but the page must
  // show it again, and sort it again.
  summary.removed += imported->completed;
  summary.completed = imported->completed;
  summary.not_completed = std::move(imported->not_completed);
  summary.not_removed = std::move(imported->not_removed);
  summary.completed_by_hand = std::move(imported->completed_by_hand);
  return summary;
}

}  // namespace corvanta
