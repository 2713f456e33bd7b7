#include "library/filing.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <utility>

#include "library/folders.hpp"
#include "library/numbers.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/time.hpp"

namespace corvanta {

namespace {

constexpr std::string_view kUnsorted = "Unsorted";
constexpr std::string_view kRejected = "Rejected";

bool valid_folder_name(std::string_view folder) {
  auto normal = normalize_folder(folder);
  return normal && *normal == folder;
}

// The first candidate that is an existing regular file (links followed).
bool usable_file(const std::filesystem::path& path) { return is_existing_file(path); }

// Keeps the entry of `folder` when its file is there; otherwise places a
// fresh copy of the photo's file there and records it.
std::expected<void, std::string> ensure_copy(FilingTransaction& tx, Photo& photo, std::string_view folder) {
  auto entry = photo.copies.find(std::string(folder));
  if (entry != photo.copies.end() &&
      (tx.pending(folder, entry->second) || copy_exists(tx.root(), folder, entry->second))) {
    return {};
  }
  auto source = locate_photo_file(tx.root(), photo);
  if (!source) return std::unexpected(missing_text(photo));
  auto name = tx.place_copy(folder, *source, photo.file_name);
  if (!name) return std::unexpected(std::move(name.error()));
  photo.copies[std::string(folder)] = std::move(*name);
  return {};
}

// Removes the entry of `folder` and schedules its file for deletion.
std::expected<void, std::string> leave_folder(FilingTransaction& tx, Photo& photo, std::string_view folder) {
  auto entry = photo.copies.find(std::string(folder));
  if (entry == photo.copies.end()) return {};
  if (auto later = tx.remove_copy_later(photo.id, entry->first, entry->second); !later) return later;
  photo.copies.erase(entry);
  return {};
}

// Leaves every folder but `keep`.
std::expected<void, std::string> leave_all_but(FilingTransaction& tx, Photo& photo, std::string_view keep) {
  for (auto it = photo.copies.begin(); it != photo.copies.end();) {
    if (it->first == keep) {
      ++it;
      continue;
    }
    if (auto later = tx.remove_copy_later(photo.id, it->first, it->second); !later) return later;
    it = photo.copies.erase(it);
  }
  return {};
}

std::string removal_failure_text(const std::filesystem::path& path, const std::string& why) {
  return "Could not remove " + path.string() + " (" + why + ")";
}

// Whether a copy may be replaced by a rename onto its name: its folder
// takes new names (`check_removable`: writable, on a writable disk, no
// sticky rule in the way) and the copy is neither immutable nor
// append-only, which not even the superuser may rename over. The errno
// value when not.
std::expected<void, int> check_replaceable(const std::filesystem::path& copy) {
  if (copy_replacement_fault != nullptr) {
    if (const int error = copy_replacement_fault(copy); error != 0) return std::unexpected(error);
  }
  if (auto removable = check_removable(copy); !removable) return removable;
  FileHandle file(::open(copy.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  int flags = 0;
  // A file system without these flags has none to refuse with.
  if (file && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    return std::unexpected(EPERM);
  }
  return {};
}

}  // namespace

std::string replacement_failure_text(const std::filesystem::path& copy, const std::string& why) {
  return "Could not replace " + copy.string() + " (" + why + ")";
}

std::optional<std::filesystem::path> folder_path(const std::filesystem::path& root, std::string_view folder) {
  if (!valid_folder_name(folder)) return std::nullopt;
  return root / std::string(folder);
}

std::optional<std::filesystem::path> copy_path(const std::filesystem::path& root, std::string_view folder,
                                               std::string_view stored) {
  auto dir = folder_path(root, folder);
  if (!dir) return std::nullopt;
  return join_plain(*dir, stored);
}

CopyState copy_state(const std::filesystem::path& root, std::string_view folder, std::string_view stored) {
  auto path = copy_path(root, folder, stored);
  if (!path) return CopyState::missing;
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0) return S_ISREG(info.st_mode) ? CopyState::present : CopyState::missing;
  return is_missing_error(errno) ? CopyState::missing : CopyState::unknown;
}

bool copy_exists(const std::filesystem::path& root, std::string_view folder, std::string_view stored) {
  return copy_state(root, folder, stored) == CopyState::present;
}

std::optional<std::filesystem::path> locate_photo_file(const std::filesystem::path& root, const Photo& photo) {
  // The event's own copies hold the bytes that were imported (or the user's
  // retouch of them); the file at the source path may since have been
  // replaced by another picture, so it is the last resort.
  if (auto unsorted = photo.copies.find(std::string(kUnsorted)); unsorted != photo.copies.end()) {
    if (auto path = copy_path(root, unsorted->first, unsorted->second); path && usable_file(*path)) return path;
  }
  for (const auto& [folder, stored] : photo.copies) {
    if (auto path = copy_path(root, folder, stored); path && usable_file(*path)) return path;
  }
  if (!photo.source_path.empty()) {
    std::filesystem::path source(photo.source_path);
    if (usable_file(source)) return source;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& root, std::string_view photo_id,
                                                    bool large) {
  if (!is_plain_component(photo_id)) return std::nullopt;
  std::string name(photo_id);
  name += large ? "_lg.jpg" : ".jpg";
  const std::filesystem::path folder = event_data_dir(root) / "thumbs";
  if (!check_event_folder(root, folder)) return std::nullopt;
  return folder / name;
}

std::optional<std::filesystem::path> crops_folder(const std::filesystem::path& root, std::string_view photo_id) {
  if (!is_plain_component(photo_id)) return std::nullopt;
  const std::filesystem::path folder = event_data_dir(root) / "crops";
  if (!check_event_folder(root, folder)) return std::nullopt;
  return folder / std::string(photo_id);
}

void remove_thumbnails(const std::filesystem::path& root, std::string_view photo_id) {
  for (bool large : {false, true}) {
    if (auto path = thumbnail_path(root, photo_id, large)) (void)remove_if_exists(*path);
  }
}

void remove_crops(const std::filesystem::path& root, std::string_view photo_id) {
  auto folder = crops_folder(root, photo_id);
  if (!folder) return;
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);  // removes links, never follows them
}

std::string missing_text(const Photo& photo) { return "Missing " + photo.file_name; }

std::string wanted_copy_name(std::string_view file_name) {
  // The last component of the name read as a path.
  while (!file_name.empty() && file_name.back() == '/') file_name.remove_suffix(1);
  auto slash = file_name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "photo.jpg";
  return std::string(last);
}

std::string numbered_copy_name(std::string_view wanted, std::string_view suffix) {
  auto dot = wanted.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot != 0 && dot + 1 < wanted.size();
  if (dot != std::string_view::npos && dot != 0 && dot + 1 == wanted.size()) {
    // A name ending in "." has an empty extension, which counts as none.
    std::string name(wanted.substr(0, dot));
    name += "__";
    name += suffix;
    return name;
  }
  if (!has_extension) {
    std::string name(wanted);
    name += "__";
    name += suffix;
    return name;
  }
  std::string name(wanted.substr(0, dot));
  name += "__";
  name += suffix;
  name += '.';
  name += wanted.substr(dot + 1);
  return name;
}

std::filesystem::path filing_journal_path(const std::filesystem::path& root) {
  return event_data_dir(root) / "filing.pending";
}

namespace {

// A noted copy that the finishing could not delete.
struct StuckCopy {
  std::string folder, stored;
  std::filesystem::path path;
  std::string error;  // the OS error text
  enum class Kind { unknown, empty, content } kind = Kind::unknown;  // what the file was found to be
};

struct Finishing {
  bool journal = false;  // there is a journal to finish
  std::set<std::filesystem::path> changed;  // the folders of the noted files deleted
  std::vector<StuckCopy> stuck;
};

Finishing finish_noted_copies(const std::filesystem::path& root, const Catalog& catalog, const std::string& text) {
  Finishing finishing;
  finishing.journal = true;
  std::set<std::pair<std::string_view, std::string_view>> recorded;
  for (const Photo& photo : catalog.photos) {
    for (const auto& [folder, stored] : photo.copies) recorded.emplace(folder, stored);
  }
  using Entry = std::pair<std::string_view, std::string_view>;
  std::set<Entry> made;       // files this process made or was to delete
  std::set<Entry> intended;   // names it was about to create
  std::set<Entry> withdrawn;  // names it found taken
  std::string_view entries = text;
  while (!entries.empty()) {
    auto end = entries.find('\0');
    // A torn last entry names no file: the file is made only once its
    // entry is on disk whole.
    if (end == std::string_view::npos) break;
    std::string_view entry = entries.substr(0, end);
    entries.remove_prefix(end + 1);
    std::set<Entry>* kind = &made;
    if (!entry.empty() && entry.front() == '+') kind = &intended;
    if (!entry.empty() && entry.front() == '-') kind = &withdrawn;
    if (kind != &made) entry.remove_prefix(1);
    auto slash = entry.find('/');
    if (slash == std::string_view::npos) continue;
    kind->emplace(entry.substr(0, slash), entry.substr(slash + 1));
  }
  auto remove_unrecorded = [&](const Entry& entry, bool only_when_empty) {
    if (recorded.contains(entry)) return;
    auto path = copy_path(root, entry.first, entry.second);
    if (path && !check_event_folder(root, path->parent_path())) return;
    struct stat info {};
    if (!path) return;
    if (::lstat(path->c_str(), &info) != 0) {
      // A file that cannot be examined now may still be there.
      if (is_missing_error(errno)) return;
      const int err = errno;
      finishing.stuck.push_back(StuckCopy{std::string(entry.first), std::string(entry.second), *path,
                                          os_error_text(err), StuckCopy::Kind::unknown});
      return;
    }
    if (!S_ISREG(info.st_mode)) return;
    if (only_when_empty && info.st_size != 0) return;
    if (::unlink(path->c_str()) == 0 || is_missing_error(errno)) {
      finishing.changed.insert(path->parent_path());
      return;
    }
    const int err = errno;
    finishing.stuck.push_back(StuckCopy{std::string(entry.first), std::string(entry.second), *path,
                                        os_error_text(err),
                                        info.st_size != 0 ? StuckCopy::Kind::content : StuckCopy::Kind::empty});
  };
  for (const Entry& entry : made) remove_unrecorded(entry, false);
  for (const Entry& entry : intended) {
    // Made (and noted again) or found taken: settled above or not ours.
    if (made.contains(entry) || withdrawn.contains(entry)) continue;
    // Killed between the exclusive create and its second note: the file is
    // still empty. A file with content under that name is someone else's.
    remove_unrecorded(entry, true);
  }
  return finishing;
}

// The folders' entries on disk, waited for through `guard` when given.
bool folders_durable(const std::set<std::filesystem::path>& folders, const LibraryGuard* guard,
                     const std::filesystem::path& root) {
  if (folders.empty()) return true;
  std::vector<DurableItem> items;
  for (const auto& folder : folders) items.push_back(DurableItem::folder(folder));
  bool durable = false;
  const auto wait = [&] { durable = make_all_durable(items).has_value(); };
  if (guard != nullptr) {
    guard->wait_for_disk(root, wait);
  } else {
    wait();
  }
  return durable;
}

// The journal goes once what it names is settled; the deletions it names
// are on disk first (the folders they changed synced), or it stays for the
// next transaction.
void drop_journal(const std::filesystem::path& root, const Finishing& finishing, const LibraryGuard* guard) {
  if (!folders_durable(finishing.changed, guard, root)) return;
  (void)remove_if_exists(filing_journal_path(root));
}

std::expected<std::optional<Finishing>, std::string> read_and_finish(const std::filesystem::path& root,
                                                                     const Catalog& catalog) {
  auto text = read_file_if_exists(filing_journal_path(root));
  if (!text || !*text) return std::nullopt;  // none, or not readable now: the next one tries again
  return finish_noted_copies(root, catalog, **text);
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto left = read_file(a);
  if (!left) return false;
  auto right = read_file(b);
  return right && *left == *right;
}

Photo* photo_by_bytes(const std::filesystem::path& root, Catalog& catalog, const std::string& folder,
                      const std::filesystem::path& path) {
  struct stat stayed {};
  if (::stat(path.c_str(), &stayed) != 0) return nullptr;
  for (Photo& photo : catalog.photos) {
    if (photo.copies.contains(folder)) continue;
    for (const auto& [other_folder, stored] : photo.copies) {
      auto other = copy_path(root, other_folder, stored);
      struct stat info {};
      if (!other || ::stat(other->c_str(), &info) != 0 || info.st_size != stayed.st_size) continue;
      if (same_bytes(path, *other)) return &photo;
    }
  }
  return nullptr;
}

std::string placement_of(std::string_view folder) {
  if (folder == kUnsorted) return "unsorted";
  if (folder == kRejected) return "rejected";
  return "manual";
}

}  // namespace

void list_stayed_copies(const std::filesystem::path& root, Catalog& catalog, const std::vector<StayingCopy>& copies) {
  for (const StayingCopy& copy : copies) {
    auto path = copy_path(root, copy.folder, copy.stored);
    if (!path) continue;
    auto photo = std::find_if(catalog.photos.begin(), catalog.photos.end(),
                              [&](const Photo& p) { return !copy.photo_id.empty() && p.id == copy.photo_id; });
    Photo* listed = photo == catalog.photos.end() ? nullptr : &*photo;
    if (listed == nullptr && copy.dropped != nullptr) {
      catalog.photos.push_back(*copy.dropped);
      listed = &catalog.photos.back();
      listed->copies.clear();
    }
    if (listed == nullptr) listed = photo_by_bytes(root, catalog, copy.folder, *path);
    if (listed == nullptr || listed->copies.contains(copy.folder)) {
      // Known nowhere else: the copy is a photo of its own where it lies.
      Photo own;
      own.id = new_uuid_v4();
      own.file_name = copy.stored;
      own.placement = placement_of(copy.folder);
      own.imported_at = now_rfc3339();
      catalog.photos.push_back(std::move(own));
      listed = &catalog.photos.back();
    }
    listed->copies.try_emplace(copy.folder, copy.stored);
    if (std::find(catalog.folders.begin(), catalog.folders.end(), copy.folder) == catalog.folders.end()) {
      catalog.folders.push_back(copy.folder);
    }
  }
}

std::expected<void, std::string> finish_interrupted_filing(const std::filesystem::path& root, const Catalog& catalog) {
  auto finished = read_and_finish(root, catalog);
  if (!finished || !*finished) return {};
  // A copy that cannot be deleted would stay in a folder that the catalog
  // does not list it in: the journal is kept for the filing transaction,
  // which lists it where it lies.
  const Finishing& finishing = **finished;
  if (!finishing.stuck.empty()) {
    return std::unexpected(removal_failure_text(finishing.stuck.front().path, finishing.stuck.front().error));
  }
  drop_journal(root, finishing, nullptr);
  return {};
}

std::expected<std::string, std::string> finish_interrupted_filing(const LibraryGuard& guard,
                                                                  const std::filesystem::path& root,
                                                                  Catalog& catalog) {
  auto finished = read_and_finish(root, catalog);
  if (!finished || !*finished) return std::string();
  const Finishing& finishing = **finished;
  std::vector<StayingCopy> staying;
  for (const StuckCopy& copy : finishing.stuck) {
    // A file that cannot even be examined is left to a later try.
    if (copy.kind == StuckCopy::Kind::unknown) return std::unexpected(removal_failure_text(copy.path, copy.error));
    // An empty file that a killed filing made holds no photo: it is told,
    // not listed.
    if (copy.kind == StuckCopy::Kind::content) staying.push_back(StayingCopy{{}, copy.folder, copy.stored, nullptr});
  }
  if (!staying.empty()) {
    Catalog listed = catalog;
    list_stayed_copies(root, listed, staying);
    if (auto written = write_catalog(guard, root, listed); !written) return std::unexpected(std::move(written.error()));
    catalog = std::move(listed);
  }
  drop_journal(root, finishing, &guard);
  if (finishing.stuck.empty()) return std::string();
  return removal_failure_text(finishing.stuck.front().path, finishing.stuck.front().error);
}

FilingTransaction::FilingTransaction(const LibraryGuard& guard, std::filesystem::path event_root, Catalog& catalog)
    : guard_(&guard), root_(std::move(event_root)), catalog_(&catalog) {
  if (auto held = guard.hold_event(root_); !held) {
    refusal_ = std::move(held.error());
    return;
  }
  // What the event's lock keeps: its files change only here. So the waits
  // for the disk need not hold up the library's other commands.
  unlocked_waits_.emplace(guard, root_);
  // A filing left unfinished that cannot be finished now: nothing is done
  // until it can, so that no copy stays where the catalog does not list it.
  auto finished = finish_interrupted_filing(guard, root_, catalog);
  if (!finished) {
    refusal_ = std::move(finished.error());
    return;
  }
  recovered_ = std::move(*finished);
  locked_ = true;
}

FilingTransaction::~FilingTransaction() {
  if (!finished_) rollback();
  close_journal();
}

std::expected<void, std::string> FilingTransaction::note(std::string_view folder, std::string_view name,
                                                         std::string_view mark) {
  // What failed is named: the journal, or the event folder that went away.
  const auto failed = [this](const std::filesystem::path& path, const std::string& why) {
    stopped_ = failure("Could not write the event's filing journal " + path.string() + " (" + why + ")");
    return std::unexpected(stopped_);
  };
  if (journal_ < 0) {
    // In the hidden folder that holds the event's lock: never made here.
    const std::filesystem::path path = filing_journal_path(root_);
    auto opened = open_regular(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
    if (!opened) return failed(path, open_failure_text(opened.error()));
    journal_ = opened->release();
  }
  std::string entry(mark);
  entry += folder;
  entry += '/';
  entry += name;
  if (filing_journal_probe != nullptr) filing_journal_probe(entry);
  entry += '\0';
  if (auto written = write_fully(journal_, entry); !written) {
    return failed(filing_journal_path(root_), written.error());
  }
  journal_dirty_ = true;
  return {};
}

std::expected<void, std::string> FilingTransaction::sync_journal() {
  if (!journal_dirty_ || journal_ < 0) return {};
  // The entries, and at the first sync the journal's own entry in its
  // folder: a copy must never outlast the journal that names it.
  std::vector<DurableItem> items{DurableItem::open_file(journal_, filing_journal_path(root_))};
  if (!journal_listed_) items.push_back(DurableItem::folder(event_data_dir(root_)));
  std::expected<void, DurableFailure> synced;
  guard_->wait_for_disk(root_, [&] { synced = make_all_durable(items); });
  if (!synced) {
    stopped_ = failure("Could not write the event's filing journal " + filing_journal_path(root_).string() + " (" +
                       synced.error().error + ")");
    return std::unexpected(stopped_);
  }
  journal_dirty_ = false;
  journal_listed_ = true;
  return {};
}

void FilingTransaction::sync_removals() {
  // The deletions and renames that the journal names are on disk (their
  // folders synced) before it goes; when that cannot be made sure, it stays
  // for the next transaction.
  const bool keep = !folders_durable(changed_, guard_, root_);
  changed_.clear();
  close_journal(keep);
}

std::string FilingTransaction::failure(std::string error) {
  if (!guard_->event_gone(root_)) return error;
  stopped_ = missing_event_folder_text(root_);
  return stopped_;
}

void FilingTransaction::close_journal(bool keep_file) {
  if (journal_ < 0) return;
  ::close(journal_);
  journal_ = -1;
  journal_listed_ = false;
  if (!keep_file) (void)remove_if_exists(filing_journal_path(root_));
}

bool FilingTransaction::name_taken(std::string_view folder, const std::filesystem::path& dir,
                                   const std::string& name) {
  if (!indexed_) {
    for (const Photo& photo : catalog_->photos) {
      for (const auto& [key, stored] : photo.copies) recorded_[key].insert(stored);
    }
    indexed_ = true;
  }
  if (auto it = recorded_.find(folder); it != recorded_.end() && it->second.contains(name)) return true;
  struct stat info {};
  // Anything there, file, folder or dangling link, takes the name; so does a
  // name that cannot be examined.
  if (::lstat((dir / name).c_str(), &info) == 0) return true;
  return !is_missing_error(errno);
}

std::expected<std::string, std::string> FilingTransaction::place_copy(std::string_view folder,
                                                                      const std::filesystem::path& source,
                                                                      std::string_view file_name) {
  if (!locked_) return std::unexpected(refusal_);
  auto dir = folder_path(root_, folder);
  if (!dir) return std::unexpected("Unknown folder");
  if (auto inside = check_event_folder(*guard_, root_, *dir); !inside) return std::unexpected(std::move(inside.error()));
  if (auto made = make_filing_folder(*guard_, root_, folder); !made) {
    return std::unexpected(failure(std::move(made.error())));
  }

  // A source that cannot be read is told by this call.
  if (auto opened = open_regular(source, O_RDONLY); !opened) {
    return std::unexpected(failure("Could not copy " + source.string() + " (" + open_failure_text(opened.error()) + ")"));
  }
  std::string wanted = wanted_copy_name(file_name);
  auto reserve = [&](std::string name) -> std::expected<std::string, std::string> {
    if (auto noted = note(folder, name, "+"); !noted) return std::unexpected(std::move(noted.error()));
    recorded_[std::string(folder)].insert(name);
    pending_.push_back(Pending{std::string(folder), *dir, name, source});
    // Two journal syncs per batch of copies.
    constexpr std::size_t kBatch = 1000;
    if (pending_.size() >= kBatch) place_pending();
    return name;
  };
  if (!name_taken(folder, *dir, wanted)) return reserve(std::move(wanted));
  for (int n = 2; n <= 4999; ++n) {
    std::string name = numbered_copy_name(wanted, std::to_string(n));
    if (!name_taken(folder, *dir, name)) return reserve(std::move(name));
  }
  return reserve(numbered_copy_name(wanted, new_uuid_v4()));
}

bool FilingTransaction::pending(std::string_view folder, std::string_view name) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& copy) { return copy.folder == folder && copy.name == name; });
}

