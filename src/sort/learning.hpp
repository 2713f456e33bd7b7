#pragma once
// Look learning after a manual filing into a number folder: the second job
// of `file_photos`. Every filed photo is analysed by the recognition engine
// (library lock released meanwhile); then, under the library lock, each
// fresh report is stored on its photo, the folder's number learns the looks
// found in it, and the unsorted photos are matched again against the
// enlarged looks, filing those that became confident.
//
// A report counts only while the photo's file is still the bytes the engine
// read: the watch may complete the photo meanwhile (its copies brought up to
// the whole file), and what the engine said of the unfinished picture must
// neither be stored nor teach. Such a photo is analysed again, whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/engine.hpp"
#include "library/source_facts.hpp"
#include "records/records.hpp"

namespace corvanta {

// How many times at most the engine analyses one photo of a look learning
// (a photo completed during each of them teaches nothing).
inline constexpr int kLookAnalysesPerPhoto = 3;

struct LookLearningOutcome {
  // Photos, in catalog order, waiting in "Unsorted" (not placed by hand)
  // whose first suggestion is now the folder's number.
  std::vector<std::string> similar;
  // Photos the new matching filed.
  std::uint32_t rematched = 0;
  // The filing had photos (not counting those in `replaced`), and none of
  // them was still filed by hand into the number when the looks were taught
  // (it was undone, or its photos were moved on): nothing was learned from
  // them.
  bool undone = false;
  // Photos still filed by hand into the number whose file no longer looked
  // as when the engine read it: their reports were left out.
  std::vector<std::string> replaced;
  // Told beside the outcome: copies left where they lie, listed there, that
  // the new matching or a filing killed before it was to delete
  // (`commit_filing`).
  std::vector<std::string> not_removed;
};

// The whole job. Stops at the first photo whose file cannot be resolved or
// that the engine cannot analyse, with that text, having learned nothing.
// A photo whose file was replaced while it was analysed is analysed again
// before anything is taught, up to `kLookAnalysesPerPhoto` analyses in all;
// after the last one, its report is left out and the others teach.
// The engine's settings: `EngineSettings{.data_root = data_root}`.
std::expected<LookLearningOutcome, std::string> learn_looks(AppState& state, const std::filesystem::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids,
                                                            std::string_view folder);
std::expected<LookLearningOutcome, std::string> learn_looks(AppState& state, const std::filesystem::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids,
                                                            std::string_view folder, const EngineSettings& engine);

// Photos filed by hand that an import or a watch poll brought up to their
// whole files (`ImportSummary::completed_by_hand`): what the engine read of
// their unfinished pictures was dropped, and the looks it taught with it.
// Each photo's whole file is analysed once (the library lock released
// meanwhile) and teaches every number the photo is filed into by hand, as
// the filing's own look learning did (`teach_looks`). A photo placed
// otherwise or deleted before it is read is left out, and one placed
// otherwise while it is read teaches nothing, as in a filing's learning;
// one completed again while it is read teaches nothing here (that
// completion learns it again). Stops at the first failure, with its text.
std::expected<void, std::string> relearn_completed(AppState& state, const std::filesystem::path& data_root,
                                                   std::string_view event_id,
                                                   const std::vector<std::string>& photo_ids,
                                                   const EngineSettings& engine);

// Under the library lock: the file the engine reads for a photo
// (`locate_photo_file`: its "Unsorted" copy, else another copy, its source
// only when no copy is left). "Photo not found", "Missing {}" or the
// event's or catalog's error text.
std::expected<std::filesystem::path, std::string> photo_file_for_engine(const std::filesystem::path& data_root,
                                                                        std::string_view event_id,
                                                                        std::string_view photo_id);

// One analysed photo: its id, the people the engine reported, and the look
// of the file the engine read (none: not known; the report is then taken as
// it is).
struct AnalysedPhoto {
  std::string photo_id;
  std::vector<Subject> subjects;
  std::optional<FileLook> analysed = std::nullopt;
};

// What `teach_looks` does when a report's photo file was replaced.
enum class WhenReplaced {
  leave_out,      // leaves that report out and teaches the others
  write_nothing,  // writes nothing at all (the caller analyses it again)
};

// Under the library lock for the whole read-modify-write: stores the
// reports, teaches the folder's number, matches the unsorted photos again,
// adds the photos it filed to the undo list and writes the looks file and
// the catalog. A report teaches (and is stored) only when its photo is, at
// this moment, still in the catalog, placed by hand and has a copy in the
// number's folder: an undo, move or deletion since the analysis must not
// teach the number someone else's look. Nor does it when the photo's file
// (`locate_photo_file`) no longer looks as `analysed` says: the report is
// about other bytes; such photos are listed in `replaced`. All or nothing
// on disk: on any failure the crops, copies, looks file and catalog stay as
// they were.
std::expected<LookLearningOutcome, std::string> teach_looks(const std::filesystem::path& data_root,
                                                            std::string_view event_id, std::string_view folder,
                                                            std::vector<AnalysedPhoto> reports,
                                                            WhenReplaced when = WhenReplaced::leave_out);

}  // namespace corvanta
