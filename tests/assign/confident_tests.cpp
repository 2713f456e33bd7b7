/*
 * Exercises bulk filing of confident suggestions and the by-hand split of one photo into several
 * numbers. Each test builds a catalog with add, saves it and calls file_confident_core or
 * file_split_core. It then reloads through catalog() and gallery() and checks the counts returned,
 * each photo's copies and placement, files on disk, learned looks, the sharing queue and the undo
 * list. Failure tests take a snapshot of every file first and require it unchanged afterwards,
 * with nothing queued.
 */
#include "assign/confident.hpp"

#include <gtest/gtest.h>

#include "event_fixture.hpp"
#include "library/manual_filing.hpp"
#include "library/sharing_queue.hpp"
#include "looks_fixture.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing_event::read_bytes;
using testing_event::write_bytes;
using testing_looks::look;
using testing_looks::person;
using Numbers = std::vector<std::string>;

// Adds helpers to build photos with suggestions, turn sharing on and count queued records.
class ConfidentTest : public testing_event::EventTest {
 protected:
    // Appends a copy of a new photo named id plus ".JPG" and returns a reference into c.photos.
    // The next push_back may reallocate the vector, so callers finish adjusting one photo before
    // adding the next.
    Photo& add(Catalog& c, const std::string& id, std::vector<Suggestion> suggestions,
               std::string hold_reason = "Looks like it.") {
        Photo p = make_photo(id, id + ".JPG");
        p.suggestions = std::move(suggestions);
        p.hold_reason = std::move(hold_reason);
        c.photos.push_back(p);
        return c.photos.back();
    }

    // After this file exists, the tests expect each filed photo to leave one record in the sharing
    // queue.
    void share_on() { write_bytes(data_root_ / "recognition.json", "{\n  \"share\": true\n}"); }

    // Reads the queue while holding the library lock; the guard lives until the size has been
    // taken.
    std::size_t queued() {
        const auto guard = lock_library(data_root_);
        return read_telemetry_queue(guard, data_root_).size();
    }
};

TEST_F(ConfidentTest, FilesStrongTopSuggestionsThatPassTheStartList) {
    Catalog c = catalog();
    add(c, "exact", {{"12", 0.82f}, {"7", 0.81f}});
    add(c, "below", {{"12", 0.8199f}});
    add(c, "off-list", {{"99", 0.95f}});
    add(c, "names-list", {{"17", 0.95f}}, "Looks like 17, which is not on the start list.");
    add(c, "no-suggestions", {}, "No number found.");
    Photo& manual = add(c, "manual", {{"12", 0.95f}});
    manual.placement = "manual";
    add(c, "new-folder", {{"17", 0.9f}});
    // The start list holds 12 and 17, so the 99 of "off-list" is refused even at 0.95.
    c.roster = {"12", "17"};
    save(c);

    // Two photos are expected to be filed: "exact" into 12 and "new-folder" into 17.
    auto counts = file_confident_core(data_root_, event_id_);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->filed, 2u);
    EXPECT_EQ(counts->rematched, 0u);
    EXPECT_TRUE(counts->similar.empty());

    c = catalog();
    for (const char* id : {"exact", "new-folder"}) {
        const Photo* p = find(c, id);
        // Filed photos come back marked "manual", with their suggestions and hold reason cleared
        // and their Unsorted copy removed.
        EXPECT_EQ(p->placement, "manual") << id;
        EXPECT_FALSE(p->copies.contains("Unsorted")) << id;
        EXPECT_TRUE(p->suggestions.empty()) << id;
        EXPECT_EQ(p->hold_reason, "") << id;
        EXPECT_FALSE(fs::exists(root_ / "Unsorted" / (std::string(id) + ".JPG"))) << id;
    }
    EXPECT_TRUE(fs::exists(root_ / "12" / "exact.JPG"));
    EXPECT_TRUE(fs::exists(root_ / "17" / "new-folder.JPG"));
    // Filing into 17 adds that folder to the catalog exactly once.
    EXPECT_EQ(std::count(c.folders.begin(), c.folders.end(), "17"), 1);
    for (const char* id : {"below", "off-list", "names-list", "no-suggestions", "manual"}) {
        EXPECT_TRUE(find(c, id)->copies.contains("Unsorted")) << id;
        EXPECT_FALSE(find(c, id)->copies.contains("12")) << id;
    }
    // The undo list follows catalog order, while recent puts the last number filed first: 17 from
    // "new-folder" ahead of 12 from "exact".
    EXPECT_EQ(c.undo_ids, (Numbers{"exact", "new-folder"}));
    EXPECT_EQ(c.recent, (Numbers{"17", "12"}));
}

