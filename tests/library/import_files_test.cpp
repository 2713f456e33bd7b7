#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>

#include "library/analysis_store.hpp"
#include "library/filing.hpp"
#include "library/import.hpp"
#include "rawscan/rawscan.hpp"
#include "library/import_fixture.hpp"
#include "quality/measures.hpp"
#include "platform/os.hpp"
#include "records/json.hpp"
#include "support/files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::write_file;

class ImportTest : public testing::ImportFixture {
 protected:
  ImportSummary import(const std::vector<std::string>& paths, bool from_watch = false, unsigned threads = 2) {
    const auto summary = import_files(data_root, event_id, paths, from_watch, threads);
    EXPECT_TRUE(summary) << summary.error();
    return summary ? *summary : ImportSummary{};
  }
  std::vector<std::string> file_names() {
    std::vector<std::string> names;
    for (const Photo& p : load().photos) names.push_back(p.file_name);
    return names;
  }
};

void expect_summary(const ImportSummary& s, std::uint32_t imported, std::uint32_t skipped) {
  EXPECT_EQ(s.imported, imported);
  EXPECT_EQ(s.skipped, skipped);
  EXPECT_EQ(s.removed, 0u);
}

TEST_F(ImportTest, CardFolderIsSearchedAndEachPhotoRecorded) {
  const Bytes preview = testing::small_jpeg("2022:02:03 04:05:06", 64, 48);
  write_file(card / "A.JPG", testing::small_jpeg("2024:05:06 14:03:59"));
  write_file(card / ".hidden.jpg", testing::small_jpeg());
  write_file(card / "notes.txt", "notes");
  write_file(card / ".orbeline" / "x.jpg", testing::small_jpeg());
  write_file(card / "sub" / "B.cr2", testing::raw_file(preview));
  write_file(card / ".dotted" / "C.png", testing::make_rgb_png(8, 8, testing::pattern()));
  expect_summary(import({card.string()}), 3, 0);

  const Catalog catalog = load();
  ASSERT_EQ(catalog.photos.size(), 3u);
  const Photo& a = catalog.photos[1];
  EXPECT_EQ(a.file_name, "A.JPG");
  EXPECT_EQ(a.source_path, (card / "A.JPG").string());
  EXPECT_EQ(a.copies, (std::map<std::string, std::string>{{"Unsorted", "A.JPG"}}));
  EXPECT_EQ(a.placement, "unsorted");
  EXPECT_EQ(a.captured_at, "2024:05:06 14:03:59");
  EXPECT_TRUE(a.sharpness && a.mean_luma && a.highlight_clip);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_FALSE(a.imported_at.empty());
  EXPECT_TRUE(a.suggestions.empty() && a.subjects.empty() && a.crops.empty() && a.hold_reason.empty());
  // Path order: ".dotted/C.png" (a file inside a dot folder is imported),
  // then "A.JPG", then "sub/B.cr2".
  EXPECT_EQ(file_names(), (std::vector<std::string>{"C.png", "A.JPG", "B.cr2"}));
  const Photo& raw = catalog.photos[2];
  EXPECT_EQ(raw.captured_at, "2022:02:03 04:05:06");  // the preview's own date comes first
  const auto preview_quality = image_quality(preview);
  ASSERT_TRUE(preview_quality);
  EXPECT_EQ(raw.sharpness, preview_quality->sharpness);
  EXPECT_TRUE(fs::is_regular_file(root / "Unsorted" / "B.cr2"));
  EXPECT_EQ(catalog.folders.front(), "Unsorted");

  // The same folder again: nothing new, every file skipped.
  expect_summary(import({card.string()}), 0, 3);
  EXPECT_EQ(load().photos.size(), 3u);
}

