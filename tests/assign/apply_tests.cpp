/*
 * Tests two operations: apply_recognition, which takes one photo's recognition report, and
 * set_start_list, which sets the event's numbers and re-matches the photos waiting in Unsorted.
 * apply_recognition stores the report's subjects and crops, learns looks from clear reads and then
 * either files the photo into its number folders or leaves it in Unsorted with suggestions and a
 * hold reason. Each test builds a catalog through the EventTest helpers, runs one call, then
 * checks the catalog, the files under the event root and the looks file. The failure tests take a
 * snapshot of the disk before the call and compare it afterwards, so a failed filing or catalog
 * write must leave nothing behind.
 */
#include "assign/apply.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "assign/rules.hpp"
#include "event_fixture.hpp"
#include "library/filing.hpp"
#include "library/upkeep.hpp"
#include "looks_fixture.hpp"
#include "platform/base64.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing_event::read_bytes;
using testing_event::write_bytes;
using testing_looks::look;
using testing_looks::person;
using Numbers = std::vector<std::string>;

// Adds helpers for a single photo "p1" on top of the event fixture's catalog, save, gallery and
// snapshot.
class ApplyTest : public testing_event::EventTest {
 protected:
    // Catalog with one unsorted photo "p1" (IMG_1.JPG) and the given roster.
    void one_photo(Numbers roster = {}) {
        // make_photo gives the photo a copy in Unsorted. An empty roster lets any number be filed.
        Catalog c = catalog();
        c.photos.push_back(make_photo("p1", "IMG_1.JPG"));
        c.roster = std::move(roster);
        save(c);
    }

    // A missing photo records a failure and returns an empty Photo, so later checks fail instead
    // of crashing.
    Photo photo(const std::string& id = "p1") {
        const Catalog c = catalog();
        const Photo* p = find(c, id);
        EXPECT_NE(p, nullptr) << id;
        return p ? *p : Photo{};
    }

    // Whether the photo was filed.
    std::expected<bool, std::string> apply(std::vector<Subject> subjects, const std::string& id = "p1") {
        // Passes an error on as its text. Every call also expects no copy to be left unremoved.
        auto applied = apply_recognition(data_root_, event_id_, id, std::move(subjects));
        if (!applied) return std::unexpected(std::move(applied.error()));
        EXPECT_TRUE(applied->not_removed.empty());
        return applied->filed;
    }
};

TEST_F(ApplyTest, ClearReadIsFiledAtOnce) {
    one_photo();
    // 0.91 counts as a clear read and the roster is empty, so the photo goes straight to 42.
    // Folder 42 is added once and the looks file learns one look for it.
    auto filed = apply({person(0, "42", 0.91f)});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    EXPECT_TRUE(*filed);
    const Photo p = photo();
    EXPECT_EQ(p.placement, "auto");
    EXPECT_TRUE(p.suggestions.empty());
    EXPECT_EQ(p.hold_reason, "");
    ASSERT_TRUE(p.copies.contains("42"));
    EXPECT_FALSE(p.copies.contains("Unsorted"));
    EXPECT_EQ(read_bytes(root_ / "42" / p.copies.at("42")), "JPEG bytes of IMG_1.JPG");
    EXPECT_FALSE(fs::exists(root_ / "Unsorted" / "IMG_1.JPG"));
    const Catalog c = catalog();
    EXPECT_EQ(std::count(c.folders.begin(), c.folders.end(), "42"), 1);
    EXPECT_EQ(gallery().numbers["42"].size(), 1u);
}

TEST_F(ApplyTest, ClearReadOffTheStartListWaitsButTeaches) {
    one_photo({"12", "17", "23"});
    // 42 is not on the roster 12, 17, 23. The photo waits with 42 as a suggestion, yet the look is
    // still learned.
    auto filed = apply({person(0, "42", 0.91f)});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    EXPECT_FALSE(*filed);
    const Photo p = photo();
    EXPECT_EQ(p.placement, "unsorted");
    ASSERT_EQ(p.suggestions.size(), 1u);
    EXPECT_EQ(p.suggestions[0].number, "42");
    EXPECT_EQ(p.hold_reason, "Read 42, which is not on the start list.");
    EXPECT_TRUE(p.copies.contains("Unsorted"));
    EXPECT_EQ(gallery().numbers["42"].size(), 1u);
}

TEST_F(ApplyTest, LooksLearnedFromThisReportAlreadyCount) {
    // The roster holds only 7, so 42 cannot be filed and is offered as a suggestion.
    one_photo({"7"});
    // The second person looks exactly like the first, whose clear read of 42
    // is learned before the photo is assigned: 42 is then offered at 1.0.
    auto filed = apply({person(0, "42", 0.9f), person(0)});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    const Photo p = photo();
    ASSERT_EQ(p.suggestions.size(), 1u);
    EXPECT_EQ(p.suggestions[0].number, "42");
    EXPECT_EQ(p.suggestions[0].score, 1.0f);
}