// Filing "sure" teaches 12 the look of its person. The second pass then files "waiting", which has
// the same person and no suggestion, marks it "auto" and adds it to the same undo list.
TEST_F(ConfidentTest, TeachesLooksAndRematches) {
    Catalog c = catalog();
    Photo& sure = add(c, "sure", {{"12", 0.9f}});
    sure.subjects = {person(0)};
    // Waits with a weak look at 12 until the looks of "sure" are learned.
    Photo& waiting = add(c, "waiting", {});
    waiting.subjects = {person(0)};
    save(c);

    auto counts = file_confident_core(data_root_, event_id_);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->filed, 1u);
    EXPECT_EQ(counts->rematched, 1u);
    c = catalog();
    EXPECT_EQ(find(c, "waiting")->placement, "auto");
    EXPECT_TRUE(find(c, "waiting")->copies.contains("12"));
    EXPECT_EQ(c.undo_ids, (Numbers{"sure", "waiting"}));
    EXPECT_EQ(gallery().numbers["12"].size(), 1u);
}

// Nothing clears 0.5, but the earlier undo list is still replaced with an empty one.
TEST_F(ConfidentTest, NothingToFileStillReplacesTheUndoList) {
    Catalog c = catalog();
    add(c, "weak", {{"12", 0.5f}});
    c.undo_ids = {"earlier"};
    save(c);
    auto counts = file_confident_core(data_root_, event_id_);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->filed, 0u);
    EXPECT_EQ(counts->rematched, 0u);
    EXPECT_TRUE(catalog().undo_ids.empty());
}

// Only the two photos at 0.9 are filed, so the 0.1 photo adds nothing to the queue.
TEST_F(ConfidentTest, SharingQueuesOneRecordPerFiledPhoto) {
    Catalog c = catalog();
    add(c, "one", {{"12", 0.9f}});
    add(c, "two", {{"7", 0.9f}});
    add(c, "weak", {{"7", 0.1f}});
    save(c);
    share_on();
    ASSERT_TRUE(file_confident_core(data_root_, event_id_).has_value());
    EXPECT_EQ(queued(), 2u);
}

// The second of three photos has no files. The run must fail with the missing file's name and
// leave the copy of "first", the seeded looks for 5 and the queue untouched.
TEST_F(ConfidentTest, FailurePartWayLeavesEverythingAsItWas) {
    Catalog c = catalog();
    add(c, "first", {{"12", 0.9f}});
    add(c, "gone", {{"12", 0.9f}});
    add(c, "third", {{"12", 0.9f}});
    save(c);
    // Removes the source and every copy of "gone", so filing it cannot find a file.
    lose_files(c.photos[1]);
    Gallery g;
    g.numbers["5"] = {look(0.5f, 3, 4)};
    save(g);
    share_on();
    const auto before = snapshot();

    auto counts = file_confident_core(data_root_, event_id_);
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error(), "Missing gone.JPG");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(queued(), 0u);

    // A failed catalog write takes back the looks file and the copies too.
    fs::remove(root_ / "Unsorted" / "third.JPG");
    c = catalog();
    // Only "first" is kept, so the failure in this second run comes from the catalog write and not
    // from a missing file.
    c.photos.erase(c.photos.begin() + 1, c.photos.end());
    // A subject read as 12 at 0.9 makes the filing teach looks, so the looks file is written
    // before the catalog.
    c.photos[0].subjects = {person(0, "12", 0.9f)};
    save(c);
    const auto before_write = snapshot();
    // Unblocked straight after the call so that the catalog reads that follow still work.
    block_catalog_write();
    counts = file_confident_core(data_root_, event_id_);
    unblock_catalog_write();
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(snapshot(), before_write);
    EXPECT_EQ(queued(), 0u);
}

