/*
 * Tests learning a competition number's look from photos filed into that number by hand. The
 * engine is a fake whose replies, pauses and request log are set by JSON scenarios. Each test then
 * reads back the catalog, the looks file (the gallery), the crops and the engine's request log.
 * The Learning fixture writes those scenarios, files photos by hand, and completes a photo by
 * growing its source file and importing it again; touch and latch files let a completion land in
 * the middle of an engine request. The tests cover rematching analysed unsorted photos, undo,
 * completion, failures that must change nothing, and the order in which the engine serves its
 * users.
 */
#include "sort/learning.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "assign/confident.hpp"
#include "library/filing.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "platform/base64.hpp"
#include "sort_fixture.hpp"

namespace corvanta::sort_test {
namespace {

using test::json_quote;

// A person whose look scores exactly-ish `score` against person(0) and 0
// against every other unit look.
Subject resembling_0(float score) {
  // The two changed entries' squares sum to 1, so the look keeps unit length. For a score of 0.8,
  // the last entry is 0.6, since 0.64 + 0.36 = 1.
  Subject s = person(0);
  s.embedding[0] = score;
  s.embedding[kDims - 1] = std::sqrt(1.0f - score * score);
  return s;
}

class Learning : public SortTest {
 protected:
  // The fake engine answers each file name with its people.
  void engine_reads(const std::vector<std::pair<std::string, std::string>>& replies) {
    // Builds the fake's path map. For example, {{"IMG_1.jpg", R}} gives
    // "paths":{"IMG_1.jpg":{"reply":R}}. Commas go only between entries, and an empty list gives
    // an empty map, so no file has a scripted reply.
    std::string paths;
    for (const auto& [name, reply] : replies) {
      if (!paths.empty()) paths += ',';
      paths += json_quote(name) + R"(:{"reply":)" + reply + "}";
    }
    // Every scenario logs requests to requests(), which the tests read to count and order the
    // engine's reads.
    fake_.set_scenario(R"({"request_log":)" + json_quote(requests().string()) + R"(,"paths":{)" + paths + "}}");
  }
  fs::path requests() const { return fake_.path("requests.log"); }

  // Waits until `n` users hold or wait for the engine.
  bool wait_for_engine_queue(std::uint64_t n) {
    // Polls every millisecond for up to ten seconds. False means the queue never held exactly `n`.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (state_.engine.mutex().queued() != n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::expected<LookLearningOutcome, std::string> learn(const std::vector<std::string>& ids,
                                                        const std::string& folder) {
    return learn_looks(state_, data_root_, event_id_, ids, folder, fake_.settings(30000ms));
  }

  void file_by_hand(const std::vector<std::string>& ids, const std::string& folder) {
    const auto moved = file_photos_core(data_root_, event_id_, ids, folder);
    // A failed ASSERT here returns only from this helper. A caller that must stop on that failure
    // wraps the call in ASSERT_NO_FATAL_FAILURE, as the completion test does.
    ASSERT_TRUE(moved.has_value()) << moved.error();
  }

  // The rest of the photo's file arrives and an import completes the photo:
  // every copy is brought up to the whole file.
  void complete(const std::string& id) {
    const Catalog c = catalog();
    const Photo* photo = find(c, id);
    ASSERT_NE(photo, nullptr);
    const std::string source = photo->source_path;
    // After the append, the source holds more than the photo's copies do, and the import brings
    // every copy up to the whole file.
    write_bytes(source, read_bytes(source) + " and more of the photo");
    const auto completed = import_files(data_root_, event_id_, {source}, false, 1);
    ASSERT_TRUE(completed.has_value()) << completed.error();
  }

