#pragma once
// The filings the user has typed and not seen made yet, kept on disk while
// they are on their way, so that what a window could not make (it was closed
// before, a failure while it closed, the page or the program gone, killed)
// is told at the next start: the filings whose photos are still not where
// they were typed for, checked against the events' catalogs.
//
// Each running program keeps its own record, "typed-filings/{instance}.json"
// in the data root, beside "typed-filings/{instance}.lock", on which it
// holds a lock (flock) for as long as it runs: the program may run twice for
// one user, and neither takes, nor writes over, the other's filings. A page
// notes each filing in the back end at its Enter, before the filing is sent
// (the review sends its filings one after the other, so numbers typed ahead
// wait in the page), and the filing command removes it once its photos are
// moved; a filing that failed stays until the page has shown its failure,
// which it may do long after the answer (the event's drive was away
// meanwhile), or never (killed first). A start takes the records whose
// program no longer runs (their lock is free), each under that lock, so two
// starts never both tell one. An earlier version kept one record for the
// whole data root, "typed-filings.json"; a start takes that one too, once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace corvanta {

// One filing as typed: the photos and the folders they were typed for (one
// number, "Unsorted" or "Rejected"; several numbers for a split). `key`
// names it among the filings of its program; it is made by the page and
// begins with the page's own name and a "/".
struct TypedFiling {
  std::string event_id;
  std::vector<std::string> photo_ids;
  std::vector<std::string> numbers;
  std::string key;
};

template <>
struct JsonRecord<TypedFiling> {
  static constexpr std::string_view name = "TypedFiling";
  static constexpr std::array fields{
      json_field<&TypedFiling::event_id>("eventId"),
      json_field<&TypedFiling::photo_ids>("photoIds"),
      json_field<&TypedFiling::numbers>("numbers"),
      json_field<&TypedFiling::key>("key", JsonPresence::defaulted, JsonAbsent::omit_key),
  };
};

// A typed filing that was not made: its event, the names of its photos that
// are not where they were typed for (none when the event's catalog could not
// be read), and the folders typed.
struct UnmadeFiling {
  std::string event_id;
  std::string event_name;
  std::vector<std::string> file_names;
  std::vector<std::string> numbers;
};

template <>
struct JsonRecord<UnmadeFiling> {
  static constexpr std::string_view name = "UnmadeFiling";
  static constexpr std::array fields{
      json_field<&UnmadeFiling::event_id>("eventId"),
      json_field<&UnmadeFiling::event_name>("eventName"),
      json_field<&UnmadeFiling::file_names>("fileNames"),
      json_field<&UnmadeFiling::numbers>("numbers"),
  };
};

// The record of an earlier version, one for the whole data root.
std::filesystem::path typed_filings_path(const std::filesystem::path& data_root);
// The folder of the records of the running programs.
std::filesystem::path typed_filings_folder(const std::filesystem::path& data_root);

// This program's record of its typed filings in one data root (one per data
// root and process; never destroyed). Its changes are written by a thread of
// its own, in order, each list whole, renamed into place without waiting for
// the disk; the first write takes the program's lock.
class TypedFilingRecord {
 public:
  using Written = std::function<void(std::expected<void, std::string>)>;

  static TypedFilingRecord& of(const std::filesystem::path& data_root);

  // Adds a filing as typed, unless its key is in the record or was done
  // with already; `written` runs once the record on disk holds it (at once
  // when it did already), on the writer's thread or this one.
  void note(TypedFiling filing, Written written = {});
  // The same, waiting for the write. A filing command notes its filing so
  // before it moves anything: the record holds it whatever the page sent.
  std::expected<void, std::string> note_and_wait(TypedFiling filing);
  // The filing's command runs: a page that starts meanwhile leaves it to the
  // command instead of telling it.
  void sending(const std::string& key);
  // The filing was made, or its failure was shown: it leaves the record.
  void done(const std::string& key);
  // The filing failed and its failure is not shown yet: it stays, to be told
  // (by the page, which then says it is done, or by a later start).
  void keep(const std::string& key);

  // The filings of pages of this program other than `page` whose commands
  // are not running (a page loaded again after its web process ended): they
  // leave the record.
  std::vector<TypedFiling> take_left_by_other_pages(std::string_view page);

  // Waits until every change made so far is on disk; the last write's result.
  std::expected<void, std::string> flush();

  // This program's name among the records, and the paths of its files.
  const std::string& instance() const;
  std::filesystem::path path() const;
  std::filesystem::path lock_path() const;

  struct State;

 private:
  explicit TypedFilingRecord(std::filesystem::path data_root);
  State* state_;
};

// The records whose program no longer runs (their lock taken while they are
// read and removed; this program's own is never among them), and the record
// of an earlier version: their filings in order of the records' names, the
// earlier version's first. A record that cannot be read or parsed tells
// nothing and is removed as well.
std::expected<std::vector<TypedFiling>, std::string> take_records_of_ended_programs(
    const std::filesystem::path& data_root);

// Of `filings`, those whose photos are not all in the folders typed for them
// (photos no longer in their event, and events no longer in the library, are
// left out), in order.
std::expected<std::vector<UnmadeFiling>, std::string> unmade_of(const std::filesystem::path& data_root,
                                                                const std::vector<TypedFiling>& filings);

// What a page's start tells: the filings of the programs that no longer run
// and of this program's earlier pages (`page` names the page asking) that
// were not made. Each is told once.
std::expected<std::vector<UnmadeFiling>, std::string> take_unmade_filings(const std::filesystem::path& data_root,
                                                                          std::string_view page = {});

}  // namespace corvanta
