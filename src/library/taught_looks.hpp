#pragma once
// What the last undoable filing taught the looks file: the samples it added
// and the ones it pushed out, per number, and the undo list it belongs to.
// Kept beside the catalog in the event's hidden folder ("taught-looks.json")
// so that undoing the filing takes its looks back too, and nothing else.
//
// And the looks a photo's report taught: every look a number learns from a
// photo is one of the photo's subjects as its report stored them, so a
// report that is forgotten (its photo was completed: the report is about
// the unfinished picture) takes its looks out of the looks file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"
#include "records/records.hpp"

namespace corvanta {

class LibraryGuard;

struct TaughtLooks {
  std::vector<std::string> undo_ids;  // the catalog's undo list they belong to
  Gallery added;                      // samples the filing added, per number
  Gallery evicted;                    // samples it pushed out, oldest first
};

template <>
struct JsonRecord<TaughtLooks> {
  static constexpr std::string_view name = "TaughtLooks";
  static constexpr std::array fields{
      json_field<&TaughtLooks::undo_ids>("undoIds"),
      json_field<&TaughtLooks::added>("added"),
      json_field<&TaughtLooks::evicted>("evicted"),
  };
};

std::filesystem::path taught_looks_path(const std::filesystem::path& event_root);

// The record, or none when there is none or it cannot be read or parsed
// (undo then keeps the looks, as it would without the record), or when the
// folder is not the event's (`LibraryGuard::check_event`).
std::optional<TaughtLooks> read_taught_looks(const LibraryGuard& guard, const std::filesystem::path& event_root);
// Written by the holder of the event's lock only (`LibraryGuard::hold_event`).
std::expected<void, std::string> write_taught_looks(const LibraryGuard& guard, const std::filesystem::path& event_root,
                                                    const TaughtLooks& taught);
// Forgets the record, as its writer; never fails.
void forget_taught_looks(const LibraryGuard& guard, const std::filesystem::path& event_root);

// Notes how one number's samples changed (`before` to `after`): samples
// that appeared are added ones, samples that went are pushed-out ones,
// unless this record had added them itself (then they are simply gone).
void note_looks_change(TaughtLooks& taught, const std::string& number, const std::vector<Sample>& before,
                       const std::vector<Sample>& after);

// Takes the recorded change back: each added sample still there leaves,
// each pushed-out one not there returns at the front. A number left with
// no sample leaves the gallery. True when the gallery changed.
bool take_back_taught_looks(Gallery& gallery, const TaughtLooks& taught);

// Takes out of the gallery the looks that a forgotten report taught: every
// sample that is one of `report`'s subjects, under any number, unless the
// report of one of `photos` holds that subject too (the same picture
// imported twice). A number left with no sample leaves the gallery. True
// when the gallery changed.
bool take_back_report_looks(Gallery& gallery, const std::vector<Subject>& report, const std::vector<Photo>& photos);

}  // namespace corvanta
