#pragma once
// Filing primitives: where a photo's copies lie, finding a usable file of a
// photo, placing a copy under a free name, and the moves that every filing
// operation is built from.
//
// A photo is in a folder when a copy of its file lies there and its `copies`
// map names it. Photos are copied, never moved; source files are only read.
//
// Every filing operation runs inside one `FilingTransaction`: copies are made
// first and recorded; deleting copy files, thumbnails and crops waits until
// the catalog write has succeeded (`commit`). When the operation fails, the
// transaction removes the files it created and deletes nothing, so disk and
// catalog stay as they were. A copy that this process may not delete (its
// folder's permissions, a read-only disk) fails the operation before the
// catalog is written; one whose deletion fails all the same is listed in
// the catalog again (`commit_filing`).
//
// A transaction works in the event folder whose lock it holds: it makes the
// folders it copies into inside that very folder, never the event folder or
// a parent of it, and once the event's path no longer names that folder
// (its drive unplugged) every step fails with `missing_event_folder_text`.
//
// A process killed part-way cannot roll back, so the transaction also keeps
// a journal in the event's hidden folder ("filing.pending"): every copy file
// it is to delete, noted before the catalog that would forget it is written,
// and every copy file it creates, noted before the file can exist. The next
// transaction on the event finishes the interrupted one: a noted file that
// the catalog on disk does not record is deleted. So no number folder keeps
// a photo, or an empty file, that the catalog does not place there. A
// transaction works only while its guard holds the event's lock
// (event_lock.hpp): without it, the journal may be that of a filing still
// under way in another program.
//
// The journal holds NUL-ended entries "{folder}/{name}". A name about to be
// created exclusively is noted first as "+{folder}/{name}"; once the file is
// made (still empty) it is noted again plainly, and when the name turned
// out to be taken, "-{folder}/{name}" withdraws the first note. A name
// noted only with "+" may be a file the process never made, so it is
// deleted only while it is empty; folder names never begin with "+" or
// "-".
//
// Everything is written ahead, so that a power cut or a pulled drive,
// which loses whatever the drive had not yet been made to write, leaves
// nothing behind that the journal does not name:
// - the journal entries naming a copy are on disk (fdatasync, and the
//   journal's own entry in its folder) before the copy can exist, and its
//   plain entry before any byte of the copy;
// - every new copy is on disk before the catalog that lists it replaces
//   the old one (`commit_filing`): its bytes (fdatasync), its entry in its
//   folder and that folder's in the event folder (fsync of each folder);
// - the catalog's replacement (file and folder synced) is on disk before
//   any old copy is deleted, and those deletions (their folders synced)
//   before the journal goes.
// Only what the transaction wrote is waited for, never the rest of the
// disk (another program's backlog). To keep this to a few waits per
// operation, `place_copy` only reserves the copy's name; the copies are
// made in batches (`place_pending`): the batch's "+" entries synced once,
// the empty files made, their plain entries synced once, then the bytes
// copied, each copy's writing started at once. The copies and their
// folders are then synced all together, with the new catalog's bytes,
// before its rename. Every such wait, and the copying, runs with the
// library lock let go (`LibraryGuard::wait_for_disk`), while the event's
// lock keeps the event to this transaction.
//
// A copy that stays where the catalog no longer lists it, because it could
// not be deleted (a folder of another account, an immutable file), is
// listed again where it lies, whether the commit or the finishing of a
// killed filing met it (`list_stayed_copies`): catalog and folders agree,
// the event goes on, and the operation succeeds, telling beside its own
// outcome "Could not remove {path} ({})" (`commit_filing`).
//
// The finishing runs when the transaction is made, and rewrites the
// caller's catalog when it lists such a copy: a caller makes its
// transaction before it takes any reference, pointer or position into the
// catalog's photos, and looks them up only afterwards.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/store.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "records/records.hpp"

