#include "sort/learning.hpp"

#include <algorithm>
#include <set>

#include "assign/apply.hpp"
#include "assign/confident.hpp"
#include "assign/crops.hpp"
#include "assign/rules.hpp"
#include "library/filing.hpp"
#include "library/looks_file.hpp"
#include "library/numbers.hpp"
#include "library/store.hpp"
#include "library/taught_looks.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

Photo* find_photo(Catalog& catalog, std::string_view id) {
  for (Photo& photo : catalog.photos) {
    if (photo.id == id) return &photo;
  }
  return nullptr;
}

// Analyses the photo's file as it is when the engine is ours: its look is
// taken then, since the watch may complete the file while this waits for a
// sort's analysis.
std::expected<AnalysedPhoto, std::string> analyse_photo(AppState& state, const fs::path& data_root,
                                                        std::string_view event_id, const std::string& photo_id,
                                                        const EngineSettings& engine) {
  auto file = photo_file_for_engine(data_root, event_id, photo_id);
  if (!file) return std::unexpected(file.error());
  AnalysedPhoto report{photo_id, {}, std::nullopt};
  std::expected<std::vector<Subject>, std::string> subjects;
  {
    auto slot = state.engine.lock();
    report.analysed = look_of(*file);
    subjects = engine_analyze(*slot, *file, engine);
  }
  if (!subjects) return std::unexpected(subjects.error());
  report.subjects = std::move(*subjects);
  return report;
}

}  // namespace

std::expected<fs::path, std::string> photo_file_for_engine(const fs::path& data_root, std::string_view event_id,
                                                           std::string_view photo_id) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  auto catalog = read_catalog(guard, event->root);
  if (!catalog) return std::unexpected(catalog.error());
  const Photo* photo = find_photo(*catalog, photo_id);
  if (photo == nullptr) return std::unexpected(std::string("Photo not found"));
  auto file = locate_photo_file(event->root, *photo);
  if (!file) return std::unexpected(missing_text(*photo));
  return std::move(*file);
}

std::expected<LookLearningOutcome, std::string> learn_looks(AppState& state, const fs::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids,
                                                            std::string_view folder) {
  EngineSettings engine;
  engine.data_root = data_root;
  return learn_looks(state, data_root, event_id, photo_ids, folder, engine);
}

std::expected<LookLearningOutcome, std::string> learn_looks(AppState& state, const fs::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids,
                                                            std::string_view folder, const EngineSettings& engine) {
  std::vector<AnalysedPhoto> reports;
  reports.reserve(photo_ids.size());
  for (const std::string& photo_id : photo_ids) {
    auto report = analyse_photo(state, data_root, event_id, photo_id, engine);
    if (!report) return std::unexpected(report.error());
    reports.push_back(std::move(*report));
  }
  for (int analyses = 1;; ++analyses) {
    const bool last = analyses == kLookAnalysesPerPhoto;
    auto taught = teach_looks(data_root, event_id, folder, reports,
                              last ? WhenReplaced::leave_out : WhenReplaced::write_nothing);
    if (!taught || last || taught->replaced.empty()) return taught;
    // Photos completed while they were analysed: their whole files now.
    for (const std::string& photo_id : taught->replaced) {
      auto report = analyse_photo(state, data_root, event_id, photo_id, engine);
      if (!report) return std::unexpected(report.error());
      for (AnalysedPhoto& listed : reports) {
        if (listed.photo_id == photo_id) listed = *report;
      }
    }
  }
}

namespace {

// Under the library lock: the numbers the photo is filed into by hand; none
// when it is placed otherwise or no longer in the catalog.
std::expected<std::vector<std::string>, std::string> hand_filed_numbers(const fs::path& data_root,
                                                                        std::string_view event_id,
                                                                        std::string_view photo_id) {
  const LibraryGuard guard = lock_library(data_root);
  auto opened = open_event(guard, data_root, event_id, EventUse::read);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::vector<std::string> numbers;
  const Photo* photo = find_photo(opened->catalog, photo_id);
  if (photo == nullptr || photo->placement != "manual") return numbers;
  for (const auto& [folder, stored] : photo->copies) {
    if (normalize_number(folder) == folder) numbers.push_back(folder);
  }
  return numbers;
}

}  // namespace

std::expected<void, std::string> relearn_completed(AppState& state, const fs::path& data_root,
                                                   std::string_view event_id,
                                                   const std::vector<std::string>& photo_ids,
                                                   const EngineSettings& engine) {
  for (const std::string& photo_id : photo_ids) {
    const auto numbers = hand_filed_numbers(data_root, event_id, photo_id);
    if (!numbers) return std::unexpected(numbers.error());
    if (numbers->empty()) continue;
    const auto report = analyse_photo(state, data_root, event_id, photo_id, engine);
    if (!report) return std::unexpected(report.error());
    for (const std::string& number : *numbers) {
      if (auto taught = teach_looks(data_root, event_id, number, {*report}); !taught) {
        return std::unexpected(std::move(taught.error()));
      }
    }
  }
  return {};
}