// Wraps file_split_core; an empty event argument means the fixture's own event.
class SplitTest : public ConfidentTest {
 protected:
    std::expected<FilingCounts, std::string> split(const Numbers& numbers, const std::string& id = "p",
                                                   const std::string& event = "") {
        return file_split_core(data_root_, event.empty() ? event_id_ : event, id, numbers);
    }

    // Saves "p", showing 12 and 7, and "twin", which looks like the 7 of "p"
    // and shows no number; returns the twin.
    Photo twin_of_seven() {
        Catalog c = catalog();
        Photo& p = add(c, "p", {});
        p.subjects = {person(0, "12", 0.9f), person(1, "7", 0.9f)};
        Photo& twin = add(c, "twin", {});
        twin.subjects = {person(1)};
        save(c);
        // Returns a copy, which stays valid after the local catalog is gone.
        return twin;
    }
};

// The number check runs first: with "no-such-event" and too few numbers the message is still about
// numbers. "0" does not count as a number. Event and photo lookups follow, and every refusal
// leaves all files as they were.
TEST_F(SplitTest, RefusedRequests) {
    Catalog c = catalog();
    add(c, "p", {});
    save(c);
    struct Case {
        Numbers numbers;
        std::string photo;
        std::string event;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"12", "0"}, "p", "", "Choose at least two competition numbers."},
        {{"12"}, "p", "no-such-event", "Choose at least two competition numbers."},
        {{}, "p", "", "Choose at least two competition numbers."},
        {{"12", "7"}, "p", "no-such-event", "Event not found"},
        {{"12", "7"}, "nobody", "", "Photo not found"},
    };
    const auto before = snapshot();
    for (const auto& k : cases) {
        auto r = split(k.numbers, k.photo, k.event);
        ASSERT_FALSE(r.has_value()) << k.error;
        EXPECT_EQ(r.error(), k.error);
    }
    EXPECT_EQ(snapshot(), before);
}

// "abc" is dropped, and the photo gets copies in 12 and 7 while keeping its Rejected copy. The
// split counts as one filed photo. Similar lists the Unsorted photos suggesting either number,
// including 0.79, but not the one placed by hand.
TEST_F(SplitTest, FilesIntoEveryNumberByHand) {
    Catalog c = catalog();
    Photo& p = add(c, "p", {{"12", 0.7f}}, "Looks like 12.");
    write_bytes(root_ / "Rejected" / "p.JPG", "rejected copy");
    p.copies["Rejected"] = "p.JPG";
    p.subjects = {person(0, "12", 0.9f), person(1, "7", 0.3f)};
    add(c, "like-7", {{"7", 0.8f}});
    add(c, "like-12", {{"12", 0.8f}});
    add(c, "like-12-too", {{"12", 0.79f}, {"7", 0.78f}});
    Photo& manual = add(c, "manual-12", {{"12", 0.8f}});
    manual.placement = "manual";
    save(c);

    auto counts = split({"12", "abc", "7"});
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->filed, 1u);
    EXPECT_EQ(counts->rematched, 0u);
    EXPECT_EQ(counts->similar, (Numbers{"like-12", "like-12-too", "like-7"}));

    c = catalog();
    const Photo* after = find(c, "p");
    EXPECT_EQ(after->placement, "manual");
    EXPECT_EQ(after->copies.size(), 3u);
    EXPECT_TRUE(after->copies.contains("12"));
    EXPECT_TRUE(after->copies.contains("7"));
    EXPECT_TRUE(after->copies.contains("Rejected"));
    EXPECT_TRUE(after->suggestions.empty());
    EXPECT_EQ(after->hold_reason, "");
    EXPECT_FALSE(fs::exists(root_ / "Unsorted" / "p.JPG"));
    EXPECT_TRUE(fs::exists(root_ / "7" / after->copies.at("7")));
    // The last number named in the split comes first in recent.
    EXPECT_EQ(c.recent, (Numbers{"7", "12"}));
    EXPECT_EQ(c.undo_ids, Numbers{"p"});
    // 12 learns the clear reader; 7, with no clear reader, the larger person.
    const Gallery g = gallery();
    EXPECT_EQ(g.numbers.at("12").size(), 1u);
    EXPECT_EQ(g.numbers.at("7").size(), 1u);
}