  // Learns the looks of `ids` (filed by hand into 18) while the watch
  // completes "filed" during the engine's requests numbered `completed_at`
  // (from 0, ascending): each of those reads the unfinished picture (the
  // look of person 3), every other request a whole one (person 4).
  std::expected<LookLearningOutcome, std::string> learn_while_completed(const std::vector<std::string>& ids,
                                                                        const std::vector<int>& completed_at) {
    std::string sequence;
    // Covers requests 0 up to the last completion. For example, completed_at {0, 2} gives [{touch
    // reading-0, wait_for latch-0, reply person 3}, null, {same for 2}]. Null entries and every
    // request past the list take the default reply, person 4. An empty list leaves the sequence
    // empty.
    for (int k = 0; k <= (completed_at.empty() ? -1 : completed_at.back()); ++k) {
      const std::string n = std::to_string(k);
      if (k > 0) sequence += ',';
      if (std::find(completed_at.begin(), completed_at.end(), k) == completed_at.end()) {
        sequence += "null";
        continue;
      }
      sequence += R"({"touch":)" + json_quote(fake_.path("reading-" + n).string()) + R"(,"wait_for":)" +
                  json_quote(fake_.path("latch-" + n).string()) + R"(,"reply":)" +
                  reply_with({person(3, "18", 0.9f)}) + "}";
    }
    fake_.set_scenario(R"({"request_log":)" + json_quote(requests().string()) + R"(,"sequence":[)" + sequence +
                       R"(],"default":{"reply":)" + reply_with({person(4, "18", 0.9f)}) + "}}");
    std::expected<LookLearningOutcome, std::string> learned = std::unexpected(std::string("not run"));
    // The learning runs on its own thread because each scripted request blocks until this thread
    // writes its latch.
    std::thread learner([&] { learned = learn(ids, "18"); });
    for (const int k : completed_at) {
      const std::string n = std::to_string(k);
      // The fake touches reading-k once request k has arrived. The photo is therefore completed
      // while that request is still open, and its reply describes the unfinished picture.
      const bool reading = wait_for_file(fake_.path("reading-" + n));
      EXPECT_TRUE(reading) << "request " << k;
      if (reading) complete("filed");
      // The latch is written even when the wait failed, so the learner is never left blocked and
      // the join below returns.
      write_bytes(fake_.path("latch-" + n), "");
    }
    learner.join();
    return learned;
  }

  // An unsorted photo analysed by an earlier sort.
  void add_analysed(const std::string& id, const std::string& file_name, std::vector<Subject> subjects) {
    // Writes the subjects straight into the catalog, so the photo counts as analysed without any
    // engine request.
    add_photo(id, file_name);
    Catalog c = catalog();
    for (Photo& p : c.photos) {
      if (p.id == id) p.subjects = std::move(subjects);
    }
    save(c);
  }
};

TEST_F(Learning, FilingTeachesTheNumberStoresTheReportAndMatchesAgain) {
  add_photo("filed", "IMG_1.jpg");
  add_analysed("same-look", "IMG_3.jpg", {person(0)});
  add_analysed("alike", "IMG_4.jpg", {resembling_0(0.8f)});
  add_analysed("stranger", "IMG_5.jpg", {person(7)});
  file_by_hand({"filed"}, "012");

  // The engine reads "filed" as a clear "0012" carrying a crop, plus a second person with no
  // number. The expectations want the number as 12, the crop moved out of the subjects into
  // crops/0.jpg, and the look learned only from the clear read.
  Subject read = person(0, "0012", 0.9f);
  read.number_crop = base64_encode(std::string("crop of 12"));
  engine_reads({{"IMG_1.jpg", reply_with({read, person(5)})}});

  const auto outcome = learn({"filed"}, "012");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->rematched, 1u);
  EXPECT_EQ(outcome->similar, std::vector<std::string>{"alike"});

  const Catalog c = catalog();
  const Photo& filed = *find(c, "filed");
  ASSERT_EQ(filed.subjects.size(), 2u);
  for (const auto& s : filed.subjects) EXPECT_FALSE(s.number_crop.has_value());
  ASSERT_EQ(filed.crops.size(), 1u);
  EXPECT_EQ(filed.crops[0].number, "12");
  EXPECT_EQ(read_bytes(*crops_folder(root_, "filed") / "0.jpg"), "crop of 12");
  EXPECT_EQ(filed.placement, "manual");

  // The look learned is the clear read's, not the other person's.
  const Gallery g = gallery();
  ASSERT_EQ(g.numbers.size(), 1u);
  ASSERT_EQ(g.numbers.at("12").size(), 1u);
  EXPECT_EQ(g.numbers.at("12")[0].embedding, person(0).embedding);

  // Rematching files the exact match (person 0) automatically and adds it to the undo list.
  // "alike", at 0.8, is only held with a reason, and person 7 stays unsorted.
  const Photo& same = *find(c, "same-look");
  EXPECT_EQ(same.placement, "auto");
  EXPECT_TRUE(fs::exists(root_ / "12" / "IMG_3.jpg"));
  EXPECT_EQ(c.undo_ids, (std::vector<std::string>{"filed", "same-look"}));
  EXPECT_EQ(find(c, "alike")->hold_reason, "Looks like 12.");
  EXPECT_EQ(find(c, "stranger")->placement, "unsorted");
}

// The watch completes a photo while its look is analysed: that report is
// about the unfinished picture, so it is neither stored nor taught and
// nothing is matched against it; the whole copy is analysed again and its
// look is learned and matched.
TEST_F(Learning, APhotoCompletedWhileAnalysedIsLearnedFromItsWholeCopy) {
  add_photo("filed", "IMG_1.jpg");
  add_analysed("like-unfinished", "IMG_2.jpg", {person(3)});
  add_analysed("like-whole", "IMG_3.jpg", {person(4)});
  file_by_hand({"filed"}, "18");

  // Request 0 reads the photo while it is being completed and returns person 3. The second request
  // takes the default and returns person 4, the whole copy's look.
  const auto outcome = learn_while_completed({"filed"}, {0});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->rematched, 1u);
  EXPECT_FALSE(outcome->undone);