void FilingTransaction::place_pending() {
  if (pending_.empty()) return;
  std::vector<Pending> batch = std::move(pending_);
  pending_.clear();
  auto unplaced = [&](const Pending& copy, std::string error) {
    unplaced_.push_back(Unplaced{copy.folder, copy.name, std::move(error)});
  };
  auto copy_failure = [&](const Pending& copy, const std::string& why) {
    return failure("Could not copy " + copy.source.string() + " (" + why + ")");
  };
  // The "+" entries are on disk before any of the files can exist.
  if (!sync_journal()) {
    for (const Pending& copy : batch) unplaced(copy, stopped_);
    return;
  }
  std::vector<std::pair<const Pending*, FileHandle>> made;
  std::vector<const Pending*> taken;
  for (const Pending& copy : batch) {
    if (!stopped_.empty()) {
      unplaced(copy, stopped_);
      continue;
    }
    const std::filesystem::path path = copy.dir / copy.name;
    FileHandle out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
      const int err = errno;
      if (err == EEXIST) taken.push_back(&copy);
      unplaced(copy, copy_failure(copy, os_error_text(err)));
      continue;
    }
    created_.push_back(path);
    made.emplace_back(&copy, std::move(out));
  }
  // Then the journal learns which files are ours (still empty), and which
  // names were taken after all.
  for (const Pending* copy : taken) (void)note(copy->folder, copy->name, "-");
  for (const auto& [copy, out] : made) {
    if (!stopped_.empty()) break;
    (void)note(copy->folder, copy->name);
  }
  // The plain entries are on disk before any byte of the copies.
  if (!stopped_.empty() || !sync_journal()) {
    for (const auto& [copy, out] : made) unplaced(*copy, stopped_);
    return;  // the empty files go with the rollback
  }
  // The bytes, which a page cache full of another program's bytes may hold
  // up: without the library lock.
  guard_->wait_for_disk(root_, [&] {
    for (auto& [copy, out] : made) {
      auto from = open_regular(copy->source, O_RDONLY);
      std::expected<void, std::string> copied;
      if (from) {
        copied = copy_contents(from->get(), out.get());
      } else {
        copied = std::unexpected(open_failure_text(from.error()));
      }
      // On its way to the disk while the next copies are made.
      if (copied) start_writeback(out.get());
      if (copied) copied = out.close();
      if (!copied) {
        out = FileHandle();
        const std::filesystem::path path = copy->dir / copy->name;
        ::unlink(path.c_str());
        std::erase(created_, path);
        unplaced(*copy, copy_failure(*copy, copied.error()));
      }
    }
  });
}