// "012" reads as 12, so the two entries pass the two-number check yet give one copy, one folder
// entry and one recent entry.
TEST_F(SplitTest, SameNumberTwiceFilesOnce) {
    Catalog c = catalog();
    add(c, "p", {});
    save(c);
    auto counts = split({"12", "012"});
    ASSERT_TRUE(counts.has_value()) << counts.error();
    c = catalog();
    EXPECT_EQ(find(c, "p")->copies.size(), 1u);
    EXPECT_TRUE(find(c, "p")->copies.contains("12"));
    EXPECT_EQ(c.recent.front(), "12");
    EXPECT_EQ(std::count(c.folders.begin(), c.folders.end(), "12"), 1);
}

TEST_F(SplitTest, RematchAndUndo) {
    Catalog c = catalog();
    Photo& p = add(c, "p", {});
    p.subjects = {person(0)};
    Photo& twin = add(c, "twin", {});
    twin.subjects = {person(0)};
    save(c);
    share_on();
    auto counts = split({"12", "7"});
    ASSERT_TRUE(counts.has_value()) << counts.error();
    // The only person of the split photo teaches both numbers the same look,
    // so its twin is a close call between them and stays.
    EXPECT_EQ(counts->rematched, 0u);
    EXPECT_EQ(find(catalog(), "twin")->hold_reason, "Close call between 12 and 7.");
    // One record is queued for the split photo, not one per number.
    EXPECT_EQ(queued(), 1u);

    // Undo takes the single photo back to Unsorted.
    auto undone = undo_last_core(data_root_, event_id_);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_EQ(undone->count, 1u);
    c = catalog();
    EXPECT_TRUE(find(c, "p")->copies.contains("Unsorted"));
    EXPECT_FALSE(find(c, "p")->copies.contains("12"));
    // The looks the split taught leave with it.
    EXPECT_TRUE(gallery().numbers.empty());
}

// Person 1 of "p" is read as 7, so the split teaches 7 that look and its twin is filed there. The
// twin joins the undo list, and undo restores both photos.
TEST_F(SplitTest, RematchedPhotosAreUndoneWithTheSplit) {
    twin_of_seven();
    auto counts = split({"12", "7"});
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->rematched, 1u);
    Catalog c = catalog();
    EXPECT_EQ(c.undo_ids, (Numbers{"p", "twin"}));
    EXPECT_TRUE(find(c, "twin")->copies.contains("7"));
    auto undone = undo_last_core(data_root_, event_id_);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_EQ(undone->count, 2u);
    c = catalog();
    EXPECT_TRUE(find(c, "twin")->copies.contains("Unsorted"));
    EXPECT_FALSE(find(c, "twin")->copies.contains("7"));
}

// The twin has lost its files, so the rematch fails and the split must leave no copies, no looks
// file and no queued record.
TEST_F(SplitTest, FailedRematchLeavesEverythingAsItWas) {
    lose_files(twin_of_seven());
    share_on();
    const auto before = snapshot();
    auto counts = split({"12", "7"});
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error(), "Missing twin.JPG");
    EXPECT_EQ(snapshot(), before);  // no copies in 12 or 7, looks file not there
    EXPECT_FALSE(fs::exists(gallery_file()));
    EXPECT_EQ(queued(), 0u);
}

}  // namespace
}  // namespace corvanta