  const Gallery g = gallery();
  ASSERT_EQ(g.numbers.size(), 1u);
  ASSERT_EQ(g.numbers.at("18").size(), 1u);
  EXPECT_EQ(g.numbers.at("18")[0].embedding, person(4).embedding);
  const Catalog c = catalog();
  const Photo& filed = *find(c, "filed");
  ASSERT_EQ(filed.subjects.size(), 1u);
  EXPECT_EQ(filed.subjects[0].embedding, person(4).embedding);
  EXPECT_EQ(filed.placement, "manual");
  EXPECT_EQ(read_bytes(root_ / "18" / "IMG_1.jpg"), "JPEG bytes of IMG_1.jpg and more of the photo");
  // Nothing was matched against the unfinished look, so the photo that resembles it stays
  // unsorted.
  EXPECT_EQ(find(c, "like-unfinished")->placement, "unsorted");
  EXPECT_EQ(find(c, "like-whole")->placement, "auto");
  EXPECT_EQ(c.undo_ids, (std::vector<std::string>{"filed", "like-whole"}));
  // Two requests in all: the discarded read of the unfinished picture and the read of the whole
  // copy.
  EXPECT_EQ(requested_paths(requests()).size(), 2u);

  // The undo of the filing takes back the whole picture's look.
  ASSERT_TRUE(undo_last_core(data_root_, event_id_).has_value());
  EXPECT_TRUE(gallery().numbers.empty());
}

// A photo completed during every analysis of it teaches nothing: the
// learning gives up on it after its last analysis, and learns the rest.
TEST_F(Learning, APhotoCompletedDuringEveryAnalysisTeachesNothing) {
  add_photo("filed", "IMG_1.jpg");
  add_photo("steady", "IMG_2.jpg");
  add_analysed("like-unfinished", "IMG_3.jpg", {person(3)});
  file_by_hand({"filed", "steady"}, "18");

  // Request 1 is the analysis of "steady"; then "filed" is analysed again.
  std::vector<int> completed_at = {0};
  // Completions land on request 0 and on requests 2 to kLookAnalysesPerPhoto, which are every
  // analysis of "filed". Were the constant 3, completed_at would be {0, 2, 3}, and four requests
  // would be made, one of them for "steady".
  for (int k = 2; k <= kLookAnalysesPerPhoto; ++k) completed_at.push_back(k);
  const auto outcome = learn_while_completed({"filed", "steady"}, completed_at);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->undone);
  const Catalog c = catalog();
  // The learning gives up on "filed", which keeps no subjects and teaches nothing. "steady"
  // teaches person 4, the only look in 18.
  EXPECT_TRUE(find(c, "filed")->subjects.empty());
  EXPECT_EQ(find(c, "steady")->subjects.size(), 1u);
  EXPECT_EQ(find(c, "like-unfinished")->placement, "unsorted");
  const Gallery g = gallery();
  ASSERT_EQ(g.numbers.size(), 1u);
  ASSERT_EQ(g.numbers.at("18").size(), 1u);
  EXPECT_EQ(g.numbers.at("18")[0].embedding, person(4).embedding);
  EXPECT_EQ(requested_paths(requests()).size(), static_cast<std::size_t>(kLookAnalysesPerPhoto) + 1);
}

