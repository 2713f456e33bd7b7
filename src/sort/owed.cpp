#include "sort/owed.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "library/store.hpp"
#include "platform/os.hpp"
#include "records/json.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// An event is listed at most twice: once for the photos a running sort
// took, once for those brought in after.
constexpr int kMostMarks = 2;

// The record as the file holds it.
struct Record {
  std::vector<std::string> ids;  // empty when missing or unparsable
  // The file is there but cannot be read: it is never written over, since
  // it may hold marks of other events.
  std::string unreadable;
};

// What the file should hold and does not, by data root and event: the
// number of marks to add (or, below 0, to take away). Used only under the
// library lock, which the process-wide mutex serialises.
std::map<std::pair<std::string, std::string>, int>& kept_in_memory() {
  static auto* kept = new std::map<std::pair<std::string, std::string>, int>;  // used until _exit
  return *kept;
}
std::pair<std::string, std::string> key_of(const fs::path& data_root, std::string_view event_id) {
  return {data_root.lexically_normal().native(), std::string(event_id)};
}
int& kept_for(const fs::path& data_root, std::string_view event_id) {
  return kept_in_memory()[key_of(data_root, event_id)];
}
// The events whose owed sort waits for the user's start (also used only
// under the library lock).
std::set<std::pair<std::string, std::string>>& waiting_for_user() {
  static auto* waiting = new std::set<std::pair<std::string, std::string>>;  // used until _exit
  return *waiting;
}

// The problems met, each told once.
struct Problems {
  std::mutex mutex;
  std::set<std::string> met;
  std::optional<std::string> untold;
};
Problems& problems() {
  static auto* all = new Problems;  // used until _exit
  return *all;
}
void note_problem(const fs::path& path, const std::string& reason) {
  std::string text = "The list of sorts owed, " + path.string() + ", cannot be kept (" + reason +
                     "). Photos brought in are sorted while Corvanta stays open, but not after it is closed: "
                     "then sort them with \"File by number\".";
  Problems& all = problems();
  const std::lock_guard lock(all.mutex);
  if (all.met.insert(text).second && !all.untold) all.untold = std::move(text);
}

Record read_record(const fs::path& path) {
  Record record;
  auto bytes = read_file_if_exists(path);
  if (!bytes) {
    record.unreadable = std::move(bytes.error());
    note_problem(path, record.unreadable);
    return record;
  }
  if (!*bytes) return record;
  // A record that does not parse marks nothing, and the next change
  // replaces it.
  if (auto parsed = parse_json<std::vector<std::string>>(**bytes)) record.ids = std::move(*parsed);
  return record;
}

// Durable whole-file replacement through a temporary file of a name that no
// other program uses (the data root is shared by every program of the
// user), removed again when the write fails.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path temp = path.parent_path() / (path.stem().string() + "." + new_uuid_v4() + ".tmp");
  auto file = create_exclusive(temp, 0644);
  if (!file) return std::unexpected(std::move(file.error()));
  auto written = write_fully(file->get(), bytes);
  if (written) written = sync_fd(file->get());
  if (written) written = file->close();
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    *file = FileHandle();
    (void)remove_if_exists(temp);
    return written;
  }
  // Some file systems cannot sync a folder; the rename stands all the same.
  (void)sync_folder(path.parent_path());
  return {};
}

std::expected<void, std::string> write_record(const fs::path& path, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    if (auto removed = remove_if_exists(path); !removed) return removed;
    (void)sync_folder(path.parent_path());
    return {};
  }
  auto bytes = to_pretty_json(ids);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return replace_file(path, *bytes);
}

// The event's marks in the file and in memory, and the one change of them
// that an operation makes (under the library lock).
class Marks {
 public:
  Marks(const LibraryGuard& guard, const fs::path& data_root, std::string_view event_id)
      : guard_(guard),
        path_(sorts_owed_path(data_root)),
        event_id_(event_id),
        record_(read_record(path_)),
        in_file_(static_cast<int>(std::ranges::count(record_.ids, event_id))),
        kept_(kept_for(data_root, event_id)) {}

  int count() const { return std::clamp(in_file_ + kept_, 0, kMostMarks); }