TEST_F(ApplyTest, NoClearReadLeavesTheLooksFileAlone) {
    one_photo();
    // At 0.5 the read is not clear, so no look is learned and the looks file is never written.
    auto filed = apply({person(0, "42", 0.5f), person(1)});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    EXPECT_FALSE(*filed);
    EXPECT_EQ(photo().hold_reason, "Read 42, but not clearly enough to file.");
    EXPECT_FALSE(fs::exists(gallery_file()));
}

TEST_F(ApplyTest, TwoConfidentNumbersFileIntoBoth) {
    one_photo();
    // The folders come out in numeric order, 7 before 12, although 12 was read first.
    auto filed = apply({person(0, "12", 0.9f), person(1, "7", 0.9f)});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    EXPECT_TRUE(*filed);
    const Catalog c = catalog();
    EXPECT_EQ(c.folders, (Numbers{"Unsorted", "7", "12"}));
    const Photo p = photo();
    EXPECT_TRUE(p.copies.contains("7"));
    EXPECT_TRUE(p.copies.contains("12"));
    EXPECT_TRUE(fs::exists(root_ / "7" / p.copies.at("7")));
    EXPECT_TRUE(fs::exists(root_ / "12" / p.copies.at("12")));
}

// A photo placed by hand and an unknown id both return false with no error, and neither writes
// anything.
TEST_F(ApplyTest, PhotoFiledMeanwhileIsLeftAlone) {
    Catalog c = catalog();
    Photo manual = make_photo("p1", "IMG_1.JPG");
    manual.placement = "manual";
    manual.hold_reason = "kept";
    c.photos.push_back(manual);
    save(c);
    const auto before = snapshot();
    for (const char* id : {"p1", "nobody"}) {
        auto filed = apply({person(0, "42", 0.91f)}, id);
        ASSERT_TRUE(filed.has_value()) << filed.error();
        EXPECT_FALSE(*filed);
    }
    EXPECT_EQ(photo().hold_reason, "kept");
    EXPECT_TRUE(photo().subjects.empty());
    // The looks file is written only when a look was learned.
    EXPECT_FALSE(fs::exists(gallery_file()));
    EXPECT_EQ(snapshot(), before);
}

// The roster holds only 1, so the photo stays unsorted. The crop is still written as 0.jpg in the
// photo's crops folder, and the stored subject drops its crop text.
TEST_F(ApplyTest, CropsAreSavedAndSubjectsKeepNoCropText) {
    one_photo({"1"});
    Subject s = person(0, "42", 0.91f);
    s.number_crop = base64_encode(std::string("crop bytes"));
    auto filed = apply({s});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    const Photo p = photo();
    ASSERT_EQ(p.crops.size(), 1u);
    EXPECT_EQ(p.crops[0].number, "42");
    ASSERT_EQ(p.subjects.size(), 1u);
    EXPECT_FALSE(p.subjects[0].number_crop.has_value());
    EXPECT_EQ(read_bytes(*crops_folder(root_, "p1") / "0.jpg"), "crop bytes");
}

// An empty report removes the earlier subjects, suggestions, crops and crops folder.
TEST_F(ApplyTest, EmptyReportClearsTheEarlierOne) {
    one_photo({"1"});
    Subject s = person(0, "42", 0.91f);
    s.number_crop = base64_encode(std::string("crop bytes"));
    ASSERT_TRUE(apply({s}).has_value());
    ASSERT_FALSE(photo().crops.empty());
    auto filed = apply({});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    EXPECT_FALSE(*filed);
    const Photo p = photo();
    EXPECT_TRUE(p.subjects.empty());
    EXPECT_TRUE(p.suggestions.empty());
    EXPECT_TRUE(p.crops.empty());
    EXPECT_EQ(p.hold_reason, "No number found.");
    EXPECT_FALSE(fs::exists(*crops_folder(root_, "p1")));
}

// The first report teaches 42 and writes the looks file. With the roster cleared, 42 may now be
// filed, but the photo's files are gone, so the second report fails. The looks it would have
// taught are not kept.
TEST_F(ApplyTest, FailedFilingChangesNothingOnDisk) {
    one_photo({"1"});
    Subject old = person(0, "42", 0.91f);
    old.number_crop = base64_encode(std::string("old crop"));
    ASSERT_TRUE(apply({old}).has_value());  // stays unsorted: 42 is off the start list
    Catalog c = catalog();
    c.roster.clear();
    save(c);
    lose_files(c.photos[0]);
    const auto before = snapshot();
    const std::string looks_before = read_bytes(gallery_file());

    Subject now = person(1, "42", 0.95f);
    now.number_crop = base64_encode(std::string("new crop"));
    auto filed = apply({now});
    ASSERT_FALSE(filed.has_value());
    EXPECT_EQ(filed.error(), "Missing IMG_1.JPG");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(read_bytes(gallery_file()), looks_before);
}

