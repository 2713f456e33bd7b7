#include "library/events.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>

#include "library/event_identity.hpp"
#include "library/numbers.hpp"
#include "library/orderings.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace corvanta {

namespace {

bool is_cleaned_character(unsigned char c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return c < 0x20;
  }
}

// How many names the search for a free event folder tries ("Gala", "Gala 2"
// ... "Gala 1000") before it gives up.
constexpr std::uint64_t kEventFolderTries = 1000;

// An event folder's path as the index names it, in normal form, without a
// separator at its end.
std::string normal_root(const std::filesystem::path& root) {
  std::string text = root.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folder a path names for the system now: the links in its longest
// existing part resolved, the rest appended, in normal form. The path's own
// normal form when that part cannot be examined (a dead drive, no access).
std::string resolved_root(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? normal_root(path) : normal_root(resolved);
}

// An event folder's path as written and as it resolves now, each also with
// its letters folded to one case.
struct FolderForms {
  explicit FolderForms(const std::filesystem::path& path)
      : written(normal_root(path)),
        resolved(resolved_root(path)),
        folded_written(fold_letter_case(written)),
        folded_resolved(fold_letter_case(resolved)) {}
  // The same folder, byte for byte, in either form.
  bool same(const FolderForms& other) const {
    return written == other.written || written == other.resolved || resolved == other.written ||
           resolved == other.resolved;
  }
  // The same folder but for letter case.
  bool alike(const FolderForms& other) const {
    return folded_written == other.folded_written || folded_written == other.folded_resolved ||
           folded_resolved == other.folded_written || folded_resolved == other.folded_resolved;
  }
  std::string written, resolved, folded_written, folded_resolved;
};

// A folder that a listed event uses. Whether its drive is connected or not,
// it is never made another event's.
struct ListedRoot {
  std::filesystem::path root;
  std::string id;
  FolderForms forms;
};

std::vector<ListedRoot> listed_roots(const LibraryGuard& guard, const std::filesystem::path& data_root) {
  std::vector<ListedRoot> roots;
  // An index that cannot be read fails the creation later, as it always has.
  if (auto events = read_events(guard, data_root)) {
    for (EventRecord& record : *events) {
      std::filesystem::path root(std::move(record.root));
      FolderForms forms(root);
      roots.push_back(ListedRoot{std::move(root), std::move(record.id), std::move(forms)});
    }
  }
  return roots;
}

// Whether a new event's folder at `candidate` would be a listed event's:
//  - its path, or what it resolves to with the links in its existing part
//    followed, is a listed event's folder (written or resolved so);
//  - or the two differ only in letter case while that event's folder is not
//    there as the event's (its drive is away): whether its file system
//    ignores case cannot be asked then, and the drives that carry events
//    from computer to computer (exFAT, FAT, NTFS) do, so that "gala" would
//    name "Gala"'s folder once the drive is back.
// A listed event whose folder is there needs no such guess: a name that its
// file system takes for that folder's is found there (the search goes on
// past what is there), and one that it does not is another folder.
bool takes_listed_folder(const std::filesystem::path& candidate, const std::vector<ListedRoot>& listed) {
  const FolderForms forms(candidate);
  for (const ListedRoot& root : listed) {
    if (forms.same(root.forms)) return true;
  }
  for (const ListedRoot& root : listed) {
    if (forms.alike(root.forms) && !check_event_identity(root.root, root.id)) return true;
  }
  return false;
}

// Creates the event folder at the first free name. A name counts as taken
// when it would be a listed event's folder (`takes_listed_folder`), when
// something is there (lstat succeeds) or mkdir finds it there; every other
// error ends the search with its text, and so does running out of tries.
std::expected<std::filesystem::path, std::string> make_event_folder(
    const std::filesystem::path& parent, const std::string& folder_name, const std::vector<ListedRoot>& listed) {
  for (std::uint64_t n = 1; n <= kEventFolderTries; ++n) {
    std::string name = n == 1 ? folder_name : folder_name + " " + std::to_string(n);
    std::filesystem::path candidate = parent / name;
    if (takes_listed_folder(candidate, listed)) continue;
    auto kind = lstat_kind(candidate);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind) continue;
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    int err = errno;
    if (err == EEXIST) continue;
    return std::unexpected(os_error_text(err));
  }
  return std::unexpected("Every folder name for \"" + folder_name +
                         "\" is taken in that folder. Choose another name or folder for the event.");
}

}  // namespace

std::string event_folder_name(std::string_view trimmed_name) {
  std::string cleaned;
  cleaned.reserve(trimmed_name.size());
  for (char c : trimmed_name) {
    cleaned.push_back(is_cleaned_character(static_cast<unsigned char>(c)) ? '-' : c);
  }
  std::string_view view = trim_unicode(cleaned);
  while (!view.empty() && view.front() == '.') view.remove_prefix(1);
  while (!view.empty() && view.back() == '.') view.remove_suffix(1);
  if (view.empty()) return "Event";
  return std::string(view);
}