std::vector<FilingTransaction::Unplaced> FilingTransaction::take_unplaced() { return std::exchange(unplaced_, {}); }

std::expected<void, std::string> FilingTransaction::place_now(std::string_view folder, std::string_view name) {
  place_pending();
  for (auto it = unplaced_.begin(); it != unplaced_.end(); ++it) {
    if (it->folder != folder || it->name != name) continue;
    std::string error = std::move(it->error);
    unplaced_.erase(it);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, std::string> FilingTransaction::make_durable() {
  if (!locked_) return std::unexpected(refusal_);
  place_pending();
  if (!stopped_.empty()) return std::unexpected(stopped_);
  if (!unplaced_.empty()) return std::unexpected(unplaced_.front().error);
  // The notes of the copies to delete are on disk before the catalog that
  // forgets them, and so is every copy the catalog is to list: its bytes,
  // its entry in its folder, and that folder's entry in the event folder
  // (a number folder may be new). Exactly these, all at once and together
  // with the catalog's new bytes (`sync_with_next_catalog`).
  if (auto synced = sync_journal(); !synced) return synced;
  if (created_.empty()) return {};
  std::vector<DurableItem> items;
  std::set<std::filesystem::path> folders{root_};
  for (const std::filesystem::path& file : created_) {
    items.push_back(DurableItem::file(file));
    folders.insert(file.parent_path());
  }
  for (const std::filesystem::path& folder : folders) items.push_back(DurableItem::folder(folder));
  guard_->sync_with_next_catalog(root_, std::move(items));
  return {};
}

std::expected<bool, std::string> FilingTransaction::create_copy(std::string_view folder,
                                                                const std::filesystem::path& dir,
                                                                const std::string& name,
                                                                const std::filesystem::path& source) {
  auto failed = [&](const std::string& error) {
    return std::unexpected("Could not copy " + source.string() + " (" + error + ")");
  };
  // The journal knows the name before the file can exist, and knows the
  // file is ours before any byte is in it. Its failures say so themselves.
  if (auto noted = note(folder, name, "+"); !noted) return std::unexpected(std::move(noted.error()));
  if (auto synced = sync_journal(); !synced) return std::unexpected(std::move(synced.error()));
  bool noted = true;
  auto copied = copy_to_new_file(source, dir / name, [&] {
    auto made = note(folder, name);
    if (made) made = sync_journal();
    noted = made.has_value();
    return made;
  });
  if (!copied) return noted ? failed(copied.error()) : std::unexpected(std::move(copied.error()));
  if (!*copied) (void)note(folder, name, "-");
  return *copied;
}

void FilingTransaction::created(std::filesystem::path file) { created_.push_back(std::move(file)); }

std::expected<void, std::string> FilingTransaction::replace_copy_later(std::string_view folder, std::string_view stored,
                                                                       const std::filesystem::path& source) {
  if (!locked_) return std::unexpected(refusal_);
  auto dir = folder_path(root_, folder);
  auto target = copy_path(root_, folder, stored);
  if (!dir || !target) return std::unexpected("Unknown folder");
  if (auto inside = check_event_folder(*guard_, root_, *dir); !inside) return std::unexpected(std::move(inside.error()));
  // A copy that cannot be replaced would stay as it is while the catalog
  // takes it for replaced: the step fails now, naming the copy.
  if (auto replaceable = check_replaceable(*target); !replaceable) {
    return std::unexpected(failure(replacement_failure_text(*target, os_error_text(replaceable.error()))));
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A hidden name that no copy gets: the watch and the imports pass over it.
    const std::string name = ".replacing-" + new_uuid_v4();
    auto made = create_copy(folder, *dir, name, source);
    if (!made) return std::unexpected(failure(std::move(made.error())));
    if (!*made) continue;
    const std::filesystem::path temp = *dir / name;
    // On disk before it takes the copy's place (`make_durable`, with the
    // other copies), so that a crash cannot leave an empty copy behind the
    // rename.
    created_.push_back(temp);
    replacements_.emplace_back(temp, std::move(*target));
    return {};
  }
  return std::unexpected("Could not copy " + source.string() + " (" + os_error_text(EEXIST) + ")");
}

std::expected<void, std::string> FilingTransaction::remove_copy_later(std::string_view photo_id,
                                                                      std::string_view folder,
                                                                      std::string_view stored) {
  if (!locked_) return {};  // refused already
  auto path = copy_path(root_, folder, stored);
  if (!path) return {};
  if (auto inside = check_event_folder(*guard_, root_, path->parent_path()); !inside) {
    if (refusal_.empty()) refusal_ = std::move(inside.error());  // the operation fails at its commit
    return {};
  }
  // A copy that cannot be deleted (a folder that another account made
  // without write permission for this one, a read-only disk) would stay in
  // a folder whose catalog no longer lists it: the operation fails now.
  if (auto removable = check_removable(*path); !removable) {
    return std::unexpected(failure(removal_failure_text(*path, os_error_text(removable.error()))));
  }
  // Noted now, while the catalog on disk still records the file: a process
  // killed after the catalog write leaves it to the next transaction.
  if (auto noted = note(folder, stored); !noted) return noted;
  removals_.push_back(Removal{std::move(*path), std::string(photo_id), std::string(folder), std::string(stored)});
  return {};
}

std::expected<void, std::string> FilingTransaction::remove_photo_later(Photo photo) {
  for (const auto& [folder, stored] : photo.copies) {
    if (auto later = remove_copy_later(photo.id, folder, stored); !later) return later;
  }
  remove_thumbnails_later(photo.id);
  remove_crops_later(photo.id);
  dropped_.push_back(std::move(photo));
  return {};
}

const Photo* FilingTransaction::dropped(std::string_view photo_id) const {
  for (const Photo& photo : dropped_) {
    if (photo.id == photo_id) return &photo;
  }
  return nullptr;
}

void FilingTransaction::remove_thumbnails_later(std::string_view photo_id) {
  thumbnail_removals_.emplace_back(photo_id);
}

void FilingTransaction::remove_crops_later(std::string_view photo_id) { crop_removals_.emplace_back(photo_id); }

FilingTransaction::Savepoint FilingTransaction::savepoint() {
  // Copies reserved before the savepoint are made now, so that a return to
  // it cannot take them.
  place_pending();
  return {created_.size(),       replacements_.size(), removals_.size(), thumbnail_removals_.size(),
          crop_removals_.size(), dropped_.size(),      pending_.size()};
}

void FilingTransaction::roll_back_to(const Savepoint& point) {
  for (std::size_t i = created_.size(); i > point.created; --i) {
    std::error_code ignored;
    std::filesystem::remove_all(created_[i - 1], ignored);
  }
  created_.resize(std::min(created_.size(), point.created));
  replacements_.resize(std::min(replacements_.size(), point.replacements));
  removals_.resize(std::min(removals_.size(), point.removals));
  thumbnail_removals_.resize(std::min(thumbnail_removals_.size(), point.thumbnail_removals));
  crop_removals_.resize(std::min(crop_removals_.size(), point.crop_removals));
  dropped_.resize(std::min(dropped_.size(), point.dropped));
  while (pending_.size() > point.pending) pending_.pop_back();
}

void FilingTransaction::commit() {
  if (!locked_) return rollback();  // nothing was made; nothing may be deleted
  finished_ = true;
  pending_.clear();  // made by `make_durable` before the catalog write
  for (const auto& [temp, target] : replacements_) {
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      const int error = errno;
      (void)remove_if_exists(temp);
      unreplaced_.push_back(target);
      unreplaced_errors_.push_back(os_error_text(error));
    }
    changed_.insert(target.parent_path());
  }
  replacements_.clear();
  // A file that one of this operation's own copies now occupies is kept.
  std::set<std::string> made;
  for (const auto& path : created_) made.insert(path.native());
  std::set<std::string, std::less<>> staying;  // photos with a copy that stayed
  for (Removal& removal : removals_) {
    if (made.contains(removal.path.native())) continue;
    changed_.insert(removal.path.parent_path());
    if (auto removed = remove_if_exists(removal.path); !removed) {
      staying.insert(removal.photo_id);
      stayed_.push_back(StayedCopy{std::move(removal.photo_id), std::move(removal.folder), std::move(removal.stored),
                                   std::move(removal.path), std::move(removed.error())});
    }
  }
  for (const auto& id : thumbnail_removals_) {
    if (!staying.contains(id)) remove_thumbnails(root_, id);
  }
  for (const auto& id : crop_removals_) {
    if (!staying.contains(id)) remove_crops(root_, id);
  }
  created_.clear();
  removals_.clear();
  if (!stayed_.empty()) return close_journal(true);
  sync_removals();
}

void FilingTransaction::rollback() {
  finished_ = true;
  guard_->forget_syncs_with_next_catalog(root_);
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    std::error_code ignored;
    std::filesystem::remove_all(*it, ignored);
    changed_.insert(it->parent_path());
  }
  created_.clear();
  pending_.clear();
  replacements_.clear();
  removals_.clear();
  thumbnail_removals_.clear();
  crop_removals_.clear();
  dropped_.clear();
  sync_removals();
}