// Completing a photo takes back every look its unfinished picture taught,
// whichever filing taught it, and no other look.
TEST_F(Learning, CompletingAPhotoTakesBackTheLooksItsUnfinishedPictureTaught) {
  struct Case {
    const char* teacher;
    std::function<void()> teach;
  };
  // The baseline: "kept" teaches person 9 into 18, and every case below must leave that look in
  // place.
  add_photo("kept", "KEPT.jpg");
  file_by_hand({"kept"}, "18");
  engine_reads({{"KEPT.jpg", reply_with({person(9, "18", 0.9f)})},
                {"LEARNED.jpg", reply_with({person(2, "18", 0.9f), person(3)})}});
  ASSERT_TRUE(learn({"kept"}, "18").has_value());
  // Each case teaches 18 through a different kind of filing. Completing that photo afterwards must
  // restore the gallery to its exact text from before the case, while the photo stays filed by
  // hand with its subjects cleared.
  const std::vector<Case> cases = {
      {"a filing's look learning",
       [&] {
         add_photo("learned", "LEARNED.jpg");
         file_by_hand({"learned"}, "18");
         const auto learned = learn({"learned"}, "18");
         ASSERT_TRUE(learned.has_value()) << learned.error();
       }},
      {"a split filing",
       [&] {
         add_analysed("split", "SPLIT.jpg", {person(4, "18", 0.9f), person(5, "21", 0.9f)});
         const auto filed = file_split_core(data_root_, event_id_, "split", {"18", "21"});
         ASSERT_TRUE(filed.has_value()) << filed.error();
       }},
      {"the confident filing",
       [&] {
         add_analysed("confident", "CONFIDENT.jpg", {person(6)});
         Catalog c = catalog();
         for (Photo& p : c.photos) {
           // A 0.9 suggestion for 18 makes the confident filing file this photo, which is checked
           // below as exactly one filed.
           if (p.id == "confident") p.suggestions = {Suggestion{"18", 0.9f}};
         }
         save(c);
         const auto filed = file_confident_core(data_root_, event_id_);
         ASSERT_TRUE(filed.has_value()) << filed.error();
         ASSERT_EQ(filed->filed, 1u);
       }},
  };
  // These ids line up with the cases by index.
  const std::vector<const char*> ids = {"learned", "split", "confident"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].teacher);
    const std::string before = to_compact_json(gallery());
    ASSERT_NO_FATAL_FAILURE(cases[i].teach());
    ASSERT_NE(to_compact_json(gallery()), before) << "nothing was taught";
    ASSERT_NO_FATAL_FAILURE(complete(ids[i]));
    EXPECT_EQ(to_compact_json(gallery()), before);
    const Catalog c = catalog();
    EXPECT_TRUE(find(c, ids[i])->subjects.empty());
    EXPECT_EQ(find(c, ids[i])->placement, "manual");
  }
  ASSERT_EQ(gallery().numbers.at("18").size(), 1u);
  EXPECT_EQ(gallery().numbers.at("18")[0].embedding, person(9).embedding);
}

// A completion that cannot read or write the looks file, or write the
// catalog after it, changes nothing: the photo, its copies and the looks it
// taught wait for a later import.
TEST_F(Learning, ACompletionThatCannotReadOrWriteChangesNothing) {
  // The photo is filed into 18 with person 2, and the saved looks file holds that look, so the
  // completion has a look to take back.
  add_analysed("filed", "IMG_1.jpg", {person(2, "18", 0.9f)});
  file_by_hand({"filed"}, "18");
  Gallery looks;
  looks.numbers["18"] = {Sample{person(2).embedding, std::nullopt}};
  save(looks);
  const std::string source = catalog().photos.front().source_path;
  // The source grows once, before the loop, so each import below tries to complete the photo.
  write_bytes(source, read_bytes(source) + " and more of the photo");
  for (const fs::path& blocked : {gallery_path(root_), catalog_file()}) {
    SCOPED_TRACE(blocked.filename().string());
    const std::string catalog_before = read_bytes(catalog_file());
    const std::string gallery_before = read_bytes(gallery_path(root_));
    // A directory at the file's temporary path makes writing that file fail. It is removed right
    // after the import, so the next case and the final import can write again.
    write_bytes(temporary_path(blocked) / "in-the-way", "x");
    const auto completed = import_files(data_root_, event_id_, {source}, false, 1);
    fs::remove_all(temporary_path(blocked));
    EXPECT_FALSE(completed.has_value());
    EXPECT_EQ(read_bytes(catalog_file()), catalog_before);
    EXPECT_EQ(read_bytes(gallery_path(root_)), gallery_before);
    EXPECT_EQ(read_bytes(root_ / "18" / "IMG_1.jpg"), "JPEG bytes of IMG_1.jpg");
  }
  // A looks file that cannot be read leaves the photo out of the import.
  const std::string gallery_text = read_bytes(gallery_path(root_));
  fs::remove(gallery_path(root_));
  // A directory at the looks file's path cannot be read as the file. The import then skips the
  // photo instead of failing, and the test puts the file back afterwards.
  fs::create_directory(gallery_path(root_));
  const std::string catalog_before = read_bytes(catalog_file());
  const auto unread = import_files(data_root_, event_id_, {source}, false, 1);
  fs::remove(gallery_path(root_));
  write_bytes(gallery_path(root_), gallery_text);
  ASSERT_TRUE(unread.has_value()) << unread.error();
  EXPECT_EQ(unread->skipped, 1u);
  EXPECT_EQ(read_bytes(catalog_file()), catalog_before);
  EXPECT_EQ(read_bytes(root_ / "18" / "IMG_1.jpg"), "JPEG bytes of IMG_1.jpg");

  // With both files usable again, the completion goes through: the look is taken back, the
  // subjects are cleared, and the copy gains the rest of the file.
  const auto completed = import_files(data_root_, event_id_, {source}, false, 1);
  ASSERT_TRUE(completed.has_value()) << completed.error();
  EXPECT_TRUE(gallery().numbers.empty());
  EXPECT_TRUE(find(catalog(), "filed")->subjects.empty());
  EXPECT_EQ(read_bytes(root_ / "18" / "IMG_1.jpg"), "JPEG bytes of IMG_1.jpg and more of the photo");
}