  // Makes the event's marks `wanted`: in the file when it can be written,
  // else in memory.
  std::expected<void, std::string> set(int wanted) {
    if (wanted == in_file_) {
      kept_ = 0;
      return {};
    }
    // Without the library's lock file nothing of the library is written,
    // and that is told by what the user asked for.
    std::string why = guard_.lock_file_error();
    if (why.empty() && !record_.unreadable.empty()) why = record_.unreadable;
    if (why.empty()) {
      std::vector<std::string> ids = record_.ids;
      for (int n = in_file_; n < wanted; ++n) ids.emplace_back(event_id_);
      for (int n = in_file_; n > wanted; --n) {
        // The last one goes: the others keep their places.
        ids.erase(std::ranges::find(ids.rbegin(), ids.rend(), event_id_).base() - 1);
      }
      auto written = write_record(path_, ids);
      if (written) {
        record_.ids = std::move(ids);
        in_file_ = wanted;
        kept_ = 0;
        return {};
      }
      why = std::move(written.error());
      note_problem(path_, why);
    }
    kept_ = wanted - in_file_;
    return std::unexpected(std::move(why));
  }

 private:
  const LibraryGuard& guard_;
  fs::path path_;
  std::string_view event_id_;
  Record record_;
  int in_file_;
  int& kept_;
};

// A name for the event's hold file: the id itself when it is made of
// letters, digits and hyphens (every id the program makes), else its bytes
// in hexadecimal.
std::string hold_name(std::string_view event_id) {
  const bool plain = !event_id.empty() && std::ranges::all_of(event_id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
  if (plain) return std::string(event_id) + ".lock";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "x";
  for (const char c : event_id) {
    const auto byte = static_cast<unsigned char>(c);
    name += kHex[byte >> 4];
    name += kHex[byte & 0xf];
  }
  return name + ".lock";
}

}  // namespace

fs::path sorts_owed_path(const fs::path& data_root) { return data_root / "sorts-owed.json"; }

std::expected<void, std::string> mark_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  // New photos: worth a sort by itself again.
  waiting_for_user().erase(key_of(data_root, event_id));
  Marks marks(guard, data_root, event_id);
  if (marks.count() >= kMostMarks) return {};
  return marks.set(marks.count() + 1);
}

std::expected<void, std::string> clear_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  waiting_for_user().erase(key_of(data_root, event_id));
  return Marks(guard, data_root, event_id).set(0);
}

std::expected<ImportSummary, std::string> owing_sort(const fs::path& data_root, std::string_view event_id,
                                                     std::expected<ImportSummary, std::string> imported) {
  if (imported && imported->imported + imported->completed > 0) (void)mark_sort_owed(data_root, event_id);
  return imported;
}

bool is_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  return Marks(guard, data_root, event_id).count() > 0;
}

bool sort_owed_waits_for_user(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  return waiting_for_user().contains(key_of(data_root, event_id));
}

bool take_sort_owed(const LibraryGuard& guard, const fs::path& data_root, std::string_view event_id) {
  waiting_for_user().erase(key_of(data_root, event_id));
  Marks marks(guard, data_root, event_id);
  const int count = marks.count();
  if (count > 1) (void)marks.set(1);
  return count > 0;
}

void settle_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  Marks marks(guard, data_root, event_id);
  if (marks.count() > 0) (void)marks.set(marks.count() - 1);
}

void owed_sort_stopped(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  Marks marks(guard, data_root, event_id);
  if (marks.count() > 1) {
    (void)marks.set(1);
  } else {
    waiting_for_user().insert(key_of(data_root, event_id));
  }
}

std::optional<std::string> untold_owed_record_problem() {
  Problems& all = problems();
  const std::lock_guard lock(all.mutex);
  return std::exchange(all.untold, std::nullopt);
}

SortHold SortHold::take(const fs::path& data_root, std::string_view event_id) {
  SortHold hold;
  if (data_root.empty()) return hold;
  const fs::path folder = data_root / "sorts-held";
  if (!create_folders(folder)) return hold;
  const fs::path path = folder / hold_name(event_id);
  FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return hold;
  int locked = 0;
  while ((locked = ::flock(file.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked == 0) {
    hold.file_ = std::move(file);
  } else if (errno == EWOULDBLOCK) {
    hold.elsewhere_ = true;
  }
  return hold;
}

}  // namespace corvanta