std::expected<void, std::string> auto_file(FilingTransaction& tx, Photo& photo,
                                           const std::vector<std::string>& numbers) {
  if (!locate_photo_file(tx.root(), photo)) return std::unexpected(missing_text(photo));
  for (const auto& number : numbers) {
    auto dir = folder_path(tx.root(), number);
    if (!dir) return std::unexpected("Unknown folder");
    if (auto inside = check_event_folder(tx.root(), *dir); !inside) return inside;
    if (auto ensured = ensure_copy(tx, photo, number); !ensured) return ensured;
  }
  if (auto left = leave_folder(tx, photo, kUnsorted); !left) return left;
  photo.placement = "auto";
  photo.suggestions.clear();
  photo.hold_reason.clear();
  return {};
}

std::expected<void, std::string> file_manually(FilingTransaction& tx, Photo& photo, std::string_view folder) {
  if (auto ensured = ensure_copy(tx, photo, folder); !ensured) return ensured;
  if (auto left = leave_folder(tx, photo, kUnsorted); !left) return left;
  if (auto left = leave_folder(tx, photo, kRejected); !left) return left;
  photo.placement = "manual";
  photo.suggestions.clear();
  photo.hold_reason.clear();
  return {};
}

std::expected<void, std::string> return_to_unsorted(FilingTransaction& tx, Photo& photo) {
  if (auto ensured = ensure_copy(tx, photo, kUnsorted); !ensured) return ensured;
  if (auto left = leave_all_but(tx, photo, kUnsorted); !left) return left;
  photo.placement = "unsorted";
  return {};
}