TEST_F(ImportTest, RepeatsMissingFilesLinksAndTheEventsOwnFolder) {
  write_file(card / "A.jpg", testing::small_jpeg());
  write_file(dir.path() / "elsewhere" / "L.jpg", testing::small_jpeg());
  fs::create_directories(dir.path() / "elsewhere" / "folder");
  write_file(dir.path() / "elsewhere" / "folder" / "M.jpg", testing::small_jpeg());
  fs::create_symlink(dir.path() / "elsewhere" / "L.jpg", card / "link.jpg");
  fs::create_symlink(dir.path() / "elsewhere" / "folder", card / "linked-folder");
  // Listed twice and beside its own folder; a listed file that does not exist.
  expect_summary(import({(card / "A.jpg").string(), card.string(), (card / "A.jpg").string(),
                         (card / "missing.jpg").string()}),
                 1, 3);
  EXPECT_EQ(file_names(), (std::vector<std::string>{"A.jpg"}));
  // A path text with a NUL in it names no file, though the system would read
  // "card/L.jpg" in it.
  write_file(card / "L.jpg", testing::small_jpeg());
  expect_summary(import({(card / "L.jpg").string() + std::string("\0/B.jpg", 7)}), 0, 1);
  EXPECT_EQ(file_names(), (std::vector<std::string>{"A.jpg"}));
  // The event's own folder and anything inside it: nothing at all.
  write_file(root / "Unsorted" / "stray.jpg", testing::small_jpeg());
  expect_summary(import({root.string(), (root / "Unsorted").string(), (root / "Unsorted" / "stray.jpg").string()}), 0,
                 0);
}

// A given path with nothing at it (a card reader pulled out, a path typed
// wrong or garbled) is named, once, in the order given, so the import does
// not read as an empty card; the counts stay what they are.
TEST_F(ImportTest, GivenPathsWithNothingAtThemAreNamed) {
  write_file(card / "A.jpg", testing::small_jpeg());
  write_file(card / "notes.txt", "notes");
  fs::create_symlink(dir.path() / "nowhere.jpg", card / "dangling.jpg");
  const std::string gone_card = (dir.path() / "CARD2" / "DCIM").string();
  const std::string typo = (dir.path() / "crad").string();
  const std::string gone_photo = (card / "B.jpg").string();
  const std::string through_a_file = (card / "notes.txt" / "C.jpg").string();
  const std::string dangling = (card / "dangling.jpg").string();
  const ImportSummary summary =
      import({gone_card, card.string(), typo, gone_photo, gone_card, through_a_file, dangling});
  // The photo files named count skipped, as before.
  expect_summary(summary, 1, 3);
  EXPECT_EQ(summary.missing, (std::vector<std::string>{gone_card, typo, gone_photo, through_a_file, dangling}));
  EXPECT_EQ(file_names(), (std::vector<std::string>{"A.jpg"}));

  // Nothing missing: none named.
  EXPECT_TRUE(import({card.string(), (card / "A.jpg").string()}).missing.empty());
  // Only missing paths: nothing imported, and each one named.
  const ImportSummary none = import({typo});
  expect_summary(none, 0, 0);
  EXPECT_EQ(none.missing, (std::vector<std::string>{typo}));
}

TEST_F(ImportTest, TakenNamesRetiredSourcesAndFolders) {
  write_file(card / "one" / "IMG.jpg", testing::small_jpeg());
  write_file(card / "two" / "IMG.jpg", testing::small_jpeg());
  Catalog catalog = load();
  catalog.folders = {"12"};
  catalog.retired_sources = {(card / "one" / "IMG.jpg").string(), "/elsewhere/x.jpg"};
  save(catalog);

  // A watch import leaves the retired source out.
  expect_summary(import({card.string()}, /*from_watch=*/true), 1, 1);
  catalog = load();
  EXPECT_EQ(catalog.folders, (std::vector<std::string>{"Unsorted", "12"}));
  EXPECT_EQ(catalog.retired_sources.size(), 2u);

  // A manual import takes it back; its name is taken in "Unsorted".
  expect_summary(import({(card / "one" / "IMG.jpg").string()}), 1, 0);
  catalog = load();
  ASSERT_EQ(catalog.photos.size(), 2u);
  EXPECT_EQ(catalog.photos[1].file_name, "IMG.jpg");
  EXPECT_NE(catalog.photos[1].copies.at("Unsorted"), "IMG.jpg");
  EXPECT_TRUE(fs::is_regular_file(root / "Unsorted" / catalog.photos[1].copies.at("Unsorted")));
  EXPECT_EQ(catalog.retired_sources, (std::vector<std::string>{"/elsewhere/x.jpg"}));

  // Importing nothing still puts "Unsorted" first and rewrites the catalog.
  catalog.folders = {"Rejected"};
  save(catalog);
  expect_summary(import({}), 0, 0);
  EXPECT_EQ(load().folders, (std::vector<std::string>{"Unsorted", "Rejected"}));
}