// With the catalog write blocked, the copy into 42, the crops and the looks file are all taken
// back.
TEST_F(ApplyTest, FailedCatalogWriteTakesEverythingBack) {
    one_photo();
    Subject s = person(0, "42", 0.91f);
    s.number_crop = base64_encode(std::string("crop"));
    const auto before = snapshot();
    block_catalog_write();
    auto filed = apply({s});
    unblock_catalog_write();
    ASSERT_FALSE(filed.has_value());
    EXPECT_EQ(snapshot(), before);  // no copy in 42, the Unsorted copy kept, no crops
    EXPECT_FALSE(fs::exists(gallery_file()));
    EXPECT_FALSE(fs::exists(root_ / "42" / "IMG_1.JPG"));
}

// Numbers are kept in numeric order without duplicates or leading zeros. Tokens are dropped one by
// one: 0, five digits, a sign, or a ';' inside a token ("0042;13" is one token) each drop that
// token. The multi-byte separators in the long case split numbers as white space does.
TEST(ParseStartList, Table) {
    struct Case {
        std::string text;
        Numbers expected;
    };
    const std::vector<Case> cases = {
        {"12, 7 7", {"7", "12"}},
        {"0042;13", {}},
        {"3,,5", {"3", "5"}},
        {"0", {}},
        {"12345", {}},
        {"", {}},
        {" \t\n ", {}},
        {"17, 12 12\t0005", {"5", "12", "17"}},
        {"100,20,3", {"3", "20", "100"}},
        {"8\xC2\xA0" "9\xE3\x80\x80" "10\xE2\x80\xA8" "11\xC2\x85" "12\xE1\x9A\x80" "13\xE2\x80\x8A" "14",
         {"8", "9", "10", "11", "12", "13", "14"}},
        {"8\xE2\x80\x8B" "9", {}},  // zero-width space is no white space
        {"+5, -6, 7", {"7"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_start_list(c.text), c.expected) << c.text;
    }
}

class StartListTest : public ApplyTest {};

// The photo that waited for 12 is filed once 12 is on the list. The undo list is left as it was.
TEST_F(StartListTest, NewStartListFilesTheReadThatWaited) {
    one_photo({"17"});
    ASSERT_TRUE(apply({person(0, "12", 0.9f)}).has_value());
    ASSERT_EQ(photo().placement, "unsorted");
    Catalog c = catalog();
    c.undo_ids = {"earlier"};
    save(c);

    auto roster = set_start_list(data_root_, event_id_, "17, 12 12\t0005");
    ASSERT_TRUE(roster.has_value()) << roster.error();
    EXPECT_EQ(roster->roster, (Numbers{"5", "12", "17"}));
    EXPECT_TRUE(roster->not_removed.empty());
    c = catalog();
    EXPECT_EQ(c.roster, (Numbers{"5", "12", "17"}));
    EXPECT_EQ(c.undo_ids, Numbers{"earlier"});
    const Photo p = photo();
    EXPECT_EQ(p.placement, "auto");
    EXPECT_TRUE(p.copies.contains("12"));
    EXPECT_FALSE(fs::exists(root_ / "Unsorted" / "IMG_1.JPG"));
}

// Text with no valid number gives an empty roster, which allows every number, so the waiting 12 is
// filed.
TEST_F(StartListTest, NoValidNumberAllowsEverything) {
    one_photo({"17"});
    ASSERT_TRUE(apply({person(0, "12", 0.9f)}).has_value());
    auto roster = set_start_list(data_root_, event_id_, "none; 0");
    ASSERT_TRUE(roster.has_value()) << roster.error();
    EXPECT_TRUE(roster->roster.empty());
    EXPECT_EQ(photo().placement, "auto");
}

TEST_F(StartListTest, UnknownEventWritesNothing) {
    auto roster = set_start_list(data_root_, "nobody", "12");
    ASSERT_FALSE(roster.has_value());
    EXPECT_EQ(roster.error(), "Event not found");
}

// Re-matching from stored reports and hand-built looks: only analysed photos
// waiting in "Unsorted" and not placed by hand are looked at.
TEST_F(StartListTest, RematchingFilesByLooks) {
    // A hand-built look for 12. Only subjects drawn as person(0) match it, as the outcomes below
    // show.
    Gallery g;
    g.numbers["12"] = {look(0.95f, 0, 20)};
    save(g);
    Catalog c = catalog();
    const auto add = [&](const std::string& id, const std::string& placement, bool unsorted,
                         std::vector<Subject> subjects) {
        Photo p = make_photo(id, id + ".JPG");
        p.placement = placement;
        // A photo that is not unsorted has its copy moved from Unsorted to Rejected.
        if (!unsorted) {
            fs::remove(root_ / "Unsorted" / p.copies["Unsorted"]);
            p.copies.erase("Unsorted");
            write_bytes(root_ / "Rejected" / (id + ".JPG"), "x");
            p.copies["Rejected"] = id + ".JPG";
        }
        p.subjects = std::move(subjects);
        p.hold_reason = "before";
        c.photos.push_back(p);
    };
    add("looks-like-12", "unsorted", true, {person(0)});
    add("no-subjects", "unsorted", true, {});
    add("manual", "manual", true, {person(0)});
    add("rejected", "rejected", false, {person(0)});
    add("auto-still-unsorted", "auto", true, {person(0)});
    add("stranger", "unsorted", true, {person(5)});
    save(c);

    // An empty start list allows every number. "looks-like-12" and "auto-still-unsorted" are filed
    // into 12, the latter losing its Unsorted copy. "stranger" has no matching look, so it stays
    // with a new hold reason. Folder 12 is listed once, although two photos went in.
    auto roster = set_start_list(data_root_, event_id_, "");
    ASSERT_TRUE(roster.has_value()) << roster.error();
    c = catalog();
    EXPECT_EQ(find(c, "looks-like-12")->placement, "auto");
    EXPECT_TRUE(find(c, "looks-like-12")->copies.contains("12"));
    EXPECT_EQ(find(c, "auto-still-unsorted")->placement, "auto");
    EXPECT_FALSE(find(c, "auto-still-unsorted")->copies.contains("Unsorted"));
    for (const char* untouched : {"no-subjects", "manual", "rejected"}) {
        EXPECT_EQ(find(c, untouched)->hold_reason, "before") << untouched;
        EXPECT_FALSE(find(c, untouched)->copies.contains("12")) << untouched;
    }
    EXPECT_EQ(find(c, "stranger")->placement, "unsorted");
    EXPECT_EQ(find(c, "stranger")->hold_reason, "No number found.");
    EXPECT_EQ(std::count(c.folders.begin(), c.folders.end(), "12"), 1);
}

// A photo that cannot be filed in the middle of the re-matching (its number
// folder cannot be made): nothing is written, the copy made for the photo
// before it is taken back, and the upkeep step of the watch folder that runs
// next keeps every photo with its "Unsorted" copy.
TEST_F(StartListTest, FailureInTheMiddleKeepsEveryPhoto) {
    Catalog c = catalog();
    // All three reads are off the roster 17. After the new list, a files into 12 before b fails on
    // 13.
    const std::pair<const char*, const char*> reads[] = {{"a", "12"}, {"b", "13"}, {"c", "12"}};
    for (const auto& [id, number] : reads) {
        Photo p = make_photo(id, std::string(id) + ".JPG");
        p.subjects = {person(0, number, 0.9f)};
        p.suggestions = {Suggestion{number, 0.9f}};
        p.hold_reason = std::string("Read ") + number + ", which is not on the start list.";
        c.photos.push_back(p);
    }
    c.roster = {"17"};
    save(c);
    // A plain file at the path of folder 13 keeps that folder from being made.
    write_bytes(root_ / "13", "a file where folder 13 should go");
    const auto before = snapshot();

    auto roster = set_start_list(data_root_, event_id_, "12 13 17");
    ASSERT_FALSE(roster.has_value());
    // a's copy into 12 is removed again along with everything else.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(root_ / "12" / "a.JPG"));

    Catalog after = catalog();
    // prune_missing_copies returning true means the photo still has a copy. Each photo keeping its
    // Unsorted copy leaves the count of removed photos at zero.
    PruneTally tally;
    std::vector<std::string> kept;
    for (Photo& p : after.photos) {
        if (prune_missing_copies(root_, p, tally)) kept.push_back(p.id);
    }
    EXPECT_EQ(kept, (Numbers{"a", "b", "c"}));
    EXPECT_EQ(tally.removed, 0u);
    for (const char* name : {"a.JPG", "b.JPG", "c.JPG"}) {
        EXPECT_TRUE(fs::exists(root_ / "Unsorted" / name)) << name;
    }
}

TEST_F(StartListTest, FailedCatalogWriteLeavesTheDiskAsItWas) {
    // 12 would now be filed, but with the catalog write blocked, the filing and the new roster are
    // both undone.
    one_photo({"17"});
    ASSERT_TRUE(apply({person(0, "12", 0.9f)}).has_value());
    const auto before = snapshot();
    block_catalog_write();
    auto roster = set_start_list(data_root_, event_id_, "12");
    unblock_catalog_write();
    ASSERT_FALSE(roster.has_value());
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta
