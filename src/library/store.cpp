#include "library/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "library/filing.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "records/json.hpp"

namespace corvanta {

namespace {

constexpr const char* kLockFileName = "library.lock";

std::mutex& library_mutex() {
  static auto* mutex = new std::mutex;  // Never destroyed: lives until the process ends.
  return *mutex;
}

// The pretty text of a record, whether its writer can refuse a record or not.
template <class Record>
std::expected<std::string, std::string> pretty_text(const Record& record) {
  auto text = to_pretty_json(record);
  if constexpr (std::is_convertible_v<decltype(text), std::string>) {
    return std::string(std::move(text));
  } else {
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(std::move(*text));
  }
}

template <class Record>
std::expected<void, std::string> write_record(const LibraryGuard& guard,
                                              const std::filesystem::path& target,
                                              const Record& record) {
  if (!guard.lock_file_error().empty()) return std::unexpected(guard.lock_file_error());
  auto text = pretty_text(record);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_atomic(target, *text);
}

std::unexpected<std::string> no_data_root() {
  std::string why = data_root_error();
  if (why.empty()) why = "The data folder is not known.";
  return std::unexpected(std::move(why));
}

}  // namespace

LibraryGuard::LibraryGuard(std::unique_lock<std::mutex> lock, int fd, std::string error)
    : lock_(std::move(lock)), fd_(fd), lock_file_error_(std::move(error)) {}

LibraryGuard::LibraryGuard(LibraryGuard&& other) noexcept
    : lock_(std::move(other.lock_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_file_error_(std::move(other.lock_file_error_)),
      events_(std::move(other.events_)) {}

LibraryGuard::~LibraryGuard() {
  // The event locks go first, then the flock (closing the descriptor
  // releases it), then the mutex.
  events_.release();
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> LibraryGuard::hold_event(const std::filesystem::path& root, bool for_write) const {
  return events_.hold(root, for_write);
}

LibraryGuard lock_library(const std::filesystem::path& data_root) {
  std::unique_lock lock(library_mutex());
  if (data_root.empty()) return LibraryGuard(std::move(lock), -1, no_data_root().error());
  std::string error;
  int fd = -1;
  if (auto made = create_folders(data_root); !made) {
    error = std::move(made.error());
  } else {
    std::filesystem::path file = data_root / kLockFileName;
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = os_error_text(errno);
    } else {
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error = os_error_text(errno);
        ::close(fd);
        fd = -1;
        break;
      }
    }
  }
  if (!error.empty()) error = "The library lock cannot be taken: " + error;
  return LibraryGuard(std::move(lock), fd, std::move(error));
}

LibraryGuard lock_library() { return lock_library(app_data_dir()); }

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension(".tmp");
  return temp;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes) {
  std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    if (auto made = create_folders(folder); !made) return made;
  }
  std::filesystem::path temp = temporary_path(target);
  // A left-over temporary file (or anything else under that name) is removed
  // rather than reused: writing through it could change another file.
  if (auto removed = remove_if_exists(temp); !removed) return removed;
  auto file = create_exclusive(temp);
  if (!file) return std::unexpected(std::move(file.error()));
  auto written = write_fully(file->get(), bytes);
  if (written) written = sync_fd(file->get());
  if (written) written = file->close();
  if (!written) {
    *file = FileHandle();
    (void)remove_if_exists(temp);  // Partial content only; frees the space of a full disk.
    return written;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
  // The new content is in place once the rename succeeded. Some file systems
  // cannot sync a folder; that does not undo the write, so it is not a failure.
  (void)sync_folder(folder);
  return {};
}

std::filesystem::path events_path(const std::filesystem::path& data_root) {
  return data_root / "events.json";
}

std::filesystem::path event_data_dir(const std::filesystem::path& event_root) {
  return event_root / ".orbeline";
}

std::filesystem::path catalog_path(const std::filesystem::path& event_root) {
  return event_data_dir(event_root) / "catalog.json";
}

std::filesystem::path gallery_path(const std::filesystem::path& event_root) {
  return event_data_dir(event_root) / "gallery.json";
}

std::filesystem::path event_file_path(const std::filesystem::path& event_root) {
  return event_data_dir(event_root) / "event.json";
}

Catalog default_catalog() {
  Catalog catalog;
  catalog.folders = {"Unsorted"};
  return catalog;
}

std::expected<std::vector<EventRecord>, std::string> read_events(
    const LibraryGuard&, const std::filesystem::path& data_root) {
  if (data_root.empty()) return no_data_root();
  auto text = read_file_if_exists(events_path(data_root));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::vector<EventRecord>{};
  return parse_event_list(**text);
}

std::expected<void, std::string> write_events(const LibraryGuard& guard,
                                              const std::filesystem::path& data_root,
                                              const std::vector<EventRecord>& events) {
  if (data_root.empty()) return no_data_root();
  return write_record(guard, events_path(data_root), events);
}

std::expected<EventRecord, std::string> find_event(const LibraryGuard& guard,
                                                   const std::filesystem::path& data_root,
                                                   std::string_view id) {
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  for (EventRecord& record : *events) {
    if (record.id == id) return std::move(record);
  }
  return std::unexpected(std::string("Event not found"));
}

std::expected<void, std::string> write_event_file(const LibraryGuard& guard,
                                                  const std::filesystem::path& event_root,
                                                  const EventRecord& record) {
  if (auto held = guard.hold_event(event_root, true); !held) return held;
  return write_record(guard, event_file_path(event_root), record);
}

std::expected<Catalog, std::string> read_catalog(const LibraryGuard& guard,
                                                 const std::filesystem::path& event_root) {
  (void)guard.hold_event(event_root, false);
  auto text = read_file_if_exists(catalog_path(event_root));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return default_catalog();
  return parse_catalog(**text);
}

std::expected<void, std::string> write_catalog(const LibraryGuard& guard,
                                               const std::filesystem::path& event_root,
                                               const Catalog& catalog) {
  if (auto held = guard.hold_event(event_root, true); !held) return held;
  return write_record(guard, catalog_path(event_root), catalog);
}

std::expected<Gallery, std::string> read_gallery(const LibraryGuard& guard,
                                                 const std::filesystem::path& event_root) {
  (void)guard.hold_event(event_root, false);
  auto text = read_file_if_exists(gallery_path(event_root));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return Gallery{};
  auto gallery = parse_gallery(**text);
  if (!gallery) return Gallery{};
  return std::move(*gallery);
}

std::expected<void, std::string> write_gallery(const LibraryGuard& guard,
                                               const std::filesystem::path& event_root,
                                               const Gallery& gallery) {
  if (auto held = guard.hold_event(event_root, true); !held) return held;
  return write_record(guard, gallery_path(event_root), gallery);
}

std::expected<OpenEvent, std::string> open_event(const LibraryGuard& guard, const std::filesystem::path& data_root,
                                                 std::string_view event_id, WithLooks looks) {
  auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(std::move(event.error()));
  OpenEvent opened;
  opened.root = event->root;
  auto catalog = read_catalog(guard, opened.root);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  opened.catalog = std::move(*catalog);
  // Finishes a filing that a killed process left, before anything looks at
  // the event's folders.
  finish_interrupted_filing(opened.root, opened.catalog);
  if (looks == WithLooks::yes) {
    auto gallery = read_gallery(guard, opened.root);
    if (!gallery) return std::unexpected(std::move(gallery.error()));
    opened.gallery = std::move(*gallery);
  }
  return opened;
}

}  // namespace corvanta