std::expected<void, std::string> complete_photo(FilingTransaction& tx, Photo& photo,
                                                const std::filesystem::path& file) {
  std::string fresh;
  if (photo.placement == "auto") {
    if (!photo.copies.contains(std::string(kUnsorted))) {
      auto name = tx.place_copy(kUnsorted, file, photo.file_name);
      if (!name) return std::unexpected(std::move(name.error()));
      if (auto placed = tx.place_now(kUnsorted, *name); !placed) return placed;
      fresh = *name;
      photo.copies[std::string(kUnsorted)] = std::move(*name);
    }
    if (auto left = leave_all_but(tx, photo, kUnsorted); !left) return left;
    photo.placement = "unsorted";
  }
  for (const auto& [folder, stored] : photo.copies) {
    if (folder == kUnsorted && stored == fresh) continue;
    if (auto replaced = tx.replace_copy_later(folder, stored, file); !replaced) return replaced;
  }
  photo.subjects.clear();
  photo.suggestions.clear();
  photo.hold_reason.clear();
  photo.crops.clear();
  tx.remove_thumbnails_later(photo.id);
  tx.remove_crops_later(photo.id);
  return {};
}

std::expected<void, std::string> reject_photo(FilingTransaction& tx, Photo& photo) {
  if (auto ensured = ensure_copy(tx, photo, kRejected); !ensured) return ensured;
  if (auto left = leave_all_but(tx, photo, kRejected); !left) return left;
  photo.placement = "rejected";
  return {};
}