TEST_F(Learning, TheEngineReadsTheEventsCopyNotAReusedCardFile) {
  const Photo photo = add_photo("filed", "IMG_1.jpg");
  file_by_hand({"filed"}, "12");
  // Overwriting the source models a memory card reused for another picture, so the engine has to
  // be given the copy in folder 12.
  write_bytes(photo.source_path, "another picture");  // the card, reused
  const auto file = photo_file_for_engine(data_root_, event_id_, "filed");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(*file, root_ / "12" / "IMG_1.jpg");
}

// Undo takes back the looks the undone filing taught, and only those.
TEST_F(Learning, UndoTakesBackTheLooksTheUndoneFilingTaught) {
  add_photo("L0", "IMG_0.jpg");
  add_photo("L1", "IMG_1.jpg");
  add_analysed("L2", "IMG_2.jpg", {person(0)});
  add_analysed("L3", "IMG_3.jpg", {person(0)});
  add_photo("L4", "IMG_4.jpg");
  // L0 teaches person 5 into 7. L1 teaches person 0 into 5, which rematches L2 and L3, so the undo
  // takes back three photos and 5's look while 7's look stays.
  engine_reads({{"IMG_0.jpg", reply_with({person(5)})},
                {"IMG_1.jpg", reply_with({person(0)})},
                {"IMG_4.jpg", reply_with({person(3)})}});
  file_by_hand({"L0"}, "7");
  ASSERT_TRUE(learn({"L0"}, "7").has_value());
  const Gallery taught_before = gallery();

  file_by_hand({"L1"}, "5");
  const auto matched = learn({"L1"}, "5");
  ASSERT_TRUE(matched.has_value()) << matched.error();
  EXPECT_EQ(matched->rematched, 2u);
  const auto undone = undo_last_core(data_root_, event_id_);
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_EQ(undone->count, 3u);
  EXPECT_EQ(to_compact_json(gallery()), to_compact_json(taught_before));  // 7's look stays

  // With 5's look gone, L2 and L3 stay unsorted, and L4's person 3 matches nobody.
  file_by_hand({"L4"}, "6");
  const auto next = learn({"L4"}, "6");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->rematched, 0u);
  const Catalog c = catalog();
  for (const char* id : {"L1", "L2", "L3"}) EXPECT_EQ(find(c, id)->placement, "unsorted") << id;
  EXPECT_FALSE(gallery().numbers.contains("5"));
  // The undo list now is the last filing's: undoing it takes 6's look back.
  ASSERT_TRUE(undo_last_core(data_root_, event_id_).has_value());
  EXPECT_EQ(to_compact_json(gallery()), to_compact_json(taught_before));
}

// The new matching files an analysed photo whose copy in Unsorted cannot be
// deleted after the catalog write: the filing is made, and tells the reason
// beside its outcome; its undo still takes back the look it taught.
TEST_F(Learning, AFilingWhoseOldCopyStaysIsUndoneWithItsLook) {
  add_photo("L1", "IMG_1.jpg");
  add_analysed("L2", "IMG_2.jpg", {person(0)});
  engine_reads({{"IMG_1.jpg", reply_with({person(0)})}});
  const Gallery before = gallery();
  file_by_hand({"L1"}, "5");
  const fs::path stuck = root_ / "Unsorted" / "IMG_2.jpg";
  // Where the flag cannot be set, the copy could still be removed, so the test is skipped.
  if (!test_support::set_immutable(stuck, true)) GTEST_SKIP() << "files cannot be made immutable here";
  const auto matched = learn({"L1"}, "5");
  test_support::set_immutable(stuck, false);
  ASSERT_TRUE(matched.has_value()) << matched.error();
  EXPECT_EQ(matched->rematched, 1u);
  // The filing still counts, and the failed removal is reported as text beside the outcome.
  EXPECT_EQ(matched->not_removed,
            std::vector<std::string>{"Could not remove " + stuck.string() + " (Operation not permitted (os error 1))"});
  EXPECT_TRUE(gallery().numbers.contains("5"));

  const auto undone = undo_last_core(data_root_, event_id_);
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_EQ(to_compact_json(gallery()), to_compact_json(before));
}

