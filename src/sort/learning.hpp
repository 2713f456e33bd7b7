#pragma once
// Look learning after a manual filing into a number folder: the second job
// of `file_photos`. Every filed photo is analysed by the recognition engine
// (library lock released meanwhile); then, under the library lock, each
// fresh report is stored on its photo, the folder's number learns the looks
// found in it, and the unsorted photos are matched again against the
// enlarged looks, filing those that became confident.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/engine.hpp"
#include "records/records.hpp"

namespace corvanta {

struct LookLearningOutcome {
  // Photos, in catalog order, waiting in "Unsorted" (not placed by hand)
  // whose first suggestion is now the folder's number.
  std::vector<std::string> similar;
  // Photos the new matching filed.
  std::uint32_t rematched = 0;
  // The filing had photos, and none of them was still filed by hand into
  // the number when the looks were taught (it was undone, or its photos
  // were moved on): nothing was learned from them.
  bool undone = false;
};

// The whole job. Stops at the first photo whose file cannot be resolved or
// that the engine cannot analyse, with that text, having learned nothing.
// The engine's settings: `EngineSettings{.data_root = data_root}`.
std::expected<LookLearningOutcome, std::string> learn_looks(AppState& state, const std::filesystem::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids,
                                                            std::string_view folder);
std::expected<LookLearningOutcome, std::string> learn_looks(AppState& state, const std::filesystem::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids,
                                                            std::string_view folder, const EngineSettings& engine);

// Under the library lock: the file the engine reads for a photo (its source,
// else its "Unsorted" copy, else another copy). "Photo not found",
// "Missing {}" or the event's or catalog's error text.
std::expected<std::filesystem::path, std::string> photo_file_for_engine(const std::filesystem::path& data_root,
                                                                        std::string_view event_id,
                                                                        std::string_view photo_id);

// One analysed photo: its id and the people the engine reported.
using AnalysedPhoto = std::pair<std::string, std::vector<Subject>>;

// Under the library lock for the whole read-modify-write: stores the
// reports, teaches the folder's number, matches the unsorted photos again,
// adds the photos it filed to the undo list and writes the looks file and
// the catalog. A report teaches (and is stored) only when its photo is, at
// this moment, still in the catalog, placed by hand and has a copy in the
// number's folder: an undo, move or deletion since the analysis must not
// teach the number someone else's look. All or nothing on disk: on any
// failure the crops, copies, looks file and catalog stay as they were.
std::expected<LookLearningOutcome, std::string> teach_looks(const std::filesystem::path& data_root,
                                                            std::string_view event_id, std::string_view folder,
                                                            std::vector<AnalysedPhoto> reports);

}  // namespace corvanta
