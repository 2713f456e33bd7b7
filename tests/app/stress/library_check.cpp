/*
 * Checks a photo library on disk after a kill and counts what it finds in one LibraryState.
 * check_library first faults a pending crash report, counts leftover temporaries beside the index,
 * and parses events.json; then check_event handles each event. It parses the catalog, checks each
 * photo's placement, its copy files against the source bytes, and its crop files, then walks the
 * event's folders for files no photo records, and checks cached thumbnails. CheckRules decides
 * whether orphans and missing copies are faults or only counted. One SourceBytes cache is shared
 * by all events, so each source file is read once per check.
 */
#include "app/stress/library_check.hpp"

#include <set>
#include <span>
#include <system_error>
#include <unordered_map>

#include "engine/fake_engine.hpp"
#include "quality/image.hpp"
#include "records/event.hpp"
#include "records/records.hpp"

namespace corvanta::stress {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// symlink_status does not follow links, so a symlink never counts as a regular file; the
// error_code turns a failed stat into false instead of a throw.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A file counts as whole only if the image decoder accepts all its bytes; the string is viewed as
// unsigned bytes, not copied.
bool decodes(const std::string& bytes) {
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return decode_image(view).has_value();
}

// Leftovers of interrupted writes: "x.tmp" beside a library file, a
// thumbnail's "x.jpg.<uuid>.tmp", a crops folder's ".staging"/".previous".
bool is_temporary(std::string_view name) {
  return ends_with(name, ".tmp") || ends_with(name, ".staging") || ends_with(name, ".previous");
}

void count_temporaries(const fs::path& folder, LibraryState& state) {
  std::error_code ec;
  // Errors end the listing quietly, so a folder that does not exist adds no temporaries.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temporary(it->path().filename().native())) ++state.temporaries;
  }
}

