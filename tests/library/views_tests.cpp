// Photo views: capture order, bursts, near duplicates and quality flags;
// the burst facts of shared records agree with the listing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "event_fixture.hpp"
#include "library/sharing_queue.hpp"
#include "library/views.hpp"

namespace corvanta {
namespace {

// The copy in Unsorted puts the photo in that folder's listing. A non-empty look becomes the
// embedding of a single subject; an empty one leaves the photo with no subjects and nothing to
// compare.
Photo listed(const std::string& id, const std::string& captured, std::vector<float> look = {}) {
  Photo photo;
  photo.id = id;
  photo.file_name = id + ".jpg";
  photo.captured_at = captured;
  photo.copies["Unsorted"] = photo.file_name;
  if (!look.empty()) {
    Subject subject;
    subject.embedding = std::move(look);
    photo.subjects.push_back(subject);
  }
  return photo;
}

// Photos are sorted by capture time, and each one within two seconds of the previous joins its
// burst. a, b and c are 1 s and 2 s apart, giving burst 2 of size 3. d comes 3 s after c, so it
// starts burst 3. Burst ids and indexes count from 1.
TEST(PhotoViews, BurstsJoinStepsOfUpToTwoSeconds) {
  std::vector<Photo> photos = {
      listed("d", "2026:05:01 10:00:06"), listed("a", "2026:05:01 10:00:00"),
      listed("c", "2026:05:01 10:00:03"), listed("b", "2026:05:01 10:00:01"),
      listed("n", ""),
  };
  auto views = photo_views(photos, "Unsorted");
  ASSERT_EQ(views.size(), 5u);
  std::vector<std::string> ids;
  std::vector<std::uint32_t> burst, index, size;
  for (const auto& view : views) {
    ids.push_back(view.id);
    burst.push_back(view.burst_id);
    index.push_back(view.burst_index);
    size.push_back(view.burst_size);
  }
  // A photo without a capture time comes first and is a burst of its own.
  EXPECT_EQ(ids, (std::vector<std::string>{"n", "a", "b", "c", "d"}));
  EXPECT_EQ(burst, (std::vector<std::uint32_t>{1, 2, 2, 2, 3}));
  EXPECT_EQ(index, (std::vector<std::uint32_t>{1, 1, 2, 3, 1}));
  EXPECT_EQ(size, (std::vector<std::uint32_t>{1, 3, 3, 3, 1}));
  // No photo has a copy in 12, so that folder lists nothing.
  EXPECT_TRUE(photo_views(photos, "12").empty());
}

// Each photo is compared with the last reference photo, not with its neighbour. b is near a and
// does not become the reference, so c is measured against a, where cos(0.4) falls below 0.97. c
// then becomes the reference.
TEST(PhotoViews, NearDuplicatesCompareWithTheLastKeptPhoto) {
  // b is within 0.97 of a; c is within 0.97 of b but not of a.
  std::vector<float> a = {1.0f, 0.0f};
  float angle_b = 0.2f, angle_c = 0.4f;  // cos(0.2) = 0.980, cos(0.4) = 0.921
  std::vector<float> b = {std::cos(angle_b), std::sin(angle_b)};
  std::vector<float> c = {std::cos(angle_c), std::sin(angle_c)};
  // g is only 0.05 rad from c and would count as near it. f comes in between with a three-value
  // look, replaces c as the reference, and g is not near f.
  std::vector<float> d = {std::cos(0.45f), std::sin(0.45f)};  // near c
  std::vector<Photo> photos = {
      listed("a", "2026:05:01 10:00:00", a), listed("b", "2026:05:01 10:00:01", b),
      listed("c", "2026:05:01 10:00:02", c), listed("e", "2026:05:01 10:00:02", {}),
      listed("f", "2026:05:01 10:00:03", {1.0f, 0.0f, 0.0f}), listed("g", "2026:05:01 10:00:04", d),
  };
  auto views = photo_views(photos, "Unsorted");
  std::vector<bool> near;
  for (const auto& view : views) near.push_back(view.near_duplicate);
  // a kept; b near a; c not near a, becomes the reference; e has no look;
  // f has another length and becomes the reference; g not near f.
  EXPECT_EQ(near, (std::vector<bool>{false, true, false, false, false, false}));
  // burst_facts works out one photo's facts on its own, and they must match the full listing.
  for (const auto& view : views) {
    BurstFacts facts = burst_facts(photos, "Unsorted", view.id);
    EXPECT_EQ(facts.burst_size, view.burst_size) << view.id;
    EXPECT_EQ(facts.near_duplicate, view.near_duplicate) << view.id;
  }
}

// The angles repeat every four photos, so near-duplicate runs recur. Because of i % 10, p10 and
// p11 share capture times with p0 and p1. This mixes the catalog order and tests the sort.
TEST(PhotoViews, AKeptListingAgreesWithAFreshOneAsPhotosMove) {
  std::vector<Photo> photos;
  for (int i = 0; i < 12; ++i) {
    float angle = 0.1f * static_cast<float>(i % 4);
    photos.push_back(listed("p" + std::to_string(i), "2026:05:01 10:00:0" + std::to_string(i % 10),
                            {std::cos(angle), std::sin(angle)}));
  }
  // Copying the file name as well makes p4 and p5 equal in every sort key, so only their place in
  // the vector can order them.
  photos[5].captured_at = photos[4].captured_at;  // equal keys keep catalog order
  photos[5].file_name = photos[4].file_name;
  FolderListing listing(photos, "Unsorted");
  // After each move out of Unsorted and its refresh, every photo is checked, including those
  // already moved, against a listing built from scratch.
  for (int moved : {3, 7, 0, 5}) {
    photos[moved].copies.erase("Unsorted");
    photos[moved].copies["12"] = "x.jpg";
    listing.refresh(photos[moved]);
    for (const Photo& photo : photos) {
      BurstFacts fresh = burst_facts(photos, "Unsorted", photo.id);
      BurstFacts kept = listing.facts(photo.id);
      EXPECT_EQ(kept.burst_size, fresh.burst_size) << photo.id;
      EXPECT_EQ(kept.near_duplicate, fresh.near_duplicate) << photo.id;
    }
  }
  // Refreshing a photo that has come back must insert it into its burst again.
  photos[3].copies["Unsorted"] = "back.jpg";  // and back again
  listing.refresh(photos[3]);
  EXPECT_EQ(listing.facts("p3").burst_size, burst_facts(photos, "Unsorted", "p3").burst_size);
}

// The cases put the limits at sharpness below 80 for blurry, mean luma below 28 for dark and clip
// at 0.55 or above for blown. A missing value or NaN raises none of the flags.
TEST(PhotoViews, QualityFlagsAndFolderOrder) {
  struct Case {
    std::optional<float> sharpness, luma, clip;
    bool blurry, dark, blown;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {79.9f, 27.9f, 0.55f, true, true, true},
      {80.0f, 28.0f, 0.549f, false, false, false},
      {std::nullopt, std::nullopt, std::nullopt, false, false, false},
      {nan, nan, nan, false, false, false},
  };
  for (const auto& c : cases) {
    Photo photo;
    photo.sharpness = c.sharpness;
    photo.mean_luma = c.luma;
    photo.highlight_clip = c.clip;
    PhotoView view = photo_view(photo);
    EXPECT_EQ(view.blurry, c.blurry);
    EXPECT_EQ(view.dark, c.dark);
    EXPECT_EQ(view.blown, c.blown);
  }
  // Unsorted comes first and the numbered folders follow in numeric order, so "7" comes before
  // "12" even though "12" sorts first as text.
  Photo photo;
  photo.copies = {{"12", "x"}, {"7", "x"}, {"Unsorted", "x"}};
  EXPECT_EQ(photo_view(photo).folders, (std::vector<std::string>{"Unsorted", "7", "12"}));
}

// The folder text is checked before the event is looked up, so each rejected text gives "Unknown
// folder" even for an event that does not exist. Case, trailing spaces, "0" and "12345" are all
// refused.
TEST(ListPhotos, RefusesUnknownFolderTextsBeforeLookingUpTheEvent) {
  testing::EventFixture event;
  for (const char* folder : {"unsorted", "Unsorted ", "0", "12345", ""}) {
    auto views = list_photos_core(event.data_root, "no such event", folder);
    ASSERT_FALSE(views);
    EXPECT_EQ(views.error(), "Unknown folder");
  }
  auto missing = list_photos_core(event.data_root, "no such event", "Unsorted");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Event not found");
  // " 007 " passes the check for a real event and lists nothing, because no photo has a copy
  // there.
  auto empty = list_photos_core(event.data_root, event.event_id, " 007 ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The hold reason starts with "Read 12, which is not on the start list" and also mentions a close
// call, yet it gives "off_roster". Sharpness exactly 80 is not blurry, clip exactly 0.55 is blown,
// and an unset luma stays unset. One suggestion gives a top score and no second score.
TEST(RecognitionRecords, FieldsFollowThePhoto) {
  Photo photo = listed("a", "2026:05:01 10:00:00");
  photo.sharpness = 80.0f;
  photo.highlight_clip = 0.55f;
  photo.suggestions = {{"12", 0.8f}};
  photo.hold_reason = "Read 12, which is not on the start list. Close call between 12 and 7.";
  RecognitionEvent event = build_recognition_event({photo}, photo, "Filed_other");
  EXPECT_EQ(event.app_version, "0.2.3");
  EXPECT_FALSE(event.blurry);
  EXPECT_TRUE(event.blown);
  EXPECT_FALSE(event.mean_luma.has_value());
  EXPECT_EQ(event.suggestion_count, 1u);
  EXPECT_EQ(event.top_score, 0.8f);
  EXPECT_FALSE(event.second_score.has_value());
  EXPECT_TRUE(event.number_read);
  EXPECT_EQ(event.read_category, "off_roster");
  EXPECT_EQ(event.outcome, "left_unsorted");

  struct Case {
    const char* reason;
    bool suggestions;
    const char* category;
  };
  // An empty reason falls back on the suggestions: "suggested" if the photo has any, "filed" if it
  // has none.
  const Case cases[] = {
      {"Close call between 12 and 7.", true, "close_call"},
      {"Read 12, but not clearly enough to file.", true, "weak_read"},
      {"No number found.", false, "no_number"},
      {"Several people, and no clear number.", false, "no_number"},
      {"Looks like 12.", true, "suggested"},
      {"", true, "suggested"},
      {"", false, "filed"},
  };
  for (const auto& c : cases) {
    Photo p = listed("p", "");
    p.hold_reason = c.reason;
    if (c.suggestions) p.suggestions = {{"12", 0.5f}};
    EXPECT_EQ(build_recognition_event({p}, p, "rejected").read_category, c.category) << c.reason;
  }
  // A photo that is only in Rejected is not in the Unsorted listing, but its record still gives a
  // burst of one that is not a near duplicate.
  Photo rejected_only;
  rejected_only.id = "r";
  rejected_only.copies["Rejected"] = "r.jpg";
  RecognitionEvent lone = build_recognition_event({rejected_only}, rejected_only, "rejected");
  EXPECT_EQ(lone.burst_size, 1u);
  EXPECT_FALSE(lone.near_duplicate);
}

// Nothing is queued until the sharing file says share is true. Adding 20 records to 1990 makes
// 2010, so the 10 oldest are dropped and the queue starts at "old 10". Writing an empty queue
// removes the file.
TEST(RecognitionQueue, QueuesOnlyWhenSharingIsOnAndKeepsTheNewest2000) {
  testing::EventFixture event;
  auto guard = lock_library(event.data_root);
  RecognitionEvent record;
  record.app_version = "0.2.3";
  record.read_category = "filed";
  record.outcome = "rejected";
  queue_recognition_events(guard, event.data_root, {record});
  EXPECT_FALSE(std::filesystem::exists(telemetry_queue_path(event.data_root)));

  testing::write_bytes(sharing_path(event.data_root), "{\n  \"share\": true\n}");
  ASSERT_TRUE(sharing_enabled(event.data_root));
  std::vector<RecognitionEvent> many(1990, record);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].occurred_at = "old " + std::to_string(i);
  queue_recognition_events(guard, event.data_root, many);
  std::vector<RecognitionEvent> fresh(20, record);
  for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i].occurred_at = "new " + std::to_string(i);
  queue_recognition_events(guard, event.data_root, fresh);
  auto queue = read_telemetry_queue(guard, event.data_root);
  ASSERT_EQ(queue.size(), 2000u);
  EXPECT_EQ(queue.front().occurred_at, "old 10");
  EXPECT_EQ(queue.back().occurred_at, "new 19");
  ASSERT_TRUE(write_telemetry_queue(guard, event.data_root, {}));
  EXPECT_FALSE(std::filesystem::exists(telemetry_queue_path(event.data_root)));
}

}  // namespace
}  // namespace corvanta
