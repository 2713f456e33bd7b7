#pragma once
// Photo views: the photos of one folder in capture order, with their bursts,
// near duplicates and quality flags, computed afresh on every listing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

inline constexpr std::int64_t kBurstGapSeconds = 2;
inline constexpr float kNearDuplicateMin = 0.97f;
inline constexpr float kBlurryBelow = 80.0f;
inline constexpr float kDarkBelow = 28.0f;
inline constexpr float kBlownFrom = 0.55f;

// Cosine similarity in 32-bit floats, sums accumulated in index order; none
// when the lengths differ, a vector is empty or a sum of squares is 0.
std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b);

// The three quality flags of a photo's measures (absent or NaN gives false).
bool is_blurry(const std::optional<float>& sharpness);
bool is_dark(const std::optional<float>& mean_luma);
bool is_blown(const std::optional<float>& highlight_clip);

// One photo's view with every field but the four burst fields.
PhotoView photo_view(const Photo& photo);

// The views of the photos that have a copy in `folder`, in capture order,
// with their bursts marked. Never fails.
std::vector<PhotoView> photo_views(const std::vector<Photo>& photos, std::string_view folder);

// The burst facts one photo gets in the listing of `folder`, computed
// without building the views (no look is copied). Size 1 and not a near
// duplicate when the photo is not listed there.
struct BurstFacts {
  std::uint32_t burst_size = 1;
  bool near_duplicate = false;
};
BurstFacts burst_facts(const std::vector<Photo>& photos, std::string_view folder, std::string_view photo_id);

// The listing of one folder kept up to date while an operation moves photos,
// so the burst facts of many photos cost no re-listing. `photos` must not be
// reallocated while the listing lives.
class FolderListing {
 public:
  FolderListing(const std::vector<Photo>& photos, std::string folder);
  FolderListing(FolderListing&&) noexcept;
  FolderListing& operator=(FolderListing&&) noexcept;
  ~FolderListing();

  const std::string& folder() const;
  // The facts of a photo as `burst_facts` gives them.
  BurstFacts facts(std::string_view photo_id) const;
  // The photo's copies changed: it leaves or joins the listing.
  void refresh(const Photo& photo);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Body of list_photos: "Unknown folder", the event's or catalog's error, or
// the views. Takes the library lock.
std::expected<std::vector<PhotoView>, std::string> list_photos_core(const std::filesystem::path& data_root,
                                                                    std::string_view event_id,
                                                                    std::string_view folder);

}  // namespace corvanta
