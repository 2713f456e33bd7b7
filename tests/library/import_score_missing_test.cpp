/*
 * Tests score_missing_core, which fills in the sharpness, mean luma and highlight clip of catalog
 * photos that have none and returns how many it filled, along with the WorkQueue that runs jobs
 * across threads. Each test imports the card folder, then clears the measures to force scoring.
 * After that it checks the count, the catalog's bytes and the modification time.
 */
#include <gtest/gtest.h>

#include "library/analysis_store.hpp"
#include "library/import.hpp"
#include "library/import_fixture.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::write_file;

class ScoreMissingTest : public testing::ImportFixture {
 protected:
  void import_card() {
    const auto summary = import_files(data_root, event_id, {card.string()}, false, 2);
    ASSERT_TRUE(summary) << summary.error();
  }
  // Clears all three measures on every photo and saves under the library lock, so the next scoring
  // sees each photo as unmeasured.
  void forget_measures() {
    Catalog catalog = load();
    for (Photo& p : catalog.photos) p.sharpness = p.mean_luma = p.highlight_clip = std::nullopt;
    save(catalog);
  }
};

TEST_F(ScoreMissingTest, NothingToDoLeavesTheCatalogUntouched) {
  write_file(card / "a.png", testing::make_rgb_png(20, 20, testing::pattern()));
  import_card();
  const std::string before = catalog_bytes();
  const auto mtime = fs::last_write_time(catalog_path(root));
  // The PNG was measured at import, so nothing is left to score. The catalog keeps its bytes and
  // even its modification time, which shows no rewrite happens when the count is 0.
  const auto count = score_missing_core(data_root, event_id, 2);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(catalog_bytes(), before);
  EXPECT_EQ(fs::last_write_time(catalog_path(root)), mtime);
}

TEST_F(ScoreMissingTest, MeasuresThePhotosThatCanBeMeasured) {
  const Bytes png = testing::make_rgb_png(300, 100, testing::noise(8));
  write_file(card / "a.png", png);
  write_file(card / "b.webp", testing::webp_bytes);
  write_file(card / "c.cr2", testing::raw_file(testing::small_jpeg()));
  write_file(card / "d.jpg", testing::small_jpeg());
  write_file(card / "e.cr2", testing::lossless_stream(3000));
  import_card();
  const Catalog imported = load();
  forget_measures();
  // The last photo has no file left anywhere: passed over.
  fs::remove(card / "d.jpg");
  fs::remove(root / "Unsorted" / "d.jpg");

  // Of five photos only a.png and c.cr2 (through its preview) can be measured. b.webp and e.cr2, a
  // bare sensor stream, cannot, and d.jpg has no file left, so the count is 2.
  const auto count = score_missing_core(data_root, event_id, 3);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  const Catalog scored = load();
  ASSERT_EQ(scored.photos.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Photo& p = scored.photos[i];
    const bool expect = p.file_name == "a.png" || p.file_name == "c.cr2";
    EXPECT_EQ(p.sharpness.has_value(), expect) << p.file_name;
    if (expect) {
      // The same measures the import gave.
      EXPECT_EQ(p.sharpness, imported.photos[i].sharpness);
      EXPECT_EQ(p.mean_luma, imported.photos[i].mean_luma);
      EXPECT_EQ(p.highlight_clip, imported.photos[i].highlight_clip);
    }
    // Scoring fills only the measures; capture dates stay as imported.
    EXPECT_EQ(p.captured_at, imported.photos[i].captured_at);
  }
  // A second call finds only what can never be measured: nothing written.
  const std::string before = catalog_bytes();
  EXPECT_EQ(score_missing_core(data_root, event_id, 3), 0u);
  EXPECT_EQ(catalog_bytes(), before);
  // An unknown event id gives an error, not a count.
  EXPECT_FALSE(score_missing_core(data_root, "no-such-event"));
}

TEST_F(ScoreMissingTest, UnmeasurableFilesAreNotReadAgainUntilTheyChange) {
  // A RAW file without a preview, later replaced by one of the same size
  // with a preview and the old modification time: the change goes unseen
  // (the file is not read again) until its time changes.
  const Bytes with_preview = testing::raw_file(testing::small_jpeg());
  Bytes without = with_preview;
  // Clearing the second byte of each 0xFF 0xD8 pair hides the embedded preview, so the RAW cannot
  // be measured.
  for (std::size_t i = 0; i + 1 < without.size(); ++i) {
    if (without[i] == 0xFF && without[i + 1] == 0xD8) without[i + 1] = 0x00;
  }
  write_file(card / "late.orf", without);
  import_card();
  const fs::path raw = root / "Unsorted" / "late.orf";  // the file that is measured
  ASSERT_FALSE(load().photos.at(0).sharpness);
  EXPECT_EQ(score_missing_core(data_root, event_id, 1), 0u);
  const auto time = fs::last_write_time(raw);
  write_file(raw, with_preview);
  // Same size and restored time: the remembered look matches, so the file is not read again.
  fs::last_write_time(raw, time);
  EXPECT_EQ(score_missing_core(data_root, event_id, 1), 0u);
  fs::last_write_time(raw, time + std::chrono::seconds(5));
  // A changed time makes it be read again, and now its preview is measured.
  EXPECT_EQ(score_missing_core(data_root, event_id, 1), 1u);
}

TEST(WorkQueue, RunsEveryJobOnceAndPassesOnAFailure) {
  for (unsigned threads : {1u, 4u}) {
    std::vector<int> done(100, 0);
    // Each job adds to its own slot, so any slot other than 1 means a job ran twice or never.
    WorkQueue queue(threads, [&done](std::size_t i) { done[i] += 1; });
    for (std::size_t i = 0; i < done.size(); ++i) queue.push(i);
    queue.finish();
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 100) << threads;
  }
  WorkQueue failing(3, [](std::size_t i) {
    if (i == 7) throw std::runtime_error("job 7");
  });
  for (std::size_t i = 0; i < 20; ++i) failing.push(i);
  // Job 7's exception is thrown again by finish.
  EXPECT_THROW(failing.finish(), std::runtime_error);
}

}  // namespace
}  // namespace corvanta
