/*
 * Builds folder listings by gathering the photos with a copy in the folder as Items, sorting them,
 * and cutting the sorted run into bursts of neighbours whose capture seconds are close. Within a
 * burst, near duplicates come from comparing each first-subject embedding with a rolling
 * reference. photo_views does this for a whole folder at once. burst_facts and FolderListing give
 * the same answer for one photo by walking out from it, and FolderListing keeps its sorted Items
 * across refresh calls. Items hold pointers and spans into the Photo records, so they stay valid
 * only while those records do not move.
 */
#include "library/views.hpp"

#include <algorithm>
#include <cmath>

#include "library/capture_time.hpp"
#include "library/numbers.hpp"
#include "library/orderings.hpp"
#include "library/store.hpp"

namespace corvanta {

namespace {

// What the listing needs of one photo: the photo itself, its capture time
// and its look (the first subject's embedding, not copied).
struct Item {
  // This is also the last tie-break in ordering and the identity refresh matches on, so it must
  // point into the caller's photo vector.
  const Photo* photo;
  // Absent when capture_seconds gives none; such an item never joins a neighbour's burst.
  std::optional<std::int64_t> seconds;
  std::span<const float> look;
};

Item make_item(const Photo& photo) {
  std::span<const float> look;
  if (!photo.subjects.empty()) look = photo.subjects.front().embedding;
  return Item{&photo, capture_seconds(photo.captured_at), look};
}

// Capture order; photos equal in both keys keep catalog order (their place
// in the photo list).
bool item_less(const Item& a, const Item& b) {
  // Ordering uses the raw captured_at value, while bursts use the parsed seconds.
  if (a.photo->captured_at != b.photo->captured_at) return a.photo->captured_at < b.photo->captured_at;
  if (a.photo->file_name != b.photo->file_name) return a.photo->file_name < b.photo->file_name;
  return a.photo < b.photo;
}

std::vector<Item> folder_items(const std::vector<Photo>& photos, std::string_view folder) {
  std::vector<Item> items;
  std::string key(folder);
  for (const Photo& photo : photos) {
    if (photo.copies.contains(key)) items.push_back(make_item(photo));
  }
  std::sort(items.begin(), items.end(), item_less);
  return items;
}

bool joins_previous(const Item& previous, const Item& item) {
  if (!previous.seconds || !item.seconds) return false;
  std::int64_t step = *item.seconds - *previous.seconds;
  // Steps of 0 to kBurstGapSeconds join. Capture seconds 10 then 12 stay in one burst, 10 then 13
  // split, and a step backwards also splits.
  return step >= 0 && step <= kBurstGapSeconds;
}

// Walks the bursts of the ordered items; `visit(begin, end)` for each.
template <class Visit>
void for_each_burst(const std::vector<Item>& items, Visit visit) {
  std::size_t start = 0;
  // Running i up to size flushes the last burst. An empty list visits nothing, and a single item
  // gives the burst (0, 1).
  for (std::size_t i = 1; i <= items.size(); ++i) {
    if (i == items.size() || !joins_previous(items[i - 1], items[i])) {
      if (i > start) visit(start, i);
      start = i;
    }
  }
}

// The near-duplicate marks of one burst, in order: each look is compared with
// the last look of the burst that was kept as the reference.
template <class Mark>
void mark_near_duplicates(const std::vector<Item>& items, std::size_t begin, std::size_t end, Mark mark) {
  std::span<const float> reference;
  bool has_reference = false;
  for (std::size_t i = begin; i < end; ++i) {
    std::span<const float> look = items[i].look;
    // An item without a look is never a near duplicate and leaves the reference unchanged.
    if (look.empty()) {
      mark(i, false);
      continue;
    }
    if (has_reference && reference.size() == look.size()) {
      auto similarity = cosine_similarity(reference, look);
      if (similarity && *similarity >= kNearDuplicateMin) {
        mark(i, true);
        continue;
      }
    }
    // The reference moves only on a non-duplicate, so drift is caught. If B is 0.98 to A, B is
    // marked; C at 0.96 to A is not marked, even if it is 0.99 to B, and C becomes the reference.
    mark(i, false);
    reference = look;
    has_reference = true;
  }
}

// The burst facts of the item at `target`: its burst found by walking out
// from it, the near-duplicate marks computed from the burst's start.
BurstFacts facts_at(const std::vector<Item>& items, std::size_t target) {
  std::size_t begin = target;
  while (begin > 0 && joins_previous(items[begin - 1], items[begin])) --begin;
  std::size_t end = target + 1;
  while (end < items.size() && joins_previous(items[end - 1], items[end])) ++end;
  BurstFacts facts;
  facts.burst_size = static_cast<std::uint32_t>(end - begin);
  // Marks stop at the target because later items cannot change its mark. The reference chain must
  // still start at the burst's first item to match photo_views.
  mark_near_duplicates(items, begin, target + 1, [&](std::size_t i, bool near) {
    if (i == target) facts.near_duplicate = near;
  });
  return facts;
}

}  // namespace

std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  float dot = 0.0f;
  float sum_a = 0.0f;
  float sum_b = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    sum_a += a[i] * a[i];
    sum_b += b[i] * b[i];
  }
  // An all-zero vector has no direction, so there is no similarity, and mark_near_duplicates makes
  // that look a new reference.
  if (sum_a == 0.0f || sum_b == 0.0f) return std::nullopt;
  return dot / (std::sqrt(sum_a) * std::sqrt(sum_b));
}