// A card formatted and shot again restarts at IMG_0001: a file at a known
// source is the same photo only while it still is.
TEST_F(ImportTest, AReusedCardIsImportedAsNewPhotos) {
  const fs::path one = card / "IMG_0001.JPG";
  const fs::path two = card / "IMG_0002.JPG";
  test_support::write_bytes(one, "first card's photo 1");
  test_support::write_bytes(two, "first card's photo 2");
  expect_summary(import({card.string()}), 2, 0);

  // Only its time changed (copied back, say): the same bytes, the same photo.
  fs::last_write_time(one, fs::last_write_time(one) + std::chrono::seconds(10));
  expect_summary(import({card.string()}), 0, 2);

  test_support::write_bytes(one, "second card's photo 1");
  test_support::write_bytes(two, "second card's photo 2");
  expect_summary(import({card.string()}), 2, 0);
  expect_summary(import({card.string()}), 0, 2);
  const Catalog catalog = load();
  ASSERT_EQ(catalog.photos.size(), 4u);
  EXPECT_EQ(catalog.photos[2].source_path, one.string());
  EXPECT_EQ(test_support::read_bytes(root / "Unsorted" / catalog.photos[2].copies.at("Unsorted")),
            "second card's photo 1");

  // Without the remembered looks (an event from before), the bytes decide.
  fs::remove(root / ".orbeline" / "sources");
  expect_summary(import({card.string()}), 0, 2);
}

// A camera's transfer that stalled went on after its photo was taken: the
// photo's copies, wherever they lie, are brought up to the whole file under
// their names, and what was drawn from the unfinished bytes is drawn again.
// No photo is added.
TEST_F(ImportTest, ASourceThatGrewCompletesItsPhoto) {
  testing::JpegSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.pixel = testing::noise(3);
  spec.app1 = {testing::exif_payload("2026:03:04 10:11:12")};
  const Bytes whole = testing::make_jpeg(spec);
  const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const std::string whole_text(whole.begin(), whole.end());
  using Copies = std::map<std::string, std::string>;
  struct Case {
    std::string placement;
    std::vector<std::string> folders;  // where it had its copies
    std::string placement_after;
    std::vector<std::string> folders_after;
  };
  const std::vector<Case> cases = {
      {"unsorted", {"Unsorted"}, "unsorted", {"Unsorted"}},
      // Filed by the sort from a picture partly missing: analysed again.
      {"auto", {"12", "15"}, "unsorted", {"Unsorted"}},
      // Placed by the user: the place stays.
      {"manual", {"12", "15"}, "manual", {"12", "15"}},
      {"rejected", {"Rejected"}, "rejected", {"Rejected"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.placement);
    const std::string name = "CAP_000" + std::to_string(i) + ".JPG";
    const fs::path source = card / name;
    write_file(source, part);
    expect_summary(import({source.string()}), 1, 0);
    Catalog catalog = load();
    Photo& photo = catalog.photos.back();
    const std::string id = photo.id;
    fs::remove(root / "Unsorted" / name);
    photo.copies.clear();
    for (const auto& folder : c.folders) {
      write_file(root / folder / name, part);
      photo.copies[folder] = name;
    }
    photo.placement = c.placement;
    Subject seen;
    seen.embedding = {1.0f, 0.0f};
    seen.number = "12";
    seen.number_confidence = 0.9f;
    photo.subjects = {seen};
    photo.suggestions = {{"12", 0.9f}};
    photo.hold_reason = "Check the number.";
    photo.crops = {{"12", 0.9f}};
    save(catalog);
    const fs::path data = root / ".orbeline";
    write_file(data / "thumbs" / (id + ".jpg"), "small thumbnail of half a photo");
    write_file(data / "thumbs" / (id + "_lg.jpg"), "large thumbnail of half a photo");
    write_file(data / "crops" / id / "0.jpg", "crop");

    write_file(source, whole);
    auto summary = import_files(data_root, event_id, {source.string()}, false, 2);
    ASSERT_TRUE(summary) << summary.error();
    expect_summary(*summary, 0, 1);
    EXPECT_EQ(summary->completed, 1u);

    catalog = load();
    ASSERT_EQ(catalog.photos.size(), i + 1);
    const Photo& after = catalog.photos.back();
    EXPECT_EQ(after.id, id);
    EXPECT_EQ(after.placement, c.placement_after);
    Copies expected;
    for (const auto& folder : c.folders_after) expected[folder] = name;
    EXPECT_EQ(after.copies, expected);
    for (const auto& folder : c.folders_after) {
      EXPECT_TRUE(test_support::read_bytes(root / folder / name) == whole_text) << folder << " holds another file";
    }
    for (const auto& folder : c.folders) {
      if (!expected.contains(folder)) {
        EXPECT_FALSE(fs::exists(root / folder / name)) << folder;
      }
    }
    EXPECT_EQ(after.captured_at, "2026:03:04 10:11:12");
    const auto measured = measure_photo_file(source);
    ASSERT_TRUE(measured && after.sharpness);
    EXPECT_EQ(*after.sharpness, measured->sharpness);
    EXPECT_TRUE(after.subjects.empty() && after.suggestions.empty() && after.crops.empty());
    EXPECT_EQ(after.hold_reason, "");
    EXPECT_FALSE(fs::exists(data / "thumbs" / (id + ".jpg")));
    EXPECT_FALSE(fs::exists(data / "thumbs" / (id + "_lg.jpg")));
    EXPECT_FALSE(fs::exists(data / "crops" / id));

    // From now on it is the photo as it stands.
    summary = import_files(data_root, event_id, {source.string()}, false, 2);
    ASSERT_TRUE(summary) << summary.error();
    expect_summary(*summary, 0, 1);
    EXPECT_EQ(summary->completed, 0u);
  }
  // Nothing but the copies was left in the folders.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.path().native().starts_with((root / ".orbeline").native())) {
      EXPECT_EQ(entry.path().filename().native().rfind("CAP_000", 0), 0u) << entry.path();
    }
  }

  // A known name that grew into another picture is a new photo.
  const fs::path other = card / "CAP_0000.JPG";
  Bytes longer = whole;
  longer[longer.size() / 2] ^= 0x01;
  testing::append(longer, Bytes(100, 0x20));
  write_file(other, longer);
  expect_summary(import({other.string()}), 1, 0);
  EXPECT_EQ(load().photos.size(), cases.size() + 1);
}