namespace {

// The figures of one catalog file for the events list, with the stamp of
// the file they were worked out from: the list of many events reads only
// the catalogs that changed since. Used under the library lock only.
struct CatalogFigures {
  FileStamp file;
  EventSummary figures;  // the record's own fields left empty
};
constexpr std::size_t kRememberedFigures = 64;

std::map<std::string, CatalogFigures>& remembered_figures() {
  static auto* figures = new std::map<std::string, CatalogFigures>;  // lives until the process ends
  return *figures;
}

EventSummary catalog_figures(Catalog catalog) {
  EventSummary summary;
  summary.photo_count = static_cast<std::uint32_t>(catalog.photos.size());
  for (const Photo& photo : catalog.photos) {
    if (photo.copies.contains("Unsorted")) ++summary.unsorted_count;
    if (photo.placement == "auto") ++summary.auto_count;
    if (photo.placement == "manual") ++summary.manual_count;
    if (photo.imported_at > summary.last_imported_at) summary.last_imported_at = photo.imported_at;
  }
  for (const std::string& folder : catalog.folders) {
    if (folder != "Unsorted" && folder != "Rejected") ++summary.folder_count;
  }
  std::set<std::string> seen;
  for (const std::string& entry : catalog.roster) {
    auto number = normalize_number(entry);
    if (!number || !seen.insert(*number).second) continue;
    for (const Photo& photo : catalog.photos) {
      if (photo.copies.contains(*number)) {
        ++summary.roster_filed;
        break;
      }
    }
  }
  summary.roster = std::move(catalog.roster);
  summary.recent = std::move(catalog.recent);
  summary.watch_path = std::move(catalog.watch_path);
  return summary;
}

}  // namespace

EventSummary summarize_event(const LibraryGuard& guard, const EventRecord& record) {
  const std::filesystem::path root(record.root);
  const std::filesystem::path path = catalog_path(root);
  auto& remembered = remembered_figures();
  EventSummary summary;
  guard.expect_event(record);
  if (!guard.check_event(root)) {
    // Away: its folder is gone, holds another event or none, or cannot be read.
    summary.folder_missing = true;
  } else if (auto it = remembered.find(path.native()); it != remembered.end() && it->second.file.still_at(path)) {
    summary = it->second.figures;
  } else {
    if (it != remembered.end()) remembered.erase(it);
    // Taken before the read: the figures are remembered only when the file
    // is still the one stamped.
    const FileStamp file = FileStamp::at(path);
    auto read = read_catalog(guard, root);
    summary = catalog_figures(read ? std::move(*read) : Catalog{});
    // Counts of a catalog that could not be read are not the event's: an
    // event that cannot be read is no empty event.
    summary.folder_missing = !read;
    if (read && file.still_at(path)) {
      if (remembered.size() >= kRememberedFigures) remembered.erase(remembered.begin());
      remembered.insert_or_assign(path.native(), CatalogFigures{file, summary});
    }
  }
  summary.id = record.id;
  summary.name = record.name;
  summary.root = record.root;
  summary.created_at = record.created_at;
  summary.privacy_accepted = record.privacy_accepted;
  return summary;
}

std::expected<EventSummary, std::string> create_event_core(const std::filesystem::path& data_root,
                                                           std::string_view name,
                                                           std::string_view parent) {
  LibraryGuard guard = lock_library(data_root);
  std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::unexpected(std::string("Name the event."));
  std::filesystem::path parent_path{std::string(parent)};
  // A NUL would end the path early for the system, and a relative path would
  // mean another folder from another working folder.
  if (!is_absolute_path_text(parent) || !is_existing_folder(parent_path)) {
    return std::unexpected(std::string("Choose a folder for the event."));
  }
  // Without the lock file nothing could be recorded: make no folders either.
  if (!guard.lock_file_error().empty()) return std::unexpected(guard.lock_file_error());

  auto root = make_event_folder(parent_path, event_folder_name(trimmed), listed_roots(guard, data_root));
  if (!root) return std::unexpected(std::move(root.error()));
  {
    // Its folders are made in the folder just made: never that folder again
    // at its path, should it go meanwhile (its drive unplugged).
    const FileHandle made(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!made) return std::unexpected(os_error_text(errno));
    for (const char* folder : {"Unsorted", ".orbeline"}) {
      if (auto sub = make_folder_at(made.get(), folder); !sub) return std::unexpected(os_error_text(sub.error()));
    }
  }

  EventRecord record;
  record.id = new_uuid_v4();
  record.name = std::string(trimmed);
  record.root = root->string();
  record.created_at = now_rfc3339();
  record.privacy_accepted = false;

  if (auto written = write_catalog(guard, *root, default_catalog()); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = write_event_file(guard, *root, record); !written) {
    return std::unexpected(written.error());
  }
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  events->push_back(record);
  if (auto written = write_events(guard, data_root, *events); !written) {
    return std::unexpected(written.error());
  }
  return summarize_event(guard, record);
}

std::expected<std::vector<EventSummary>, std::string> list_events_core(
    const std::filesystem::path& data_root) {
  LibraryGuard guard = lock_library(data_root);
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  std::vector<EventSummary> summaries;
  summaries.reserve(events->size());
  for (const EventRecord& record : *events) summaries.push_back(summarize_event(guard, record));
  sort_events_newest_first(summaries);
  return summaries;
}

std::expected<EventSummary, std::string> get_event_core(const std::filesystem::path& data_root,
                                                        std::string_view event_id) {
  LibraryGuard guard = lock_library(data_root);
  auto record = find_event(guard, data_root, event_id);
  if (!record) return std::unexpected(std::move(record.error()));
  return summarize_event(guard, *record);
}

std::expected<void, std::string> accept_privacy_core(const std::filesystem::path& data_root,
                                                     std::string_view event_id) {
  LibraryGuard guard = lock_library(data_root);
  // The event's lock first: waiting for it lets the library lock go, so the
  // index is read only once it is held.
  auto event = find_event_to_write(guard, data_root, event_id);
  if (!event) return std::unexpected(std::move(event.error()));
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  for (EventRecord& record : *events) {
    if (record.id != event_id) continue;
    record.privacy_accepted = true;
    if (auto written = write_event_file(guard, std::filesystem::path(record.root), record);
        !written) {
      return written;
    }
    return write_events(guard, data_root, *events);
  }
  return std::unexpected(std::string("Event not found"));
}

}  // namespace corvanta