bool is_blurry(const std::optional<float>& sharpness) { return sharpness && *sharpness < kBlurryBelow; }
bool is_dark(const std::optional<float>& mean_luma) { return mean_luma && *mean_luma < kDarkBelow; }
bool is_blown(const std::optional<float>& highlight_clip) { return highlight_clip && *highlight_clip >= kBlownFrom; }

PhotoView photo_view(const Photo& photo) {
  PhotoView view;
  view.id = photo.id;
  view.source_path = photo.source_path;
  view.file_name = photo.file_name;
  for (const auto& [folder, stored] : photo.copies) view.folders.push_back(folder);
  sort_folders(view.folders);
  view.placement = photo.placement;
  view.suggestions = photo.suggestions;
  view.imported_at = photo.imported_at;
  view.captured_at = photo.captured_at;
  view.hold_reason = photo.hold_reason;
  view.crops = photo.crops;
  view.blurry = is_blurry(photo.sharpness);
  view.dark = is_dark(photo.mean_luma);
  view.blown = is_blown(photo.highlight_clip);
  return view;
}

std::vector<PhotoView> photo_views(const std::vector<Photo>& photos, std::string_view folder) {
  std::vector<Item> items = folder_items(photos, folder);
  std::vector<PhotoView> views;
  views.reserve(items.size());
  for (const Item& item : items) views.push_back(photo_view(*item.photo));
  // Burst ids count from 1 in listing order and burst_index is 1-based, so a lone photo is index 1
  // of size 1.
  std::uint32_t burst = 0;
  for_each_burst(items, [&](std::size_t begin, std::size_t end) {
    ++burst;
    for (std::size_t i = begin; i < end; ++i) {
      views[i].burst_id = burst;
      views[i].burst_index = static_cast<std::uint32_t>(i - begin + 1);
      views[i].burst_size = static_cast<std::uint32_t>(end - begin);
    }
    // Item i and view i describe the same photo because the views were built in the items' order.
    mark_near_duplicates(items, begin, end, [&](std::size_t i, bool near) { views[i].near_duplicate = near; });
  });
  return views;
}

BurstFacts burst_facts(const std::vector<Photo>& photos, std::string_view folder, std::string_view photo_id) {
  std::vector<Item> items = folder_items(photos, folder);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Linear search: the first match wins, and an unlisted id falls through to the default facts.
    if (items[i].photo->id == photo_id) return facts_at(items, i);
  }
  return BurstFacts{};
}

struct FolderListing::State {
  std::string folder;
  std::vector<Item> items;
};

FolderListing::FolderListing(const std::vector<Photo>& photos, std::string folder)
    : state_(std::make_unique<State>()) {
  // Reads `folder` before it is moved into the state below.
  state_->items = folder_items(photos, folder);
  state_->folder = std::move(folder);
}
// A moved-from listing holds a null state, so only assignment or destruction is valid on it.
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;
FolderListing::~FolderListing() = default;

const std::string& FolderListing::folder() const { return state_->folder; }

BurstFacts FolderListing::facts(std::string_view photo_id) const {
  const auto& items = state_->items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].photo->id == photo_id) return facts_at(items, i);
  }
  return BurstFacts{};
}

void FolderListing::refresh(const Photo& photo) {
  auto& items = state_->items;
  // Matches by address, so `photo` must be the same object the listing was built from. For a photo
  // that is neither listed nor copied here, refresh does nothing.
  std::erase_if(items, [&](const Item& item) { return item.photo == &photo; });
  if (!photo.copies.contains(state_->folder)) return;
  Item item = make_item(photo);
  // upper_bound with the same ordering keeps the items sorted without a full re-sort.
  items.insert(std::upper_bound(items.begin(), items.end(), item, item_less), item);
}

std::expected<std::vector<PhotoView>, std::string> list_photos_core(const std::filesystem::path& data_root,
                                                                    std::string_view event_id,
                                                                    std::string_view folder) {
  // The guard lives until return, so the catalog is read and the views are built under the lock.
  LibraryGuard guard = lock_library(data_root);
  auto name = normalize_folder(folder);
  if (!name) return std::unexpected("Unknown folder");
  auto opened = open_event(guard, data_root, event_id, EventUse::read);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return photo_views(opened->catalog.photos, *name);
}

}  // namespace corvanta