std::expected<std::vector<std::string>, std::string> commit_filing(const LibraryGuard& guard,
                                                                   const std::filesystem::path& data_root,
                                                                   FilingTransaction& tx, const Catalog& catalog,
                                                                   std::vector<RecognitionEvent> records) {
  if (!tx.refusal().empty()) return std::unexpected(tx.refusal());
  if (auto durable = tx.make_durable(); !durable) return std::unexpected(std::move(durable.error()));
  if (auto written = write_catalog(guard, tx.root(), catalog); !written) {
    return std::unexpected(std::move(written.error()));
  }
  tx.commit();
  queue_recognition_events(guard, data_root, std::move(records));
  std::vector<std::string> told;
  if (!tx.recovered().empty()) told.push_back(tx.recovered());
  if (tx.stayed().empty()) return told;
  // The copies that stayed are listed where they lie. Should this write
  // fail too, the journal that the transaction kept has the next one
  // delete them.
  Catalog listed = catalog;
  std::vector<StayingCopy> staying;
  for (const FilingTransaction::StayedCopy& copy : tx.stayed()) {
    staying.push_back(StayingCopy{copy.photo_id, copy.folder, copy.stored, tx.dropped(copy.photo_id)});
  }
  list_stayed_copies(tx.root(), listed, staying);
  (void)write_catalog(guard, tx.root(), listed);
  const FilingTransaction::StayedCopy& first = tx.stayed().front();
  std::string stayed = removal_failure_text(first.path, first.error);
  if (told.empty() || told.front() != stayed) told.push_back(std::move(stayed));
  return told;
}

std::expected<void, std::string> make_filing_folder(const LibraryGuard& guard, const std::filesystem::path& root,
                                                    std::string_view folder, std::string (*os_text)(int)) {
  auto at = guard.event_folder(root);
  if (!at) return std::unexpected(std::move(at.error()));
  if (auto made = make_folder_at(*at, std::string(folder)); !made) {
    if (guard.event_gone(root)) return std::unexpected(missing_event_folder_text(root));
    return std::unexpected(os_text(made.error()));
  }
  return {};
}

void set_undo(Catalog& catalog, const std::vector<std::string>& ids) { catalog.undo_ids = ids; }

void push_recent_number(Catalog& catalog, std::string_view number) {
  if (!normalize_number(number)) return;
  std::erase_if(catalog.recent, [&](const std::string& entry) { return entry == number; });
  catalog.recent.insert(catalog.recent.begin(), std::string(number));
  if (catalog.recent.size() > 8) catalog.recent.resize(8);
}

}  // namespace corvanta