namespace corvanta {

// <root>/<folder>/<stored> when the folder key is a valid folder name
// ("Unsorted", "Rejected" or a number in normal form) and the stored name is
// one plain file name; none otherwise. A catalog entry without a path is never
// deleted and counts as missing.
std::optional<std::filesystem::path> copy_path(const std::filesystem::path& root,
                                               std::string_view folder, std::string_view stored);

// <root>/<folder> for a valid folder name, none otherwise.
std::optional<std::filesystem::path> folder_path(const std::filesystem::path& root,
                                                 std::string_view folder);

// Whether a copy's file is there. `unknown`: it could not be examined (an
// I/O error, say), which is not the same as gone.
enum class CopyState { present, missing, unknown };
CopyState copy_state(const std::filesystem::path& root, std::string_view folder,
                     std::string_view stored);
// True only when the copy's file exists as a regular file.
bool copy_exists(const std::filesystem::path& root, std::string_view folder, std::string_view stored);

// The first existing file of the photo: its "Unsorted" copy, every copy in
// folder-name byte order, then its source (which may since hold another
// picture, so only when no copy is left). None when no file is left.
std::optional<std::filesystem::path> locate_photo_file(const std::filesystem::path& root,
                                                       const Photo& photo);

// The cached thumbnails and number crops of a photo live in the event's
// hidden folder; none for an id that is not one plain name.
std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& root,
                                                    std::string_view photo_id, bool large);
std::optional<std::filesystem::path> crops_folder(const std::filesystem::path& root,
                                                  std::string_view photo_id);

// Deletes a photo's two cached thumbnails / its crops folder; never fails.
void remove_thumbnails(const std::filesystem::path& root, std::string_view photo_id);
void remove_crops(const std::filesystem::path& root, std::string_view photo_id);

// "Missing {}" with the photo's file name.
std::string missing_text(const Photo& photo);

