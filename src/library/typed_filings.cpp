#include "library/typed_filings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "library/numbers.hpp"
#include "library/store.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordExtension = ".json";
constexpr std::string_view kLockExtension = ".lock";

// The names of the filing's photos that are in the catalog but not in every
// folder typed for them.
std::vector<std::string> photos_not_filed(const Catalog& catalog, const TypedFiling& filing,
                                          const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  for (const std::string& id : filing.photo_ids) {
    for (const Photo& photo : catalog.photos) {
      if (photo.id != id) continue;
      for (const std::string& folder : folders) {
        if (!photo.copies.contains(folder)) {
          names.push_back(photo.file_name);
          break;
        }
      }
      break;
    }
  }
  return names;
}

// The page part of a filing's key: what comes before its first "/".
std::string_view page_of(std::string_view key) { return key.substr(0, key.find('/')); }

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The filings of a record's bytes; none when they do not parse.
std::vector<TypedFiling> parse_record(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  auto parsed = parse_json<std::vector<TypedFiling>>(*bytes);
  return parsed ? std::move(*parsed) : std::vector<TypedFiling>{};
}

// Takes the record of an earlier version: moved aside under a name of this
// program's own first, so that one start alone reads it.
std::expected<std::vector<TypedFiling>, std::string> take_earlier_record(const fs::path& data_root,
                                                                          const std::string& instance) {
  const fs::path path = typed_filings_path(data_root);
  const fs::path taken = data_root / ("typed-filings." + instance + ".taken");
  if (::rename(path.c_str(), taken.c_str()) != 0) {
    if (is_missing_error(errno)) return std::vector<TypedFiling>{};
    return std::unexpected(os_error_text(errno));
  }
  auto bytes = read_file_if_exists(taken);
  (void)remove_if_exists(taken);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_record(*bytes);
}

// Takes the record of the program named `stem` if that program no longer
// runs: its lock is held while the record is read and removed, and the lock
// file goes with it. Nothing when the program runs.
std::expected<std::vector<TypedFiling>, std::string> take_if_ended(const fs::path& folder, const std::string& stem) {
  const fs::path lock_path = folder / (stem + std::string(kLockExtension));
  const fs::path record_path = folder / (stem + std::string(kRecordExtension));
  auto lock = open_regular(lock_path, O_RDWR | O_CREAT);
  if (!lock) return std::unexpected(open_failure_text(lock_path, lock.error()));
  while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::vector<TypedFiling>{};  // it runs
    return std::unexpected(os_error_text(errno));
  }
  auto bytes = read_file_if_exists(record_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto removed = remove_if_exists(record_path); !removed) return std::unexpected(std::move(removed.error()));
  (void)remove_if_exists(lock_path);
  return parse_record(*bytes);
}

}  // namespace

fs::path typed_filings_path(const fs::path& data_root) { return data_root / "typed-filings.json"; }
fs::path typed_filings_folder(const fs::path& data_root) { return data_root / "typed-filings"; }

// --- this program's record ------------------------------------------------------

struct TypedFilingRecord::State {
  fs::path data_root;
  std::string instance;

  std::mutex mutex;
  std::condition_variable changed;  // the writer's wake-up
  std::condition_variable written;  // a write is done
  std::vector<TypedFiling> filings;
  std::set<std::string, std::less<>> sending;   // keys whose commands run
  std::set<std::string, std::less<>> finished;  // keys done with
  std::uint64_t version = 0;                    // changes made
  std::uint64_t on_disk = 0;                    // changes written
  std::expected<void, std::string> last;        // the last write's result
  std::multimap<std::uint64_t, Written> waiting;
  FileHandle lock;  // held while the program runs, once taken

  // Under `mutex`: a change made; gives its version.
  std::uint64_t change() {
    ++version;
    changed.notify_one();
    return version;
  }

  // Takes the program's lock: the lock file is made under a name no start
  // reads, locked, then given its name, so a start never finds it free while
  // this program runs.
  std::expected<void, std::string> take_lock() {
    if (lock) return {};
    const fs::path folder = typed_filings_folder(data_root);
    if (auto made = create_folders(folder); !made) return made;
    const fs::path final_path = folder / (instance + std::string(kLockExtension));
    const fs::path fresh = folder / (instance + std::string(kLockExtension) + ".new");
    FileHandle file(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file) return std::unexpected(os_error_text(errno));
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        (void)::unlink(fresh.c_str());
        return std::unexpected(os_error_text(err));
      }
    }
    if (::rename(fresh.c_str(), final_path.c_str()) != 0) {
      const int err = errno;
      (void)::unlink(fresh.c_str());
      return std::unexpected(os_error_text(err));
    }
    lock = std::move(file);
    return {};
  }

  std::expected<void, std::string> write(const std::vector<TypedFiling>& list) {
    if (list.empty() && !lock) return {};  // nothing was ever written
    if (auto locked = take_lock(); !locked) return locked;
    const fs::path path = typed_filings_folder(data_root) / (instance + std::string(kRecordExtension));
    if (list.empty()) return remove_if_exists(path);
    auto bytes = to_pretty_json(list);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return replace_file(path, *bytes);
  }

  // The whole file replaced at once: written beside it and renamed over it.
  // What matters here is a program killed at any moment, which leaves the
  // file as it was renamed: the rename does not wait for the disk (no fsync),
  // so a busy disk never holds a filing noted back from the record. A power
  // loss may lose the last changes, or leave a file that does not parse,
  // which tells nothing.
  std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path temp = typed_filings_folder(data_root) / (instance + ".tmp");
    FileHandle file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file) return std::unexpected(os_error_text(errno));
    auto written = write_fully(file.get(), bytes);
    if (written) written = file.close();
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
    if (!written) (void)::unlink(temp.c_str());
    return written;
  }

  [[noreturn]] void write_loop() {
    std::unique_lock guard(mutex);
    for (;;) {
      changed.wait(guard, [&] { return on_disk < version; });
      const std::uint64_t upto = version;
      const std::vector<TypedFiling> list = filings;
      guard.unlock();
      auto result = write(list);
      guard.lock();
      on_disk = upto;
      last = result;
      std::vector<Written> told;
      while (!waiting.empty() && waiting.begin()->first <= upto) {
        told.push_back(std::move(waiting.begin()->second));
        waiting.erase(waiting.begin());
      }
      written.notify_all();
      guard.unlock();
      for (Written& callback : told) callback(result);
      guard.lock();
    }
  }

  // Under `mutex`: runs `callback` once version `v` is on disk (now, when it is).
  void when_written(std::uint64_t v, Written callback, std::unique_lock<std::mutex>& guard) {
    if (!callback) return;
    if (on_disk >= v) {
      auto result = last;
      guard.unlock();
      callback(std::move(result));
      return;
    }
    waiting.emplace(v, std::move(callback));
  }
};

TypedFilingRecord::TypedFilingRecord(fs::path data_root) : state_(new State) {
  state_->data_root = std::move(data_root);
  state_->instance = std::to_string(::getpid()) + "-" + new_uuid_v4().substr(0, 8);
  std::thread([state = state_] { state->write_loop(); }).detach();
}

TypedFilingRecord& TypedFilingRecord::of(const fs::path& data_root) {
  static auto* mutex = new std::mutex;  // used until _exit
  static auto* records = new std::map<fs::path, TypedFilingRecord*>;
  const std::lock_guard guard(*mutex);
  auto found = records->find(data_root);
  if (found == records->end()) found = records->emplace(data_root, new TypedFilingRecord(data_root)).first;
  return *found->second;
}

void TypedFilingRecord::note(TypedFiling filing, Written written) {
  std::unique_lock guard(state_->mutex);
  std::uint64_t v = state_->version;
  if (!state_->finished.contains(filing.key)) {
    const bool known = std::ranges::any_of(state_->filings, [&](const TypedFiling& f) { return f.key == filing.key; });
    if (!known) {
      state_->filings.push_back(std::move(filing));
      v = state_->change();
    }
  }
  state_->when_written(v, std::move(written), guard);
}

std::expected<void, std::string> TypedFilingRecord::note_and_wait(TypedFiling filing) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<void, std::string>> result;
  note(std::move(filing), [&](std::expected<void, std::string> r) {
    const std::lock_guard lock(mutex);
    result = std::move(r);
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

void TypedFilingRecord::sending(const std::string& key) {
  const std::lock_guard guard(state_->mutex);
  if (!state_->finished.contains(key)) state_->sending.insert(key);
}

void TypedFilingRecord::done(const std::string& key) {
  const std::lock_guard guard(state_->mutex);
  state_->sending.erase(key);
  state_->finished.insert(key);
  const auto removed = std::erase_if(state_->filings, [&](const TypedFiling& f) { return f.key == key; });
  if (removed > 0) state_->change();
}

void TypedFilingRecord::keep(const std::string& key) {
  const std::lock_guard guard(state_->mutex);
  state_->sending.erase(key);
}

std::vector<TypedFiling> TypedFilingRecord::take_left_by_other_pages(std::string_view page) {
  std::vector<TypedFiling> taken;
  if (page.empty()) return taken;
  const std::lock_guard guard(state_->mutex);
  std::vector<TypedFiling> kept;
  for (TypedFiling& filing : state_->filings) {
    if (page_of(filing.key) != page && !state_->sending.contains(filing.key)) {
      state_->finished.insert(filing.key);
      taken.push_back(std::move(filing));
    } else {
      kept.push_back(std::move(filing));
    }
  }
  state_->filings = std::move(kept);
  if (!taken.empty()) state_->change();
  return taken;
}

std::expected<void, std::string> TypedFilingRecord::flush() {
  std::unique_lock guard(state_->mutex);
  const std::uint64_t wanted = state_->version;
  state_->written.wait(guard, [&] { return state_->on_disk >= wanted; });
  return state_->last;
}

const std::string& TypedFilingRecord::instance() const { return state_->instance; }
fs::path TypedFilingRecord::path() const {
  return typed_filings_folder(state_->data_root) / (state_->instance + std::string(kRecordExtension));
}
fs::path TypedFilingRecord::lock_path() const {
  return typed_filings_folder(state_->data_root) / (state_->instance + std::string(kLockExtension));
}

// --- what a start tells -----------------------------------------------------------

std::expected<std::vector<TypedFiling>, std::string> take_records_of_ended_programs(const fs::path& data_root) {
  const std::string& own = TypedFilingRecord::of(data_root).instance();
  auto filings = take_earlier_record(data_root, own);
  if (!filings) return filings;

  const fs::path folder = typed_filings_folder(data_root);
  std::set<std::string> stems;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (std::string_view extension : {kRecordExtension, kLockExtension}) {
      if (ends_with(name, extension)) stems.insert(name.substr(0, name.size() - extension.size()));
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(os_error_text(error.value()));
  std::string failure;
  for (const std::string& stem : stems) {
    if (stem == own || stem.empty()) continue;
    auto taken = take_if_ended(folder, stem);
    if (!taken) {
      failure = std::move(taken.error());  // the other records are told all the same
      continue;
    }
    for (TypedFiling& filing : *taken) filings->push_back(std::move(filing));
  }
  if (filings->empty() && !failure.empty()) return std::unexpected(std::move(failure));
  return filings;
}

std::expected<std::vector<UnmadeFiling>, std::string> unmade_of(const fs::path& data_root,
                                                                const std::vector<TypedFiling>& filings) {
  std::vector<UnmadeFiling> unmade;
  if (filings.empty()) return unmade;

  const LibraryGuard guard = lock_library(data_root);
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  std::map<std::string, std::optional<Catalog>, std::less<>> catalogs;  // none: it could not be read
  for (const TypedFiling& filing : filings) {
    const EventRecord* event = nullptr;
    for (const EventRecord& record : *events) {
      if (record.id == filing.event_id) {
        event = &record;
        break;
      }
    }
    if (event == nullptr) continue;
    std::vector<std::string> folders;
    for (const std::string& number : filing.numbers) {
      if (auto folder = normalize_folder(number)) folders.push_back(std::move(*folder));
    }
    // A filing of no folder could never be made, and was never sent.
    if (folders.empty() || folders.size() != filing.numbers.size()) continue;
    auto known = catalogs.find(event->id);
    if (known == catalogs.end()) {
      auto catalog = read_catalog(guard, event->root);
      known = catalogs.emplace(event->id, catalog ? std::optional(std::move(*catalog)) : std::nullopt).first;
    }
    std::vector<std::string> names;
    if (known->second) {
      names = photos_not_filed(*known->second, filing, folders);
      if (names.empty()) continue;
    }
    unmade.push_back(UnmadeFiling{event->id, event->name, std::move(names), std::move(folders)});
  }
  return unmade;
}

std::expected<std::vector<UnmadeFiling>, std::string> take_unmade_filings(const fs::path& data_root,
                                                                          std::string_view page) {
  auto filings = take_records_of_ended_programs(data_root);
  if (!filings) return std::unexpected(std::move(filings.error()));
  for (TypedFiling& filing : TypedFilingRecord::of(data_root).take_left_by_other_pages(page)) {
    filings->push_back(std::move(filing));
  }
  return unmade_of(data_root, *filings);
}

}  // namespace corvanta