std::expected<LookLearningOutcome, std::string> teach_looks(const fs::path& data_root, std::string_view event_id,
                                                            std::string_view folder, std::vector<AnalysedPhoto> reports,
                                                            WhenReplaced when) {
  const auto number = normalize_number(folder);
  if (!number) return std::unexpected(std::string("Enter a competition number."));

  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event_to_write(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const fs::path root = event->root;
  auto catalog = read_catalog(guard, root);
  if (!catalog) return std::unexpected(catalog.error());
  auto gallery = read_gallery(guard, root);
  if (!gallery) return std::unexpected(gallery.error());

  // Only a photo that is still filed by hand into this number teaches it,
  // and only with a report on the bytes its file holds now.
  const auto still_filed = [&](const Photo* photo) {
    return photo != nullptr && photo->placement == "manual" && photo->copies.contains(*number);
  };
  const auto replaced = [&](const Photo& photo, const AnalysedPhoto& report) {
    if (!report.analysed) return false;
    const auto file = locate_photo_file(root, photo);
    return !file || look_of(*file) != report.analysed;
  };
  LookLearningOutcome outcome;
  for (const AnalysedPhoto& report : reports) {
    const Photo* photo = find_photo(*catalog, report.photo_id);
    if (!still_filed(photo) || !replaced(*photo, report)) continue;
    if (std::find(outcome.replaced.begin(), outcome.replaced.end(), photo->id) == outcome.replaced.end()) {
      outcome.replaced.push_back(photo->id);
    }
  }
  if (when == WhenReplaced::write_nothing && !outcome.replaced.empty()) return outcome;
  const auto left_out = [&](const std::string& photo_id) {
    return std::find(outcome.replaced.begin(), outcome.replaced.end(), photo_id) != outcome.replaced.end();
  };

  // The looks taught here are taken back by an undo of the filing that
  // taught them: they join the record of the catalog's undo list while the
  // photos taught are part of it (else that filing can no longer be undone).
  const std::vector<std::string> undo_before = catalog->undo_ids;
  TaughtLooks taught;
  if (auto recorded = read_taught_looks(guard, root); recorded && recorded->undo_ids == undo_before) {
    taught = std::move(*recorded);
  }
  bool undoable = true;

  // Staged crops are put in place with the catalog write; dropping them
  // unfinished restores each photo's crops as they were.
  std::vector<StagedCrops> crops;
  crops.reserve(reports.size());
  std::set<std::string, std::less<>> taken;
  bool any_judged = false;
  bool any_still_filed = false;
  for (auto& [photo_id, subjects, analysed] : reports) {
    if (left_out(photo_id)) continue;
    Photo* photo = find_photo(*catalog, photo_id);
    any_judged = true;
    const bool filed = still_filed(photo);
    any_still_filed = any_still_filed || filed;
    if (subjects.empty()) continue;  // nobody found: the photo keeps its report
    // A photo listed twice is learned from once.
    if (!taken.insert(photo_id).second) continue;
    if (!filed) continue;

    crops.push_back(StagedCrops::stage(guard, root, photo->id, subjects));
    for (Subject& subject : subjects) subject.number_crop.reset();
    undoable = undoable && std::find(undo_before.begin(), undo_before.end(), photo->id) != undo_before.end();
    const std::vector<Sample> before = gallery->numbers[*number];
    for (Sample& sample : samples_for_number(subjects, *number)) {
      add_sample(*gallery, *number, std::move(sample));
    }
    note_looks_change(taught, *number, before, gallery->numbers[*number]);
    photo->subjects = std::move(subjects);
    // The crop files always match the list: a report without a usable crop
    // leaves the photo with no crops.
    photo->crops = crops.back().install();
  }

  LooksFileChange looks;
  if (auto written = looks.write(guard, root, *gallery); !written) {
    return std::unexpected(written.error());
  }
  // It may rewrite the catalog: no pointer into it is kept past this point.
  FilingTransaction tx(guard, root, *catalog);
  auto rematched = resuggest_unsorted(tx, *catalog, *gallery);
  if (!rematched) return std::unexpected(rematched.error());
  for (const auto& id : *rematched) {
    if (std::find(catalog->undo_ids.begin(), catalog->undo_ids.end(), id) == catalog->undo_ids.end()) {
      catalog->undo_ids.push_back(id);
    }
  }

  outcome.similar = similar_unsorted_ids(*catalog, *number);
  outcome.rematched = static_cast<std::uint32_t>(rematched->size());
  outcome.undone = any_judged && !any_still_filed;

  auto done = commit_filing(guard, data_root, tx, *catalog);
  if (!done) return std::unexpected(done.error());
  looks.keep();
  for (StagedCrops& staged : crops) staged.commit();
  // Also when a copy could not be deleted afterwards: the filing is made,
  // and its undo takes these looks back.
  if (undoable) {
    taught.undo_ids = catalog->undo_ids;
    // Without the record an undo keeps these looks, as it always did.
    if (!write_taught_looks(guard, root, taught)) forget_taught_looks(guard, root);
  }
  outcome.not_removed = std::move(*done);
  return outcome;
}

}  // namespace corvanta