class FilingTransaction {
 public:
  // `catalog` is the catalog the operation works on, as read under the lock:
  // a name that one of its photos records for a folder counts as taken
  // there. The event's lock is held through `guard` (taken now when it is
  // free), and an interrupted earlier transaction is finished first. When
  // the lock cannot be had, the transaction touches nothing: it copies
  // nothing, and its `refusal` is why. The guard outlives the transaction.
  // A copy that the finishing cannot delete is listed in `catalog` where it
  // lies (and the catalog written), and told by `commit_filing`: `catalog`
  // may be replaced whole here, so nothing may point into it yet.
  FilingTransaction(const LibraryGuard& guard, std::filesystem::path event_root, Catalog& catalog);
  ~FilingTransaction();
  FilingTransaction(const FilingTransaction&) = delete;
  FilingTransaction& operator=(const FilingTransaction&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Copies `source` into `folder` (created when missing, inside the locked
  // event folder) under a free name derived from `file_name`: the wanted
  // name, then "{stem}__{n}.{ext}" for n = 2..4999, then a UUID in place of
  // n. The file is created exclusively, so nothing is ever overwritten.
  // Result: the chosen name, or "Could not copy {} ({})" / the folder's OS
  // error text, or, when the journal cannot be kept, "Could not write the
  // event's filing journal {} ({})" (the journal's path and the system's
  // description), or the missing-folder text once the event's folder is gone.
  //
  // The name is reserved at once and the source checked; the file itself is
  // made with the next batch (`place_pending`), at the latest before the
  // catalog is written. A copy that fails then is in `unplaced`.
  std::expected<std::string, std::string> place_copy(std::string_view folder,
                                                     const std::filesystem::path& source,
                                                     std::string_view file_name);
  // Makes the copies reserved so far (see the journal's order above).
  void place_pending();
  // Makes the reserved copies now; the failure of the copy `name` in
  // `folder`, which is then not in `unplaced`.
  std::expected<void, std::string> place_now(std::string_view folder, std::string_view name);
  // Whether `place_copy` reserved this name and its copy is still to be made.
  bool pending(std::string_view folder, std::string_view name) const;
  // A reserved copy that could not be made: its folder, name and the
  // failure ("Could not copy {} ({})", or the text of `stopped`).
  struct Unplaced {
    std::string folder;
    std::string name;
    std::string error;
  };
  // Takes the copies that could not be made so far; a caller that takes
  // them drops their photos. Those left fail the operation at its commit.
  std::vector<Unplaced> take_unplaced();

  // Remembers a file this operation created by other means (crops, say).
  void created(std::filesystem::path file);

  // Writes `source` whole (flushed to disk) under a temporary name in
  // `folder` and puts it in place of the copy `stored` at `commit`, by a
  // rename: the copy keeps its name and is never seen half-written, and the
  // old copy stays until the new one is complete. The temporary file counts
  // as created (a rollback removes it; so does the next transaction after a
  // crash). Failure: "Could not copy {} ({})" or the folder's OS error text.
  std::expected<void, std::string> replace_copy_later(std::string_view folder, std::string_view stored,
                                                      const std::filesystem::path& source);
  // A copy that cannot be replaced (its folder takes no new name for this
  // process, a read-only disk, an immutable or append-only copy) fails at
  // once: "Could not replace {copy} ({})" with the OS error text.
  // The copies whose replacement could not be put in place at `commit`, and
  // the OS error text of each, in the same order.
  const std::vector<std::filesystem::path>& unreplaced() const { return unreplaced_; }
  const std::vector<std::string>& unreplaced_errors() const { return unreplaced_errors_; }

  // Deletions that wait for `commit`, of the copies of the photo
  // `photo_id`. A copy in a folder that leads outside the event is not
  // deleted; the transaction keeps the refusal instead. A copy that this
  // process may not delete fails at once (`check_removable`): "Could not
  // remove {path} ({})" with the OS error text.
  std::expected<void, std::string> remove_copy_later(std::string_view photo_id, std::string_view folder,
                                                     std::string_view stored);
  // Why the operation must not be written: empty when nothing was refused.
  const std::string& refusal() const { return refusal_; }
  // Why no copy can be placed any more, whatever the file: the journal
  // cannot be kept (the text `place_copy` gave), or the event's folder is
  // gone (`missing_event_folder_text`). Empty while copies can be placed.
  const std::string& stopped() const { return stopped_; }
  void remove_thumbnails_later(std::string_view photo_id);
  void remove_crops_later(std::string_view photo_id);
  // The photo leaves the event: every copy of it (as `remove_copy_later`),
  // its thumbnails and its crops. Its record is kept, for the case that a
  // copy of it stays (`commit_filing`).
  std::expected<void, std::string> remove_photo_later(Photo photo);

  // How far the operation has come, and a return to that point for a step
  // that failed part-way while the operation goes on: the files created
  // since are removed, and the replacements and deletions asked for since
  // are dropped.
  struct Savepoint {
    std::size_t created = 0, replacements = 0, removals = 0, thumbnail_removals = 0, crop_removals = 0, dropped = 0,
                pending = 0;
  };
  // Makes the reserved copies first (`place_pending`).
  Savepoint savepoint();
  void roll_back_to(const Savepoint& point);

  // Before the catalog is written: the reserved copies are made and the
  // journal is on disk; every copy made, with its folder's entries, is
  // handed to the catalog write, which puts them on disk together with the
  // catalog's new bytes before it replaces the catalog
  // (`LibraryGuard::sync_with_next_catalog`): should they fail to get
  // there, so does the catalog write. Failure: the first copy that could
  // not be made, the journal's text, or the missing-folder text.
  std::expected<void, std::string> make_durable();
  // A copy that the finishing of a killed filing could not delete, listed
  // where it lies: "Could not remove {path} ({})"; empty when none.
  const std::string& recovered() const { return recovered_; }

  // The catalog is written: carry out the waiting deletions. A copy whose
  // deletion fails all the same stays (`stayed`), and so do the thumbnails
  // and crops of its photo, and the journal: should the catalog not come to
  // list the copy again, the next transaction deletes it.
  void commit();
  // The operation failed: remove the created files, delete nothing. Also
  // done by the destructor of a transaction that was not committed.
  void rollback();

  // A copy that `commit` could not delete.
  struct StayedCopy {
    std::string photo_id;
    std::string folder;
    std::string stored;
    std::filesystem::path path;
    std::string error;  // the OS error text
  };
  const std::vector<StayedCopy>& stayed() const { return stayed_; }
  // The record of a photo given to `remove_photo_later`; none for another.
  const Photo* dropped(std::string_view photo_id) const;

 private:
  struct Removal {
    std::filesystem::path path;
    std::string photo_id;
    std::string folder;
    std::string stored;
  };

  // `error`, or the missing-folder text once the event's folder is gone
  // (no copy can be placed then: `stopped`).
  std::string failure(std::string error);
  bool name_taken(std::string_view folder, const std::filesystem::path& dir, const std::string& name);
  std::expected<void, std::string> note(std::string_view folder, std::string_view name,
                                       std::string_view mark = {});
  std::expected<bool, std::string> create_copy(std::string_view folder, const std::filesystem::path& dir,
                                               const std::string& name, const std::filesystem::path& source);
  std::expected<void, std::string> sync_journal();
  void sync_removals();
  void close_journal(bool keep_file = false);

  struct Pending {
    std::string folder;
    std::filesystem::path dir;
    std::string name;
    std::filesystem::path source;
  };

  const LibraryGuard* guard_;
  std::filesystem::path root_;
  const Catalog* catalog_;
  bool indexed_ = false;
  std::map<std::string, std::set<std::string>, std::less<>> recorded_;
  std::vector<std::filesystem::path> created_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> replacements_;  // temporary, copy
  std::vector<std::filesystem::path> unreplaced_;
  std::vector<std::string> unreplaced_errors_;
  std::vector<Removal> removals_;
  std::vector<std::string> thumbnail_removals_;
  std::vector<std::string> crop_removals_;
  std::vector<Photo> dropped_;
  std::vector<StayedCopy> stayed_;
  std::vector<Pending> pending_;
  std::vector<Unplaced> unplaced_;
  std::string recovered_;
  // While the event's lock is held: the waits for the disk let the library lock go.
  std::optional<LibraryGuard::DiskWaitsUnlocked> unlocked_waits_;
  bool journal_dirty_ = false;   // entries written since the last sync
  bool journal_listed_ = false;  // the journal's entry in its folder is on disk
  std::set<std::filesystem::path> changed_;  // folders with deletions or renames the journal names
  int journal_ = -1;
  bool locked_ = false;  // the guard holds the event's lock, and no unfinished filing is left
  bool finished_ = false;
  std::string refusal_;
  std::string stopped_;
};

// "Could not replace {copy} ({why})": a copy that could not be brought up
// to its photo's whole file.
std::string replacement_failure_text(const std::filesystem::path& copy, const std::string& why);

// For tests: when set and it answers an errno value (not 0) for a copy, the
// copy counts as one that cannot be replaced, with that value as the
// system's answer (the superuser that runs the tests ignores modes).
inline int (*copy_replacement_fault)(const std::filesystem::path& copy) = nullptr;

// For tests: when set, called with each journal entry (without its NUL)
// just before it is written, so that a test can stop the process there.
inline void (*filing_journal_probe)(std::string_view entry) = nullptr;

// The journal of an event's filing transactions, and the finishing of one
// that a killed process left: deletes every noted copy file that `catalog`
// does not record, then the journal. A copy that cannot be deleted keeps the
// journal for a later try and is told ("Could not remove {path} ({})").
// Run only while holding the event's lock, with the catalog read under it.
std::filesystem::path filing_journal_path(const std::filesystem::path& root);
std::expected<void, std::string> finish_interrupted_filing(const std::filesystem::path& root, const Catalog& catalog);
// The same, but a noted copy that cannot be deleted stays where it lies and
// is listed there in `catalog`, which is then written (through `guard`),
// as `commit_filing` does with a copy that stays: the journal goes and the
// event goes on. Result: "Could not remove {path} ({})" for the first such
// copy, empty when there was none; failure only when the catalog could not
// be written (the journal is kept then, for a later try).
std::expected<std::string, std::string> finish_interrupted_filing(const LibraryGuard& guard,
                                                                  const std::filesystem::path& root,
                                                                  Catalog& catalog);

// A copy that stays where it lies though the catalog no longer lists it.
struct StayingCopy {
  std::string photo_id;  // empty when not known: the photo is found by the copy's bytes
  std::string folder;
  std::string stored;
  const Photo* dropped = nullptr;  // the record of a photo that was leaving the event
};
// Lists each copy in `catalog` where it lies: under its photo (one that
// was leaving the event comes back with the copies that stayed); a copy
// whose photo is not known is found by its bytes among the photos' other
// copies, and one found nowhere becomes a photo of its own.
void list_stayed_copies(const std::filesystem::path& root, Catalog& catalog, const std::vector<StayingCopy>& copies);

// The wanted name of a copy: the last component of `file_name`, or
// "photo.jpg" when it has none.
std::string wanted_copy_name(std::string_view file_name);
// "{stem}__{suffix}.{ext}" or "{stem}__{suffix}" by the extension rule.
std::string numbered_copy_name(std::string_view wanted, std::string_view suffix);

// Files the photo into the number folders (normal form) in order, placing a
// copy where it has none whose file exists, then leaves "Unsorted". Sets
// placement "auto", no suggestions, no hold reason.
std::expected<void, std::string> auto_file(FilingTransaction& tx, Photo& photo,
                                           const std::vector<std::string>& numbers);
// Brings a photo up to `file`, its source completed since its copies were
// made (a transfer that stalled went on): every copy is replaced by the
// whole file under its own name (`replace_copy_later`), and what was drawn
// from the unfinished bytes goes: its thumbnails and number crops (at
// commit), and what the engine said of it (subjects, suggestions, hold
// reason, crops). A photo the sort filed ("auto") was filed from a picture
// partly missing: it leaves its number folders for a fresh whole copy in
// "Unsorted", to be analysed again by the next sort. A photo the user placed
// keeps its place. Capture time and quality measures are the caller's to
// redo.
std::expected<void, std::string> complete_photo(FilingTransaction& tx, Photo& photo,
                                                const std::filesystem::path& file);
// Files the photo by hand into one number folder; leaves "Unsorted" and
// "Rejected". Placement "manual", no suggestions, no hold reason.
std::expected<void, std::string> file_manually(FilingTransaction& tx, Photo& photo,
                                               std::string_view folder);
// Ensures an "Unsorted" copy and leaves every other folder. Placement
// "unsorted"; suggestions and hold reason stay.
std::expected<void, std::string> return_to_unsorted(FilingTransaction& tx, Photo& photo);
// Ensures a "Rejected" copy and leaves every other folder. Placement
// "rejected"; suggestions and hold reason stay.
std::expected<void, std::string> reject_photo(FilingTransaction& tx, Photo& photo);

// The end of every filing operation: writes the catalog, then carries out
// the transaction's waiting deletions and queues the recognition records. A
// refused transaction or a failed write deletes and queues nothing (the
// transaction then rolls back when it goes) and is the operation's failure.
// When a copy could not be deleted after the write, the catalog is written
// again with that copy listed where it lies (a deleted photo comes back with
// the copies that stayed), so that no folder holds a copy the catalog does
// not list; the operation is done all the same.
// Result: what the operation tells beside its outcome, once: the copy that
// the finishing of a killed filing found staying (`tx.recovered()`), then
// the first copy that stayed after the write, each "Could not remove {path}
// ({})"; empty when every copy went.
std::expected<std::vector<std::string>, std::string> commit_filing(const LibraryGuard& guard,
                                                                   const std::filesystem::path& data_root,
                                                                   FilingTransaction& tx, const Catalog& catalog,
                                                                   std::vector<RecognitionEvent> records = {});

// Makes the folder `folder` ("Unsorted", "Rejected" or a number) of the
// event `root` inside the event folder whose lock `guard` holds (taken now
// when free): never the event folder or a parent of it. Fails with the
// missing-folder text when the event folder is gone, else with `os_text`
// of the errno value (the OS error text unless told otherwise).
std::expected<void, std::string> make_filing_folder(const LibraryGuard& guard, const std::filesystem::path& root,
                                                    std::string_view folder,
                                                    std::string (*os_text)(int) = os_error_text);

// `undoIds` becomes a copy of `ids`.
void set_undo(Catalog& catalog, const std::vector<std::string>& ids);
// Puts a valid number at the front of `recent` (once), keeping 8.
void push_recent_number(Catalog& catalog, std::string_view number);

}  // namespace corvanta