// The errno value that replacing a copy meets, for the fault seam.
int replacement_errno = 0;

// A completion that cannot replace a copy (an immutable copy; a folder that
// another account made, which takes no new file from this one; a read-only
// disk) leaves the photo as it was, names the copy and why, and is not
// counted as completed; once the copy can be replaced, the next import
// completes the photo.
TEST_F(ImportTest, ACompletionThatCannotReplaceACopyNamesItAndIsNotCounted) {
  testing::JpegSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.pixel = testing::noise(5);
  const Bytes whole = testing::make_jpeg(spec);
  const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const std::string part_text(part.begin(), part.end());
  const std::string whole_text(whole.begin(), whole.end());
  struct Way {
    const char* name;
    int error;  // what the system answers
    bool immutable;
  };
  const std::vector<Way> ways = {
      {"an immutable copy", EPERM, true},
      {"a folder that takes no new file from this account", EACCES, false},
      {"a read-only disk", EROFS, false},
  };
  copy_replacement_fault = [](const fs::path&) { return replacement_errno; };
  struct EndFault {
    ~EndFault() {
      copy_replacement_fault = nullptr;
      replacement_errno = 0;
    }
  } end_fault;
  int n = 0;
  for (const Way& way : ways) {
    for (const std::string placement : {"unsorted", "manual", "rejected"}) {
      SCOPED_TRACE(std::string(way.name) + ", " + placement);
      const std::string folder = placement == "unsorted" ? "Unsorted" : placement == "manual" ? "3" : "Rejected";
      const std::string name = "CAP_" + std::to_string(n++) + ".JPG";
      const fs::path source = card / name;
      write_file(source, part);
      expect_summary(import({source.string()}), 1, 0);
      Catalog catalog = load();
      Photo& photo = catalog.photos.back();
      if (folder != "Unsorted") {
        fs::create_directories(root / folder);
        fs::rename(root / "Unsorted" / name, root / folder / name);
        photo.copies.clear();
        photo.copies[folder] = name;
        catalog.folders.push_back(folder);
      }
      photo.placement = placement;
      Subject seen;
      seen.embedding = {1.0f, 0.0f};
      seen.number = "3";
      seen.number_confidence = 0.9f;
      photo.subjects = {seen};
      const Photo before = photo;
      save(catalog);
      const fs::path copy = root / folder / name;
      if (way.immutable) {
        if (!test_support::set_immutable(copy, true)) {
          std::cout << "[ SKIPPED  ] " << way.name << ": this file system or process cannot make a file immutable\n";
          continue;
        }
      } else {
        replacement_errno = way.error;
      }

      write_file(source, whole);
      auto summary = import_files(data_root, event_id, {source.string()}, false, 2);
      if (way.immutable) (void)test_support::set_immutable(copy, false);
      replacement_errno = 0;
      ASSERT_TRUE(summary) << summary.error();
      expect_summary(*summary, 0, 1);
      EXPECT_EQ(summary->completed, 0u);
      EXPECT_EQ(summary->not_completed,
                std::vector<std::string>{"Could not replace " + copy.string() + " (" + os_error_text(way.error) + ")"});
      EXPECT_TRUE(test_support::read_bytes(copy) == part_text) << "the copy changed";
      const Photo* after = nullptr;
      catalog = load();
      for (const Photo& p : catalog.photos) {
        if (p.id == before.id) after = &p;
      }
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(to_compact_json(*after), to_compact_json(before));
      for (const auto& entry : fs::directory_iterator(root / folder)) {
        EXPECT_EQ(entry.path().filename().native().rfind(".replacing-", 0), std::string::npos) << entry.path();
      }

      // The copy can be replaced again: the next import completes it.
      summary = import_files(data_root, event_id, {source.string()}, false, 2);
      ASSERT_TRUE(summary) << summary.error();
      EXPECT_EQ(summary->completed, 1u);
      EXPECT_TRUE(summary->not_completed.empty());
      EXPECT_TRUE(test_support::read_bytes(copy) == whole_text) << "the copy is not the whole file";
    }
  }
}