TEST_F(Learning, EachPhotoLearnsFromItsOwnReplyWhateverElseTheWorkerWrites) {
  // A worker that does not echo ids writes a structured log line before the
  // first photo's reply: each photo still gets its own report.
  add_photo("a", "IMG_1.jpg");
  add_photo("b", "IMG_2.jpg");
  file_by_hand({"a", "b"}, "12");
  // echo_id false makes replies carry no request id. IMG_1's reply is preceded by a JSON log line,
  // which must not be taken as that photo's reply.
  fake_.set_scenario(R"({"ping":{"echo_id":false},"paths":{
      "IMG_1.jpg":{"echo_id":false,"before":["{\"level\":\"warn\",\"msg\":\"low light\"}"],"reply":)" +
                     reply_with({person(1)}) + R"(},
      "IMG_2.jpg":{"echo_id":false,"reply":)" + reply_with({person(2)}) + "}}}");
  const auto outcome = learn({"a", "b"}, "12");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const Catalog c = catalog();
  ASSERT_EQ(find(c, "a")->subjects.size(), 1u);
  EXPECT_EQ(find(c, "a")->subjects[0].embedding, person(1).embedding);
  ASSERT_EQ(find(c, "b")->subjects.size(), 1u);
  EXPECT_EQ(find(c, "b")->subjects[0].embedding, person(2).embedding);
}

TEST_F(Learning, NobodyFoundKeepsTheStoredReportAndTeachesNothing) {
  add_photo("filed", "IMG_1.jpg");
  file_by_hand({"filed"}, "12");
  Catalog c = catalog();
  // A report is stored first. An empty engine reply must leave it byte for byte the same, crops
  // included, and teach nothing.
  c.photos[0].subjects = {person(2)};
  c.photos[0].crops = {CropMeta{"12", 0.7f}};
  save(c);
  const std::string before = to_compact_json(*find(catalog(), "filed"));
  engine_reads({{"IMG_1.jpg", reply_with({})}});

  const auto outcome = learn({"filed"}, "12");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(to_compact_json(*find(catalog(), "filed")), before);
  EXPECT_TRUE(gallery().numbers.empty());
}

TEST_F(Learning, NoPhotosStillMatchesAgainAndWritesBothFiles) {
  add_analysed("same-look", "IMG_3.jpg", {person(0)});
  Gallery g;
  g.numbers["12"] = {Sample{person(0).embedding, std::nullopt}};
  save(g);
  // Inode numbers show whether each file was replaced. Both must change even though no photo is
  // read.
  const ino_t gallery_before = inode_of(gallery_path(root_));
  const ino_t catalog_before = inode_of(catalog_file());
  engine_reads({});

  const auto outcome = learn({}, "12");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->rematched, 1u);
  EXPECT_TRUE(requested_paths(requests()).empty());
  EXPECT_NE(inode_of(gallery_path(root_)), gallery_before);
  EXPECT_NE(inode_of(catalog_file()), catalog_before);
  // The stored look of 12 still rematches the analysed photo.
  EXPECT_EQ(find(catalog(), "same-look")->placement, "auto");
  EXPECT_FALSE(outcome->undone);
}

TEST_F(Learning, AFailureLearnsNothingAtAll) {
  add_photo("one", "IMG_1.jpg");
  Photo two = add_photo("two", "IMG_2.jpg");
  add_photo("three", "IMG_3.jpg");
  file_by_hand({"one", "two", "three"}, "12");
  two = *find(catalog(), "two");
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string folder;
    std::string error;
  };
  // Every case must leave the catalog unchanged and create neither the looks file nor a crops
  // folder for "one", even though the default reply for "one" is a clear read of 12.
  const std::vector<Case> cases = {
      {"a photo file gone everywhere", {"one", "two"}, "12", "Missing IMG_2.jpg"},
      {"an id the catalog lacks", {"one", "gone"}, "12", "Photo not found"},
      {"the engine fails", {"one", "three"}, "12", "cannot read"},
      {"not a number", {"one"}, "twelve", "Enter a competition number."},
  };
  fake_.set_scenario(R"({"default":{"reply":{"ok":true,"subjects":[{"embedding":[1,0],"number":"12","numberConfidence":0.9}]}},
                         "paths":{"IMG_3.jpg":{"reply":{"ok":false,"error":"cannot read"}}}})");
  // Removing the source and every copy of "two" leaves its file gone everywhere, which gives the
  // first case its error.
  fs::remove(two.source_path);
  for (const auto& [folder, name] : two.copies) fs::remove(root_ / folder / name);
  const std::string catalog_before = read_bytes(catalog_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = learn(c.ids, c.folder);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(read_bytes(catalog_file()), catalog_before);
    EXPECT_FALSE(fs::exists(gallery_path(root_)));
    EXPECT_FALSE(fs::exists(*crops_folder(root_, "one")));
  }
}

