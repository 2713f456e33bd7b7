#include "library/store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <span>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "library/event_identity.hpp"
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

// Taken by an operation that starts, until it holds the library mutex: an
// operation that let the mutex go while it waited for the disk takes it
// back without this, so at most one operation that started meanwhile goes
// before it.
std::mutex& library_gate() {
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

// Waits for an exclusive flock on the open file: empty once held, else the
// OS error text.
std::string lock_whole_file(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return os_error_text(errno);
  }
  return {};
}

std::unexpected<std::string> no_data_root() {
  std::string why = data_root_error();
  if (why.empty()) why = "The data folder is not known.";
  return std::unexpected(std::move(why));
}

// Writes the pieces one after another, in as few calls as the system allows.
std::expected<void, std::string> write_pieces(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;
  std::size_t offset = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    vectors.clear();
    for (std::size_t i = next; i < pieces.size() && vectors.size() < IOV_MAX; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
      if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    if (vectors.empty()) break;
    const ssize_t n = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // Steps past what was written.
    std::size_t done = static_cast<std::size_t>(n);
    while (next < pieces.size() && done >= pieces[next].size() - offset) {
      done -= pieces[next].size() - offset;
      offset = 0;
      ++next;
    }
    offset += done;
  }
  return {};
}

// How a write waits for the disk: for a file of an event, through its
// guard (which may let the library lock go meanwhile), else right here;
// `also`: what is to be on disk with the new bytes, before the rename.
struct DiskWaits {
  const LibraryGuard* guard = nullptr;
  const std::filesystem::path* event_root = nullptr;
  std::vector<DurableItem> also;
  void operator()(const std::function<void()>& wait) const {
    if (guard == nullptr) return wait();
    guard->wait_for_disk(*event_root, wait);
  }
};

// `write_atomic` of the pieces' bytes in order; with `stamp`, also the
// stamp of the file written as it is once renamed into place (a rename
// changes the file's change time).
std::expected<void, std::string> write_atomic_stamped(const std::filesystem::path& target,
                                                      std::span<const std::string_view> pieces,
                                                      FileStamp* stamp, const DiskWaits& wait_for_disk = {}) {
  const std::filesystem::path folder = target.parent_path();
  std::filesystem::path temp = temporary_path(target);
  // A left-over temporary file (or anything else under that name) is removed
  // rather than reused: writing through it could change another file.
  if (auto removed = remove_if_exists(temp); !removed) return removed;
  auto file = create_exclusive(temp);
  if (!file) return std::unexpected(std::move(file.error()));
  // The bytes written (a page cache full of another program's bytes may
  // hold that up too) and on disk, with what is to be there before the
  // rename, all in one wait.
  std::expected<void, std::string> written;
  wait_for_disk([&] {
    written = write_pieces(file->get(), pieces);
    if (!written) return;
    std::vector<DurableItem> items = wait_for_disk.also;
    items.push_back(DurableItem::open_file(file->get(), temp));
    if (auto synced = make_all_durable(items); !synced) written = std::unexpected(std::move(synced.error().error));
  });
  FileHandle copy;  // open until the rename is done, for its stamp
  if (written && stamp != nullptr) {
    copy = FileHandle(::fcntl(file->get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) written = std::unexpected(os_error_text(errno));
  }
  if (written) written = file->close();
  if (!written) {
    *file = FileHandle();
    (void)remove_if_exists(temp);  // Partial content only; frees the space of a full disk.
    return written;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
  // The new content is in place once the rename succeeded. Some file systems
  // cannot sync a folder; that does not undo the write, so it is not a failure.
  wait_for_disk([&] { (void)sync_folder(folder); });
  if (stamp != nullptr) *stamp = FileStamp::of(copy.get());
  return {};
}

// ------------------------------------------------------------------ remembered files
//
// The last record read from or written to each library file is kept in
// memory, with the stamp of the file it came from (see `FileStamp`): while
// the path shows a file with the same stamp, the remembered record is its
// content. No descriptor is kept. What is remembered is only used under
// the library lock, which the process-wide mutex serialises, and a small
// mutex of its own guards the maps besides.

std::mutex& memory_mutex() {
  static auto* mutex = new std::mutex;  // Never destroyed: lives until the process ends.
  return *mutex;
}

// Reads a whole file, with the stamp it had before the read (a change
// during the read leaves a stamp that no longer matches): none when the
// file does not exist.
struct OpenedText {
  std::string text;
  FileStamp file;  // empty when the file is not a regular file
};
std::expected<std::optional<OpenedText>, std::string> read_stamped(const std::filesystem::path& path) {
  if (library_read_fault != nullptr) {
    if (const int err = library_read_fault(path); err != 0) return std::unexpected(open_failure_text(path, err));
  }
  auto handle = open_regular(path, O_RDONLY);
  if (!handle) {
    const int err = handle.error();
    if (is_missing_error(err)) return std::optional<OpenedText>{};
    return std::unexpected(open_failure_text(path, err));
  }
  OpenedText opened;
  opened.file = FileStamp::of(handle->get());
  if (auto read = read_to_end(handle->get(), opened.text); !read) return std::unexpected(std::move(read.error()));
  return std::optional<OpenedText>(std::move(opened));
}

// One remembered file of each path, the least recently used ones forgotten
// beyond `limit`.
template <class Entry>
class Remembered {
 public:
  explicit Remembered(std::size_t limit) : limit_(limit) {}

  Entry* find(const std::filesystem::path& path) {
    const auto it = entries_.find(path.native());
    if (it == entries_.end()) return nullptr;
    it->second.used = ++clock_;
    return &it->second.entry;
  }
  Entry& put(const std::filesystem::path& path, Entry entry) {
    Slot& slot = entries_[path.native()];
    slot.entry = std::move(entry);
    slot.used = ++clock_;
    while (entries_.size() > limit_) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
      }
      entries_.erase(oldest);
    }
    return slot.entry;
  }
  void forget(const std::filesystem::path& path) { entries_.erase(path.native()); }

 private:
  struct Slot {
    Entry entry;
    std::uint64_t used = 0;
  };
  std::size_t limit_;
  std::uint64_t clock_ = 0;
  std::unordered_map<std::string, Slot> entries_;
};

// A remembered record of a whole file.
template <class Record>
struct RememberedRecord {
  FileStamp file;
  Record record;
};

// A remembered catalog also keeps the pretty text of each photo as last
// written (empty when not written since it was read), for the next write:
// a photo that is the same bit for bit has the same text.
struct RememberedCatalog {
  FileStamp file;
  Catalog catalog;
  std::vector<std::string> photo_texts;  // one per photo of `catalog`
};

// Few catalogs and looks files: an event being sorted, reviewed or filed.
Remembered<RememberedCatalog>& remembered_catalogs() {
  static auto* memory = new Remembered<RememberedCatalog>(3);
  return *memory;
}
Remembered<RememberedRecord<Gallery>>& remembered_galleries() {
  static auto* memory = new Remembered<RememberedRecord<Gallery>>(3);
  return *memory;
}
Remembered<RememberedRecord<std::vector<EventRecord>>>& remembered_events() {
  static auto* memory = new Remembered<RememberedRecord<std::vector<EventRecord>>>(2);
  return *memory;
}

// A generic remembered read: the remembered record while the file is
// unchanged, else the file parsed by `parse` (and remembered when it
// parsed). `missing` is the record of a file that does not exist.
// `unparsed`, when given, is set when the file was read but did not parse.
template <class Record, class Parse>
std::expected<Record, std::string> read_remembered(Remembered<RememberedRecord<Record>>& memory,
                                                   const std::filesystem::path& path, Record missing,
                                                   Parse parse, bool* unparsed = nullptr) {
  {
    const std::lock_guard lock(memory_mutex());
    if (RememberedRecord<Record>* entry = memory.find(path); entry != nullptr && entry->file.still_at(path)) {
      return entry->record;
    }
    memory.forget(path);
  }
  auto opened = read_stamped(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return missing;
  std::expected<Record, std::string> record = parse((*opened)->text);
  if (!record) {
    if (unparsed != nullptr) *unparsed = true;
    return record;
  }
  if (!(*opened)->file.empty()) {
    const std::lock_guard lock(memory_mutex());
    memory.put(path, RememberedRecord<Record>{std::move((*opened)->file), *record});
  }
  return record;
}

// A generic remembered write: the pretty text written durably, and the
// record remembered with the file written.
template <class Record>
std::expected<void, std::string> write_remembered(const LibraryGuard& guard,
                                                  Remembered<RememberedRecord<Record>>& memory,
                                                  const std::filesystem::path& target, const Record& record,
                                                  const DiskWaits& wait_for_disk = {}) {
  if (!guard.lock_file_error().empty()) return std::unexpected(guard.lock_file_error());
  auto text = pretty_text(record);
  if (!text) return std::unexpected(std::move(text.error()));
  {
    const std::lock_guard lock(memory_mutex());
    memory.forget(target);
  }
  FileStamp file;
  const std::string_view whole = *text;
  if (auto written = write_atomic_stamped(target, {&whole, 1}, &file, wait_for_disk); !written) return written;
  if (!file.empty()) {
    const std::lock_guard lock(memory_mutex());
    memory.put(target, RememberedRecord<Record>{std::move(file), record});
  }
  return {};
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

// The pretty text of a catalog, the same bytes as `to_pretty_json`, as
// pieces: the text around the photos in `glue`, each photo's text in
// `texts`, taken (moved) from `before` where the photo is the same bit for
// bit there, and formatted anew otherwise. The pieces view `glue` and
// `texts`. `photos` receives the catalog's photos to remember: those of
// `before` (moved) where they are the same, copies of the others.
std::expected<std::vector<std::string_view>, std::string> catalog_pieces(const Catalog& catalog,
                                                                         RememberedCatalog* before,
                                                                         std::vector<std::string>& texts,
                                                                         std::string& glue,
                                                                         std::vector<Photo>& photos) {
  // Where each remembered photo is, by id, for photos that moved in the list.
  std::unordered_map<std::string_view, std::size_t> index;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The index in `before` of a photo with a remembered text, or kNone.
  const auto remembered_at = [&](std::size_t i, const Photo& photo) -> std::size_t {
    if (before == nullptr) return kNone;
    const std::vector<Photo>& old = before->catalog.photos;
    std::size_t j = i;
    if (j >= old.size() || old[j].id != photo.id) {
      if (index.empty()) {
        index.reserve(old.size());
        for (std::size_t k = 0; k < old.size(); ++k) index.emplace(old[k].id, k);
      }
      const auto it = index.find(photo.id);
      if (it == index.end()) return kNone;
      j = it->second;
    }
    // A text already taken (a repeated id) is empty: formatted anew.
    if (before->photo_texts[j].empty() || !json_same(old[j], photo)) return kNone;
    return j;
  };

  // Each photo at its depth in the file: the catalog's object, then the list.
  constexpr int kPhotoLevel = 2;
  texts.clear();
  texts.resize(catalog.photos.size());
  std::vector<std::size_t> reused(catalog.photos.size(), kNone);
  JsonWriter photo_writer(JsonWriter::Style::pretty, kPhotoLevel);
  for (std::size_t i = 0; i < catalog.photos.size(); ++i) {
    const Photo& photo = catalog.photos[i];
    if (const std::size_t j = remembered_at(i, photo); j != kNone) {
      texts[i] = std::move(before->photo_texts[j]);
      reused[i] = j;
      continue;
    }
    if (!json_write(photo_writer, photo)) return std::unexpected(photo_writer.error());
    texts[i] = photo_writer.take();
  }
  // Moved only now: `index` views the remembered photos' ids.
  photos.clear();
  photos.reserve(catalog.photos.size());
  for (std::size_t i = 0; i < catalog.photos.size(); ++i) {
    photos.push_back(reused[i] == kNone ? catalog.photos[i] : std::move(before->catalog.photos[reused[i]]));
  }

  // The rest, with the photos' list left empty where they go.
  JsonWriter writer(JsonWriter::Style::pretty);
  writer.open('{');
  bool first = true;
  std::size_t photos_at = 0;
  for (const JsonField<Catalog>& field : JsonRecord<Catalog>::fields) {
    writer.key(first, field.key);
    if (field.key == "photos") {
      writer.open('[');
      photos_at = writer.size();
      writer.close(']', catalog.photos.empty());
      continue;
    }
    if (!field.write(writer, catalog)) return std::unexpected(writer.error());
  }
  writer.close('}', first);
  glue = writer.take();

  // Between photos what `JsonWriter::item` puts: a comma after the first,
  // then a new line indented to the photos' depth.
  static constexpr std::string_view kBetween = ",\n    ";
  static_assert(kBetween.size() == 2 + 2 * kPhotoLevel);
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * texts.size() + 2);
  pieces.push_back(std::string_view(glue).substr(0, photos_at));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    pieces.push_back(i == 0 ? kBetween.substr(1) : kBetween);
    pieces.push_back(texts[i]);
  }
  pieces.push_back(std::string_view(glue).substr(photos_at));
  return pieces;
}

}  // namespace

FileStamp::Identity FileStamp::Identity::of(const struct ::stat& st) {
  return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

namespace {

// The wall clock's second now (the file systems' clock for local files).
std::int64_t wall_second() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// Whether a stamp taken in the second `taken` tells the file's content
// apart from any later one: the file's times show a clock finer than a
// second, or they are two seconds (the coarsest tick, FAT's) older.
bool telling(const struct ::stat& st, std::int64_t taken) {
  if (st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0) return true;
  return taken - std::max<std::int64_t>(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
}

}  // namespace

FileStamp FileStamp::from(const struct ::stat& told, std::int64_t taken) {
  struct ::stat st = told;
  if (file_stamp_probe != nullptr) file_stamp_probe(st);
  FileStamp stamp;
  if (!S_ISREG(st.st_mode)) return stamp;
  stamp.regular_ = true;
  stamp.telling_ = telling(st, taken);
  stamp.identity_ = Identity::of(st);
  return stamp;
}

FileStamp FileStamp::of(int fd) {
  const std::int64_t taken = wall_second();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return from(st, taken);
}

FileStamp FileStamp::at(const std::filesystem::path& path) {
  const std::int64_t taken = wall_second();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return from(st, taken);
}

bool FileStamp::still_at(const std::filesystem::path& path) const {
  if (!regular_ || !telling_) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (file_stamp_probe != nullptr) file_stamp_probe(st);
  return S_ISREG(st.st_mode) && Identity::of(st) == identity_;
}

LibraryGuard::LibraryGuard(std::unique_lock<std::mutex> lock, int fd, std::string error,
                           std::filesystem::path data_root)
    : lock_(std::move(lock)), fd_(fd), lock_file_error_(std::move(error)), data_root_(std::move(data_root)) {
  events_.mark_holds(data_root_mark(fd_));
}

LibraryGuard::LibraryGuard(LibraryGuard&& other) noexcept
    : lock_(std::move(other.lock_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_file_error_(std::move(other.lock_file_error_)),
      events_(std::move(other.events_)),
      data_root_(std::move(other.data_root_)),
      expected_(std::move(other.expected_)),
      unlocked_waits_(std::move(other.unlocked_waits_)),
      with_next_catalog_(std::move(other.with_next_catalog_)) {}

LibraryGuard::~LibraryGuard() {
  // The event locks go first, then the flock (closing the descriptor
  // releases it), then the mutex.
  events_.release();
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// An event folder's path as the index names it, in normal form, without a
// separator at its end.
std::string root_key(const std::filesystem::path& root) {
  std::string key = root.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The record files found to be an event's, with their stamps: a folder
// whose record file is unchanged is that event's still, without reading it.
struct KnownIdentity {
  FileStamp file;
  std::string id;
};
std::map<std::string, KnownIdentity>& known_identities() {
  static auto* known = new std::map<std::string, KnownIdentity>;  // lives until the process ends
  return *known;
}
constexpr std::size_t kKnownIdentities = 64;
std::mutex& identity_mutex() {
  static auto* mutex = new std::mutex;  // Never destroyed: lives until the process ends.
  return *mutex;
}

std::expected<void, std::string> check_identity_remembered(const std::filesystem::path& root, std::string_view id) {
  const std::filesystem::path file = event_file_path(root);
  {
    const std::lock_guard lock(identity_mutex());
    auto& known = known_identities();
    if (auto it = known.find(file.native()); it != known.end()) {
      if (it->second.id == id && it->second.file.still_at(file)) return {};
      known.erase(it);
    }
  }
  // Taken before the read: remembered only when the file is still the one stamped.
  const FileStamp stamp = FileStamp::at(file);
  auto checked = check_event_identity(root, id);
  if (checked && !stamp.empty() && stamp.still_at(file)) {
    const std::lock_guard lock(identity_mutex());
    auto& known = known_identities();
    if (known.size() >= kKnownIdentities) known.erase(known.begin());
    known.insert_or_assign(file.native(), KnownIdentity{stamp, std::string(id)});
  }
  return checked;
}

}  // namespace

void LibraryGuard::expect_event(const EventRecord& record) const {
  expected_.insert_or_assign(root_key(std::filesystem::path(record.root)), record.id);
}

std::string_view LibraryGuard::expected_id(const std::filesystem::path& root) const {
  std::string key = root_key(root);
  auto it = expected_.find(key);
  if (it == expected_.end()) {
    // Reached without `find_event`: the event the index lists there, as
    // `find_event` would have found it. An index that cannot be read lists
    // none (the operation fails where it reads the index itself).
    std::string id;
    if (!data_root_.empty()) {
      if (auto events = read_events(*this, data_root_)) {
        const auto listed = std::find_if(events->begin(), events->end(), [&](const EventRecord& record) {
          return root_key(std::filesystem::path(record.root)) == key;
        });
        if (listed != events->end()) id = std::move(listed->id);
      }
    }
    it = expected_.emplace(std::move(key), std::move(id)).first;
  }
  return it->second;
}

std::expected<void, std::string> LibraryGuard::check_event(const std::filesystem::path& root) const {
  const std::string_view id = expected_id(root);
  if (id.empty()) return event_folder_present(root);
  // The folder whose lock is held here was found to be the event's when
  // the lock was taken, and the lock holds only while the path names it.
  if (auto held = events_.folder(root); held) return {};
  else if (!held.error().empty()) return std::unexpected(std::move(held.error()));
  return check_identity_remembered(root, id);
}

std::expected<void, std::string> LibraryGuard::hold_event(const std::filesystem::path& root) const {
  auto held = events_.try_hold(root, true, expected_id(root));
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held == EventLockState::busy) return std::unexpected(std::string(kEventBusyText));
  return {};
}

std::expected<int, std::string> LibraryGuard::event_folder(const std::filesystem::path& root) const {
  auto folder = events_.folder(root);
  if (folder || !folder.error().empty()) return folder;
  // Not held yet.
  if (auto held = hold_event(root); !held) return std::unexpected(std::move(held.error()));
  folder = events_.folder(root);
  if (!folder && folder.error().empty()) return std::unexpected(missing_event_folder_text(root));
  return folder;
}

bool LibraryGuard::try_hold_event(const std::filesystem::path& root) const {
  auto held = events_.try_hold(root, false, expected_id(root));
  return held && *held == EventLockState::held;
}

void LibraryGuard::let_go() const {
  if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
  lock_.unlock();
}

void LibraryGuard::take_back() const {
  lock_.lock();
  if (fd_ >= 0) {
    if (std::string error = lock_whole_file(fd_); !error.empty()) {
      ::close(std::exchange(fd_, -1));
      if (lock_file_error_.empty()) lock_file_error_ = "The library lock cannot be taken: " + error;
    }
  }
}

void LibraryGuard::wait_for_disk(const std::filesystem::path& root, const std::function<void()>& wait) const {
  const bool unlocked = lock_.owns_lock() && unlocked_waits_.contains(root_key(root)) && events_.folder(root);
  if (!unlocked) return wait();
  let_go();
  struct TakeBack {
    const LibraryGuard* guard;
    ~TakeBack() { guard->take_back(); }
  } back{this};
  wait();
}

void LibraryGuard::sync_with_next_catalog(const std::filesystem::path& root, std::vector<DurableItem> items) const {
  auto& waiting = with_next_catalog_[root_key(root)];
  waiting.insert(waiting.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

void LibraryGuard::forget_syncs_with_next_catalog(const std::filesystem::path& root) const {
  with_next_catalog_.erase(root_key(root));
}

std::vector<DurableItem> LibraryGuard::take_syncs_with_next_catalog(const std::filesystem::path& root) const {
  auto it = with_next_catalog_.find(root_key(root));
  if (it == with_next_catalog_.end()) return {};
  std::vector<DurableItem> items = std::move(it->second);
  with_next_catalog_.erase(it);
  return items;
}

LibraryGuard::DiskWaitsUnlocked::DiskWaitsUnlocked(const LibraryGuard& guard, const std::filesystem::path& root)
    : guard_(&guard), root_(root_key(root)) {
  ++guard_->unlocked_waits_[root_];
}

LibraryGuard::DiskWaitsUnlocked::~DiskWaitsUnlocked() {
  const auto it = guard_->unlocked_waits_.find(root_);
  if (it != guard_->unlocked_waits_.end() && --it->second <= 0) guard_->unlocked_waits_.erase(it);
}

std::expected<void, std::string> LibraryGuard::hold_event_to_write(const std::filesystem::path& root) const {
  // An event without its hidden folder (one made before events had one)
  // has nothing to lock yet, and nothing is made for it here: the writers
  // that make the folder take its lock then. One without its folder (an
  // unplugged drive) is not changed at all: taking its lock fails.
  const std::string id(expected_id(root));
  auto held = events_.try_hold(root, false, id);
  if (!held) return std::unexpected(std::move(held.error()));
  // A guard that holds another event's lock never waits: two programs could
  // then wait for each other's events.
  if (*held == EventLockState::busy && events_.empty()) {
    // Without the library lock meanwhile: this data root's operations on
    // other events go on, and so do those on this event, which may take its
    // lock for a moment too.
    let_go();
    held = events_.hold(root, false, event_lock_wait(), id);
    take_back();
    if (!held) return std::unexpected(std::move(held.error()));
  }
  if (*held == EventLockState::busy) return std::unexpected(std::string(kEventBusyText));
  return {};
}

LibraryGuard lock_library(const std::filesystem::path& data_root) {
  std::unique_lock gate(library_gate());
  std::unique_lock lock(library_mutex());
  gate.unlock();
  if (data_root.empty()) return LibraryGuard(std::move(lock), -1, no_data_root().error(), {});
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
      error = lock_whole_file(fd);
      if (!error.empty()) ::close(std::exchange(fd, -1));
    }
  }
  if (!error.empty()) error = "The library lock cannot be taken: " + error;
  return LibraryGuard(std::move(lock), fd, std::move(error), data_root);
}

LibraryGuard lock_library() { return lock_library(app_data_dir()); }

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension(".tmp");
  return temp;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes) {
  return write_atomic_stamped(target, {&bytes, 1}, nullptr);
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
  return read_remembered(remembered_events(), events_path(data_root), std::vector<EventRecord>{},
                         [](std::string_view text) { return parse_event_list(text); });
}

std::expected<void, std::string> write_events(const LibraryGuard& guard,
                                              const std::filesystem::path& data_root,
                                              const std::vector<EventRecord>& events) {
  if (data_root.empty()) return no_data_root();
  return write_remembered(guard, remembered_events(), events_path(data_root), events);
}

std::expected<EventRecord, std::string> find_event(const LibraryGuard& guard,
                                                   const std::filesystem::path& data_root,
                                                   std::string_view id) {
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  for (EventRecord& record : *events) {
    if (record.id != id) continue;
    guard.expect_event(record);
    return std::move(record);
  }
  return std::unexpected(std::string("Event not found"));
}

std::expected<EventRecord, std::string> find_event_to_write(const LibraryGuard& guard,
                                                            const std::filesystem::path& data_root,
                                                            std::string_view id) {
  auto event = find_event(guard, data_root, id);
  if (!event) return event;
  if (auto held = guard.hold_event_to_write(event->root); !held) return std::unexpected(std::move(held.error()));
  return event;
}

namespace {

// The outcome of a write in the event `root`: a failure is told by its
// cause when the event's folder went away meanwhile (its drive unplugged).
std::expected<void, std::string> in_event(const LibraryGuard& guard, const std::filesystem::path& root,
                                          std::expected<void, std::string> written) {
  if (!written && guard.event_gone(root)) return std::unexpected(missing_event_folder_text(root));
  return written;
}

}  // namespace

std::expected<void, std::string> write_event_file(const LibraryGuard& guard,
                                                  const std::filesystem::path& event_root,
                                                  const EventRecord& record) {
  if (auto held = guard.hold_event(event_root); !held) return held;
  return in_event(guard, event_root, write_record(guard, event_file_path(event_root), record));
}

// Reading needs no event lock: every file is replaced whole.
std::expected<Catalog, std::string> read_catalog(const LibraryGuard& guard, const std::filesystem::path& event_root) {
  // Never another event's catalog, nor that of no event.
  if (auto ours = guard.check_event(event_root); !ours) return std::unexpected(std::move(ours.error()));
  const std::filesystem::path path = catalog_path(event_root);
  Remembered<RememberedCatalog>& memory = remembered_catalogs();
  {
    const std::lock_guard lock(memory_mutex());
    if (RememberedCatalog* entry = memory.find(path); entry != nullptr && entry->file.still_at(path)) {
      return entry->catalog;
    }
    memory.forget(path);
  }
  auto opened = read_stamped(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) {
    // An event folder without its catalog holds no photos yet; an event
    // whose folder is gone (its drive unplugged) is no empty event.
    if (auto present = event_folder_present(event_root); !present) return std::unexpected(std::move(present.error()));
    return default_catalog();
  }
  auto catalog = parse_catalog((*opened)->text);
  if (!catalog) return catalog;
  if (!(*opened)->file.empty()) {
    // No photo text yet: the first write formats each photo once.
    const std::lock_guard lock(memory_mutex());
    memory.put(path, RememberedCatalog{std::move((*opened)->file), *catalog,
                                       std::vector<std::string>(catalog->photos.size())});
  }
  return catalog;
}

std::expected<void, std::string> write_catalog(const LibraryGuard& guard,
                                               const std::filesystem::path& event_root,
                                               const Catalog& catalog) {
  // Taken whatever comes of this write, so that nothing handed to it is
  // left for another, later one.
  std::vector<DurableItem> also = guard.take_syncs_with_next_catalog(event_root);
  if (auto held = guard.hold_event(event_root); !held) return held;
  if (!guard.lock_file_error().empty()) return std::unexpected(guard.lock_file_error());
  const std::filesystem::path path = catalog_path(event_root);
  Remembered<RememberedCatalog>& memory = remembered_catalogs();
  std::vector<std::string> texts;
  std::string glue;
  std::vector<Photo> photos;
  std::expected<std::vector<std::string_view>, std::string> pieces;
  {
    const std::lock_guard lock(memory_mutex());
    // What is remembered gives up its photos and their texts here: it is
    // forgotten either way, and remembered anew once the write succeeds.
    pieces = catalog_pieces(catalog, memory.find(path), texts, glue, photos);
    memory.forget(path);
    if (!pieces) return std::unexpected(std::move(pieces.error()));
  }
  FileStamp file;
  if (auto written = write_atomic_stamped(path, *pieces, &file,
                                          DiskWaits{&guard, &event_root, std::move(also)});
      !written) {
    return in_event(guard, event_root, std::move(written));
  }
  // The catalog written, its photos from above and the rest copied. A new
  // member of Catalog must be copied here too.
  static_assert(sizeof(Catalog) == 6 * sizeof(std::vector<std::string>) + sizeof(std::string));
  Catalog remembered;
  remembered.photos = std::move(photos);
  remembered.folders = catalog.folders;
  remembered.roster = catalog.roster;
  remembered.recent = catalog.recent;
  remembered.watch_path = catalog.watch_path;
  remembered.undo_ids = catalog.undo_ids;
  remembered.retired_sources = catalog.retired_sources;
  const std::lock_guard lock(memory_mutex());
  memory.put(path, RememberedCatalog{std::move(file), std::move(remembered), std::move(texts)});
  return {};
}

std::expected<Gallery, std::string> read_gallery(const LibraryGuard& guard, const std::filesystem::path& event_root) {
  // Never another event's looks, nor those of no event.
  if (auto ours = guard.check_event(event_root); !ours) return std::unexpected(std::move(ours.error()));
  // A looks file that does not parse counts as no looks, and is not remembered.
  bool unparsed = false;
  auto gallery = read_remembered(
      remembered_galleries(), gallery_path(event_root), Gallery{},
      [](std::string_view text) { return parse_gallery(text); }, &unparsed);
  if (!gallery && unparsed) return Gallery{};
  return gallery;
}

std::expected<void, std::string> write_gallery(const LibraryGuard& guard,
                                               const std::filesystem::path& event_root,
                                               const Gallery& gallery) {
  if (auto held = guard.hold_event(event_root); !held) return held;
  return in_event(guard, event_root,
                  write_remembered(guard, remembered_galleries(), gallery_path(event_root), gallery,
                                   DiskWaits{&guard, &event_root, {}}));
}

std::expected<OpenEvent, std::string> open_event(const LibraryGuard& guard, const std::filesystem::path& data_root,
                                                 std::string_view event_id, EventUse use, WithLooks looks) {
  auto event = use == EventUse::write ? find_event_to_write(guard, data_root, event_id)
                                      : find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(std::move(event.error()));
  OpenEvent opened;
  opened.root = event->root;
  const bool held = guard.try_hold_event(opened.root);  // held already for a write
  auto catalog = read_catalog(guard, opened.root);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  opened.catalog = std::move(*catalog);
  // Finishes a filing that a killed process left, before anything looks at
  // the event's folders; only the holder of the event's lock may: without
  // it the filing may still be under way in another program.
  // A copy it cannot delete is told by the write that needs it deleted.
  if (held) (void)finish_interrupted_filing(opened.root, opened.catalog);
  if (looks == WithLooks::yes) {
    auto gallery = read_gallery(guard, opened.root);
    if (!gallery) return std::unexpected(std::move(gallery.error()));
    opened.gallery = std::move(*gallery);
  }
  return opened;
}

}  // namespace corvanta
