// Number crops: the small images of a costume number that the recognition
// engine cut out of a photo, kept per photo in
// <root>/.orbeline/crops/<photo id>/ as "0.jpg", "1.jpg", ... where file i
// belongs to entry i of the photo's `crops` list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store.hpp"
#include "records/records.hpp"

namespace corvanta {

// The crops of one recognition report, written aside first and put in place
// of the photo's crop folder only when the caller's filing step succeeds, so
// the crop list stored in the catalog always matches the files.
//
//   auto staged = StagedCrops::stage(guard, root, id, subjects);  // files written aside
//   ... filing, looks ...
//   photo.crops = staged.install();   // new folder in place, old one set aside
//   ... catalog write ...
//   ok ? staged.commit() : staged.roll_back();
//
// Dropping an object that was not committed rolls it back (or discards the
// staged files when it was never installed). Nothing here reports a failure:
// a crop that cannot be decoded or written is left out of the list. The
// staged files go in the event folder whose lock `guard` holds (taken now
// when free): none is written once the event's path no longer names that
// folder (its drive unplugged).
class StagedCrops {
 public:
  static StagedCrops stage(const LibraryGuard& guard, const std::filesystem::path& event_root,
                           std::string_view photo_id, const std::vector<Subject>& subjects);

  StagedCrops(StagedCrops&& other) noexcept;
  StagedCrops& operator=(StagedCrops&&) = delete;
  StagedCrops(const StagedCrops&) = delete;
  StagedCrops& operator=(const StagedCrops&) = delete;
  ~StagedCrops();

  // The list the staged files stand for (valid before `install`).
  const std::vector<CropMeta>& crops() const { return crops_; }

  // Puts the staged folder in place of the photo's crop folder (which is set
  // aside, not yet deleted); with no crop chosen the photo is left without a
  // crop folder. Returns the list to store on the photo: the staged list, or
  // the empty list when the staged folder could not be put in place.
  std::vector<CropMeta> install();
  // Deletes the set-aside folder: the new crops are final.
  void commit();
  // Restores the photo's crop folder as it was before `stage`.
  void roll_back();

 private:
  StagedCrops() = default;

  enum class State { empty, staged, installed, done };
  State state_ = State::empty;
  std::filesystem::path folder_;    // the photo's crop folder
  std::filesystem::path staging_;   // where the new crops are written first
  std::filesystem::path previous_;  // where the old folder waits during install
  bool had_previous_ = false;
  std::vector<CropMeta> crops_;
};

// Rebuilds the photo's crop folder from one report at once and returns the
// list for the photo's `crops` (for callers that keep no transaction). Never
// fails.
std::vector<CropMeta> save_crops(const LibraryGuard& guard, const std::filesystem::path& event_root,
                                 std::string_view photo_id, const std::vector<Subject>& subjects);

// The crop file `index` of a photo as base64 text (the body of the
// `number_crop` command). Takes the library lock for the whole call. Fails
// with the event's or catalog's error text, "Photo not found", or "That crop
// is missing." for an index beyond the photo's crops or an unreadable file.
std::expected<std::string, std::string> number_crop_core(const std::filesystem::path& data_root,
                                                         std::string_view event_id,
                                                         std::string_view photo_id,
                                                         std::uint32_t index);

}  // namespace corvanta