// Some transfer tools and cameras reserve a file's whole size (zero bytes)
// before they fill it in: a photo taken while such a transfer stalled holds
// the written start and zeros. The file filled in completes it, though its
// size did not change; a file whose written start is another is a new photo.
TEST_F(ImportTest, AReservedFileFilledInCompletesItsPhoto) {
  const Bytes whole = testing::small_jpeg("2026:03:04 10:11:12", 160, 120);
  const std::string whole_text(whole.begin(), whole.end());
  const auto reserved = [&](const Bytes& bytes, std::size_t written) {
    Bytes b = bytes;
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(written), b.end(), 0);
    return b;
  };
  for (std::size_t written : {std::size_t{0}, std::size_t{40}, whole.size() / 2}) {
    SCOPED_TRACE(written);
    const fs::path source = card / ("CAP_" + std::to_string(written) + ".JPG");
    write_file(source, reserved(whole, written));
    expect_summary(import({source.string()}, true), 1, 0);
    const std::string id = load().photos.back().id;
    const std::string copy = load().photos.back().copies.at("Unsorted");

    write_file(source, whole);
    const auto summary = import_files(data_root, event_id, {source.string()}, true, 2);
    ASSERT_TRUE(summary) << summary.error();
    expect_summary(*summary, 0, 1);
    EXPECT_EQ(summary->completed, 1u);
    const Catalog catalog = load();
    EXPECT_EQ(catalog.photos.back().id, id);
    EXPECT_TRUE(test_support::read_bytes(root / "Unsorted" / copy) == whole_text) << "the copy is not the whole file";
    EXPECT_EQ(catalog.photos.back().captured_at, "2026:03:04 10:11:12");
  }
  EXPECT_EQ(load().photos.size(), 3u);

  // The same size, and a written start that differs from the photo's.
  const fs::path source = card / "CAP_9999.JPG";
  write_file(source, reserved(whole, whole.size() / 2));
  expect_summary(import({source.string()}, true), 1, 0);
  Bytes other = whole;
  other[whole.size() / 4] ^= 0x01;
  write_file(source, other);
  expect_summary(import({source.string()}, true), 1, 0);
  EXPECT_EQ(load().photos.size(), 5u);
}

TEST_F(ImportTest, WebpAndUnreadableNamesAreImportedWithoutMeasures) {
  write_file(card / "w.webp", testing::webp_bytes);
  const fs::path odd = card / std::string("\xff\xfe.CR2");
  write_file(odd, testing::raw_file(testing::small_jpeg()));
  expect_summary(import({card.string()}), 2, 0);
  const Catalog catalog = load();
  ASSERT_EQ(catalog.photos.size(), 2u);
  const Photo& webp = catalog.photos[0];
  EXPECT_EQ(webp.file_name, "w.webp");
  EXPECT_EQ(webp.captured_at.size(), 19u);  // the file time
  EXPECT_FALSE(webp.sharpness || webp.mean_luma || webp.highlight_clip);
  // A name that is not UTF-8 keeps its extension, so the copy stays a RAW.
  const Photo& raw = catalog.photos[1];
  EXPECT_EQ(raw.file_name, "photo.cr2");
  EXPECT_EQ(raw.copies.at("Unsorted"), "photo.cr2");
  EXPECT_EQ(raw.source_path, (card / "\xef\xbf\xbd\xef\xbf\xbd.CR2").string());
  EXPECT_TRUE(raw.sharpness);
}