TEST_F(Learning, OnlyPhotosStillFiledByHandIntoTheNumberTeachIt) {
  add_photo("still-filed", "IMG_1.jpg");
  add_photo("undone", "IMG_2.jpg");
  add_photo("deleted", "IMG_3.jpg");
  add_photo("rejected", "IMG_4.jpg");
  file_by_hand({"still-filed", "undone", "deleted", "rejected"}, "12");
  // Between the analysis and the teaching: an undo, a deletion and a
  // rejection (each leaves folder 12).
  file_by_hand({"undone"}, "Unsorted");
  ASSERT_TRUE(delete_photos_core(data_root_, event_id_, {"deleted"}).has_value());
  file_by_hand({"rejected"}, "Rejected");
  const std::string undone_before = to_compact_json(*find(catalog(), "undone"));
  const std::string rejected_before = to_compact_json(*find(catalog(), "rejected"));

  // Every report carries a crop, so a crops folder showing up for a photo would prove that photo
  // taught something.
  auto crop = [](Subject s) {
    s.number_crop = base64_encode(std::string("crop"));
    return s;
  };
  const auto outcome = teach_looks(data_root_, event_id_, "12",
                                   {{"still-filed", {crop(person(1, "12", 0.9f))}},
                                    {"undone", {crop(person(2, "12", 0.9f))}},
                                    {"deleted", {crop(person(3, "12", 0.9f))}},
                                    {"rejected", {crop(person(4, "12", 0.9f))}}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const Gallery g = gallery();
  ASSERT_EQ(g.numbers.size(), 1u);
  ASSERT_EQ(g.numbers.at("12").size(), 1u);
  EXPECT_EQ(g.numbers.at("12")[0].embedding, person(1).embedding);
  const Catalog c = catalog();
  EXPECT_EQ(find(c, "still-filed")->subjects.size(), 1u);
  EXPECT_EQ(to_compact_json(*find(c, "undone")), undone_before);
  EXPECT_EQ(to_compact_json(*find(c, "rejected")), rejected_before);
  EXPECT_TRUE(fs::exists(*crops_folder(root_, "still-filed")));
  for (const char* id : {"undone", "deleted", "rejected"}) EXPECT_FALSE(fs::exists(*crops_folder(root_, id))) << id;
  EXPECT_FALSE(outcome->undone) << "one photo still taught the number";

  // A filing none of whose photos is still there learned nothing, whether
  // the engine found somebody in them or not.
  for (const auto& subjects : {std::vector<Subject>{person(2, "12", 0.9f)}, std::vector<Subject>{}}) {
    const auto undone = teach_looks(data_root_, event_id_, "12", {{"undone", subjects}, {"deleted", subjects}});
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_TRUE(undone->undone);
  }
}

// The engine goes to its users in the order they asked for it: a filing's
// look learning that asks while the sort analyses a photo is served next,
// even when that analysis fails and the sort asks again at once.
TEST_F(Learning, WaitsForAtMostTheSortPhotoBeingAnalysed) {
  constexpr int kSorted = 4;
  std::string paths;
  std::vector<std::string> filed;
  // Builds interleaved entries. Each SORT_k blocks on latch-k and then fails. Each FILED_k below
  // kSorted replies with person k numbered 12. The break leaves four sort photos and three filed
  // ones.
  for (int k = 1; k <= kSorted; ++k) {
    const std::string n = std::to_string(k);
    add_photo("s" + n, "SORT_" + n + ".jpg", "2026:05:01 10:00:0" + n);
    paths += json_quote("SORT_" + n + ".jpg") + R"(:{"touch":)" + json_quote(fake_.path("reading-" + n).string()) +
             R"(,"wait_for":)" + json_quote(fake_.path("latch-" + n).string()) +
             R"(,"reply":{"ok":false,"error":"unreadable"}},)";
    if (k == kSorted) break;
    add_photo("f" + n, "FILED_" + n + ".jpg");
    filed.push_back("f" + n);
    paths += json_quote("FILED_" + n + ".jpg") + R"(:{"reply":)" +
             reply_with({person(static_cast<std::size_t>(k), "12", 0.9f)}) + "},";
  }
  // Drops the comma after the last entry.
  paths.pop_back();
  file_by_hand(filed, "12");
  fake_.set_scenario(R"({"request_log":)" + json_quote(requests().string()) + R"(,"paths":{)" + paths + "}}");

  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
  std::vector<std::thread> learners;
  std::vector<std::expected<LookLearningOutcome, std::string>> learned(filed.size(),
                                                                        std::unexpected(std::string("not run")));
  for (std::size_t k = 0; k < filed.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    // The sort holds the engine for photo k + 1; the learning asks for it.
    ASSERT_TRUE(wait_for_file(fake_.path("reading-" + n)));
    learners.emplace_back([&, k] { learned[k] = learn({filed[k]}, "12"); });
    // A queue of two means the sort holds the engine on SORT_k and the learner is waiting for it;
    // only then is the sort's request released.
    ASSERT_TRUE(wait_for_engine_queue(2));
    // Releasing the latch makes the sort's analysis fail, and the sort asks again at once. FILED_k
    // must still be read before SORT_k+1.
    write_bytes(fake_.path("latch-" + n), "");
  }
  // SORT_4 has no learner behind it and is released last.
  write_bytes(fake_.path("latch-" + std::to_string(kSorted)), "");
  for (auto& learner : learners) learner.join();
  join();
  for (const auto& outcome : learned) EXPECT_TRUE(outcome.has_value()) << outcome.error();

  std::vector<std::string> order;
  for (const auto& path : requested_paths(requests())) order.push_back(fs::path(path).filename().string());
  EXPECT_EQ(order, (std::vector<std::string>{"SORT_1.jpg", "FILED_1.jpg", "SORT_2.jpg", "FILED_2.jpg", "SORT_3.jpg",
                                             "FILED_3.jpg", "SORT_4.jpg"}));
}

TEST_F(Learning, FailedCatalogWriteTakesEverythingBack) {
  add_photo("filed", "IMG_1.jpg");
  add_analysed("same-look", "IMG_3.jpg", {person(0)});
  file_by_hand({"filed"}, "12");
  // An old crop and its record already exist, so a failed teaching must keep both instead of
  // leaving the new crop behind.
  write_bytes(*crops_folder(root_, "filed") / "0.jpg", "old crop");
  Catalog c = catalog();
  c.photos[0].crops = {CropMeta{"12", 0.5f}};
  save(c);
  const auto files_before = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) out[fs::relative(entry.path(), root_).string()] = read_bytes(entry.path());
    }
    return out;
  };
  const auto before = files_before();
  // The directory in the way makes the catalog write fail, as in the completion test.
  write_bytes(temporary_path(catalog_file()) / "in-the-way", "x");

  Subject read = person(0, "12", 0.9f);
  read.number_crop = base64_encode(std::string("new crop"));
  const auto outcome = teach_looks(data_root_, event_id_, "12", {{"filed", {read}}});
  ASSERT_FALSE(outcome.has_value());
  fs::remove_all(temporary_path(catalog_file()));
  // Every file under the event root, the crop included, is byte for byte as before, and no looks
  // file was made.
  EXPECT_EQ(files_before(), before);
  EXPECT_FALSE(fs::exists(gallery_path(root_)));
}

// Photos that an import or the watch completed are learned again from their
// files: each one still filed by hand is read once and teaches every number
// it is filed into; one returned to "Unsorted" or deleted since is not read
// and teaches nothing.
TEST_F(Learning, APhotoLearnedAgainTeachesEveryNumberItIsFiledIntoByHand) {
  add_photo("filed", "IMG_1.jpg");
  add_photo("split", "IMG_2.jpg");
  add_photo("returned", "IMG_3.jpg");
  add_photo("deleted", "IMG_4.jpg");
  file_by_hand({"filed"}, "12");
  ASSERT_TRUE(file_split_core(data_root_, event_id_, "split", {"12", "15"}).has_value());
  // "returned" goes into 14 and then back to Unsorted, and "deleted" goes into 14 and is then
  // deleted, so neither is still filed by hand.
  file_by_hand({"returned", "deleted"}, "14");
  file_by_hand({"returned"}, "Unsorted");
  ASSERT_TRUE(delete_photos_core(data_root_, event_id_, {"deleted"}).has_value());
  // The reply for the split photo has no number, yet that photo teaches both 12 and 15, the
  // numbers it is filed into.
  engine_reads({{"IMG_1.jpg", reply_with({person(1, "12", 0.9f)})},
                {"IMG_2.jpg", reply_with({person(2)})},
                {"IMG_3.jpg", reply_with({person(3, "14", 0.9f)})},
                {"IMG_4.jpg", reply_with({person(4, "14", 0.9f)})}});

  const auto learned = relearn_completed(state_, data_root_, event_id_, {"filed", "split", "returned", "deleted"},
                                         fake_.settings(30000ms));
  ASSERT_TRUE(learned.has_value()) << learned.error();

  std::map<std::string, std::vector<std::vector<float>>> looks;
  for (const auto& [number, samples] : gallery().numbers) {
    for (const Sample& sample : samples) looks[number].push_back(sample.embedding);
  }
  EXPECT_EQ(looks, (std::map<std::string, std::vector<std::vector<float>>>{
                       {"12", {person(1).embedding, person(2).embedding}},
                       {"15", {person(2).embedding}},
                   }));
  std::vector<std::string> read;
  for (const std::string& path : requested_paths(requests())) read.push_back(fs::path(path).filename().string());
  // Only the two photos still filed by hand are read, each one once.
  EXPECT_EQ(read, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
  const Catalog c = catalog();
  for (const char* id : {"filed", "split"}) {
    ASSERT_NE(find(c, id), nullptr) << id;
    EXPECT_EQ(find(c, id)->subjects.size(), 1u) << id;
    EXPECT_EQ(find(c, id)->placement, "manual") << id;
  }
  EXPECT_TRUE(find(c, "returned")->subjects.empty());
}

}  // namespace
}  // namespace corvanta::sort_test