// Reads each source file at most once per check, because many photos of several events share one
// check.
class SourceBytes {
 public:
  const std::string* get(const std::string& path) {
    auto it = cache_.find(path);
    if (it == cache_.end()) {
      std::optional<std::string> bytes;
      if (is_regular(path)) bytes = test::read_file(path);
      it = cache_.emplace(path, std::move(bytes)).first;
    }
    // A path that is not a regular file is remembered as absent, so later lookups return null
    // without another stat.
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> cache_;
};

// Returning early on a missing or unparsable catalog skips every later check of the event, so that
// event yields one fault only.
void check_event(const EventRecord& event, const CheckRules& rules, SourceBytes& sources, LibraryState& state) {
  const fs::path root = event.root;
  const fs::path data = root / ".orbeline";
  state.roots[event.id] = root;
  auto fault = [&](std::string text) { state.faults.push_back("event " + event.name + ": " + std::move(text)); };

  const fs::path catalog_file = data / "catalog.json";
  if (!is_regular(catalog_file)) {
    fault("catalog.json is missing");
    return;
  }
  auto catalog = parse_catalog(test::read_file(catalog_file));
  if (!catalog) {
    fault("catalog.json does not parse: " + catalog.error());
    return;
  }
  // The gallery file is optional: only a present file that fails to parse is a fault.
  if (const fs::path gallery_file = data / "gallery.json"; is_regular(gallery_file)) {
    if (auto gallery = parse_gallery(test::read_file(gallery_file)); !gallery) {
      fault("gallery.json does not parse: " + gallery.error());
    }
  }
  count_temporaries(data, state);

  // Filled from the catalog before the folders are scanned; the scan treats any file absent from
  // it as an orphan.
  std::map<std::string, std::set<std::string>> recorded;  // folder -> copy names
  std::set<std::string> ids;
  auto& event_ids = state.photo_ids[event.id];
  auto& placements = state.by_placement[event.id];
  for (const Photo& photo : catalog->photos) {
    ++state.photos;
    event_ids.push_back(photo.id);
    placements[photo.placement].push_back(photo.id);
    if (!ids.insert(photo.id).second) fault("photo id " + photo.id + " is listed twice");
    if (photo.copies.empty()) {
      fault("photo " + photo.file_name + " (" + photo.id + ") records no copy");
      continue;
    }
    // The placement names where the photo is.
    bool in_number = false;
    for (const auto& entry : photo.copies) in_number = in_number || (entry.first != "Unsorted" && entry.first != "Rejected");
    // The placement must agree with the copies' folders; for example "auto" with copies in
    // Unsorted and 3 passes, since 3 is a number folder, while "rejected" with only a copy in 3
    // fails. Any other placement string always fails.
    const bool placed = photo.placement == "unsorted"   ? photo.copies.contains("Unsorted")
                        : photo.placement == "rejected" ? photo.copies.contains("Rejected")
                        : photo.placement == "auto" || photo.placement == "manual" ? in_number
                                                                                   : false;
    if (!placed) {
      std::string folders;
      for (const auto& entry : photo.copies) folders += " " + entry.first;
      fault("photo " + photo.id + " is placed \"" + photo.placement + "\" with copies in" + folders);
    }
    const std::string* source = sources.get(photo.source_path);
    if (source == nullptr) fault("the source " + photo.source_path + " is gone");
    std::size_t present = 0;
    for (const auto& [folder, stored] : photo.copies) {
      // The set is per folder across all photos of the event, so two photos naming one file in one
      // folder are caught.
      if (!recorded[folder].insert(stored).second) {
        fault("two photos record the same file " + folder + "/" + stored);
      }
      const fs::path file = root / folder / stored;
      // A missing copy is counted always, but it is a fault only under every_copy_present.
      if (!is_regular(file)) {
        ++state.missing_copies;
        if (rules.every_copy_present) fault("photo " + photo.id + ": its copy " + folder + "/" + stored + " is gone");
        continue;
      }
      ++present;
      ++state.copies;
      // Whole bytes are compared, so a copy cut short or from another card with the same name
      // fails here.
      if (source != nullptr && test::read_file(file) != *source) {
        fault("the copy " + folder + "/" + stored + " does not hold the bytes of " + photo.source_path);
      }
    }
    // Even when missing copies are allowed, a photo with none left on disk is a fault.
    if (present == 0) fault("photo " + photo.file_name + " (" + photo.id + ") has no copy file left on disk");

    // Number crops: files 0.jpg .. n-1.jpg for the n crops recorded, no more.
    const fs::path crops = data / "crops" / photo.id;
    std::size_t files = 0;
    std::error_code ec;
    for (fs::directory_iterator it(crops, ec), end; !ec && it != end; it.increment(ec)) ++files;
    // Every entry counts, so one recorded crop with 0.jpg and 1.jpg present gives 2 files and a
    // mismatch; mismatches are only notes, never faults.
    bool matches = files == photo.crops.size();
    for (std::size_t i = 0; matches && i < photo.crops.size(); ++i) {
      matches = is_regular(crops / (std::to_string(i) + ".jpg"));
    }
    if (!matches) {
      ++state.crop_mismatches;
      state.notes.push_back("photo " + photo.id + " records " + std::to_string(photo.crops.size()) +
                            " crops; its crops folder holds " + std::to_string(files) + " files");
    }
  }

  // Every file in the event's folders: recorded by a photo, or an orphan.
  std::error_code ec;
  for (fs::directory_iterator top(root, ec), end; !ec && top != end; top.increment(ec)) {
    const std::string folder = top->path().filename().string();
    if (folder == ".orbeline") continue;
    // A plain file at the top of the event folder is a fault under every rule.
    if (!top->is_directory()) {
      fault("a stray file " + folder + " lies in the event folder");
      continue;
    }
    std::error_code inner;
    for (fs::directory_iterator it(top->path(), inner); !inner && it != end; it.increment(inner)) {
      const std::string name = it->path().filename().string();
      // Only regular files can be orphans; subfolders and other entries are skipped.
      if (!it->is_regular_file()) continue;
      auto known = recorded.find(folder);
      if (known != recorded.end() && known->second.contains(name)) continue;
      ++state.orphans;
      if (folder != "Unsorted" && folder != "Rejected") ++state.number_orphans;
      // Decoding separates a whole copy left by a kill from one whose write was cut short.
      const bool whole = decodes(test::read_file(it->path()));
      if (!whole) ++state.partial_orphans;
      if (!rules.orphans_allowed) fault("the file " + folder + "/" + name + " is recorded by no photo");
    }
  }

  // Cached thumbnails: whole JPEG files, or temporaries that nobody serves.
  for (fs::directory_iterator it(data / "thumbs", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Temporary thumbnails are counted, not checked, since they are never served.
    if (is_temporary(name)) {
      ++state.temporaries;
      continue;
    }
    ++state.thumbnails;
    if (!decodes(test::read_file(it->path()))) fault("the cached thumbnail " + name + " does not decode");
  }
  count_temporaries(data / "crops", state);
}

}  // namespace

LibraryState check_library(const fs::path& data_root, const CheckRules& rules) {
  LibraryState state;
  // A pending crash report means the front end recorded a crash of its own, not a kill, so it is a
  // fault under every rule.
  if (is_regular(data_root / "crash-pending.json")) {
    state.faults.push_back("a crash report is pending: " + test::read_file(data_root / "crash-pending.json"));
  }
  count_temporaries(data_root, state);
  const fs::path index = data_root / "events.json";
  if (!is_regular(index)) {
    state.faults.push_back("events.json is missing");
    return state;
  }
  auto events = parse_event_list(test::read_file(index));
  if (!events) {
    state.faults.push_back("events.json does not parse: " + events.error());
    return state;
  }
  // One cache for all events, so a source imported into two events is read once.
  SourceBytes sources;
  for (const EventRecord& event : *events) {
    ++state.events;
    check_event(event, rules, sources, state);
  }
  return state;
}

}  // namespace corvanta::stress