TEST_F(ImportTest, ParallelAnalysesKeepTheSequentialResult) {
  for (int i = 0; i < 24; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%02d.jpg", 23 - i);
    char date[20];
    std::snprintf(date, sizeof date, "2024:05:06 14:03:%02d", i);
    write_file(card / name, testing::small_jpeg(date, 40 + i, 30));
  }
  write_file(card / "dup" / "IMG_00.jpg", testing::small_jpeg());
  expect_summary(import({card.string()}, false, 1), 25, 0);
  const Catalog one = load();

  testing::TempDir other_events;
  const auto second = create_event_core(data_root, "Second", other_events.path().string());
  ASSERT_TRUE(second);
  const auto summary = import_files(data_root, second->id, {card.string()}, false, 8);
  ASSERT_TRUE(summary);
  const auto guard = lock_library(data_root);
  const auto many = read_catalog(guard, second->root);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->photos.size(), one.photos.size());
  for (std::size_t i = 0; i < one.photos.size(); ++i) {
    const Photo& a = one.photos[i];
    const Photo& b = many->photos[i];
    EXPECT_EQ(a.source_path, b.source_path);
    EXPECT_EQ(a.copies, b.copies);
    EXPECT_EQ(a.captured_at, b.captured_at);
    EXPECT_EQ(a.sharpness, b.sharpness);
    EXPECT_EQ(a.mean_luma, b.mean_luma);
  }
  // "dup/IMG_00.jpg" comes last in path order and finds its name taken.
  EXPECT_EQ(one.photos.back().file_name, "IMG_00.jpg");
  EXPECT_NE(one.photos.back().copies.at("Unsorted"), "IMG_00.jpg");
}

TEST_F(ImportTest, FailedCatalogWriteLeavesNoCopiesBehind) {
  write_file(card / "A.jpg", testing::small_jpeg());
  write_file(card / "B.jpg", testing::small_jpeg());
  const std::string before = catalog_bytes();
  // A folder where the temporary catalog file must go makes the write fail.
  write_file(temporary_path(catalog_path(root)) / "blocker", "x");
  const auto summary = import_files(data_root, event_id, {card.string()}, false, 2);
  ASSERT_FALSE(summary);
  EXPECT_EQ(catalog_bytes(), before);
  EXPECT_TRUE(fs::is_empty(root / "Unsorted"));
  EXPECT_FALSE(import_files(data_root, "no-such-event", {card.string()}, false));
}

TEST(AnalyzePhotoWithCaptureRule, ImpossibleDatesAreSkipped) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    std::string want;  // "" when the file time is expected
  };
  const Case cases[] = {
      {"0000:00:00 00:00:00 then 2023:07:01 10:20:30", "2023:07:01 10:20:30"},
      {"2024:02:30 10:00:00 2024:01:01 24:00:00 2024:02:29 23:59:59", "2024:02:29 23:59:59"},
      {"2023:02:29 00:00:00", ""},
      {"2024:01:02 03:04:05", "2024:01:02 03:04:05"},
  };
  for (const Case& c : cases) {
    const auto path = dir / "p.jpg";
    write_file(path, c.content);
    const PhotoAnalysis a = analyze_photo(path);
    EXPECT_EQ(a.captured_at, c.want.empty() ? file_time_text(path) : c.want) << c.content;
    EXPECT_FALSE(a.quality);
  }
}

TEST(ImportFileName, KeepsValidNamesAndTheExtensionOfOthers) {
  EXPECT_EQ(import_file_name("/card/IMG_1.JPG"), "IMG_1.JPG");
  EXPECT_EQ(import_file_name(std::string("/card/\xff.NEF")), "photo.nef");
  EXPECT_EQ(import_file_name(std::string("/card/\xff.jpeg")), "photo.jpeg");
  EXPECT_EQ(import_file_name(std::string("/card/\xff")), "photo.jpg");
}

}  // namespace
}  // namespace corvanta
