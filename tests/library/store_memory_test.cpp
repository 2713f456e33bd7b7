// The library files as remembered between reads and writes: the bytes on
// disk are exactly the record's pretty text whatever was remembered, a file
// replaced or changed by anyone else is read afresh, and reading or
// rewriting an unchanged file does not cost a whole parse or a whole text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "event_fixture.hpp"
#include "library/events.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "library/views.hpp"
#include "library_fixture.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing_support::photo;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pretty(const Catalog& catalog) {
  auto text = to_pretty_json(catalog);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

std::vector<float> look(std::size_t size, float seed) {
  std::vector<float> values(size);
  for (std::size_t i = 0; i < size; ++i) values[i] = std::sin(seed + static_cast<float>(i)) * 0.75f;
  return values;
}

Photo looked_photo(std::string id, float seed, std::size_t look_size = 8) {
  Photo p = photo(std::move(id), {{"Unsorted", "x.jpg"}});
  Subject subject;
  subject.embedding = look(look_size, seed);
  subject.face_embedding = look(look_size, seed + 0.5f);
  subject.number = "12";
  subject.number_confidence = 0.9f;
  subject.area = 0.25f;
  p.subjects.push_back(subject);
  p.suggestions.push_back({"12", 0.91f});
  p.sharpness = 120.5f;
  return p;
}

// This thread's CPU time in seconds.
double thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The least CPU time of a few runs of `f` (the others were disturbed).
double least_cpu(const std::function<void()>& f) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 5; ++run) {
    const double start = thread_cpu();
    f();
    best = std::min(best, thread_cpu() - start);
  }
  return best;
}

class StoreMemoryTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    data_ = dir_ / "data";
    event_ = dir_ / "event";
    fs::create_directories(event_ / ".orbeline");
  }
  Catalog read(const LibraryGuard& guard) {
    auto catalog = read_catalog(guard, event_);
    EXPECT_TRUE(catalog.has_value()) << catalog.error();
    return catalog.value_or(Catalog{});
  }
  void write(const LibraryGuard& guard, const Catalog& catalog) {
    auto written = write_catalog(guard, event_, catalog);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(file_bytes(catalog_path(event_)), pretty(catalog));
  }
  fs::path data_;
  fs::path event_;
};

// Each step changes the catalog written last; every write must give the
// whole catalog's pretty text, never a remembered photo text that no longer
// fits (0.0 and -0.0 compare equal but are written differently).
TEST_F(StoreMemoryTest, EveryWriteIsThePrettyTextOfTheCatalogWritten) {
  const LibraryGuard guard = lock_library(data_);
  Catalog catalog = default_catalog();
  for (int i = 0; i < 5; ++i) catalog.photos.push_back(looked_photo("p" + std::to_string(i), static_cast<float>(i)));
  write(guard, catalog);

  struct Step {
    const char* what;
    std::function<void(Catalog&)> change;
  };
  const Step steps[] = {
      {"nothing", [](Catalog&) {}},
      {"a look's 0.0 becomes -0.0", [](Catalog& c) { c.photos[1].subjects[0].embedding[0] = -0.0f; }},
      {"and back to 0.0", [](Catalog& c) { c.photos[1].subjects[0].embedding[0] = 0.0f; }},
      {"a photo is filed",
       [](Catalog& c) {
         c.photos[2].copies.erase("Unsorted");
         c.photos[2].copies["12"] = "x.jpg";
         c.photos[2].placement = "auto";
         c.folders.push_back("12");
       }},
      {"a number crop is added", [](Catalog& c) { c.photos[3].subjects[0].number_crop = "/9j/4A=="; }},
      {"an optional measure goes", [](Catalog& c) { c.photos[3].sharpness.reset(); }},
      {"the photos are reordered", [](Catalog& c) { std::reverse(c.photos.begin(), c.photos.end()); }},
      {"a photo is removed", [](Catalog& c) { c.photos.erase(c.photos.begin() + 1); }},
      {"a photo is added in front", [](Catalog& c) { c.photos.insert(c.photos.begin(), looked_photo("new", 9.0f)); }},
      {"two photos swap ids", [](Catalog& c) { std::swap(c.photos[0].id, c.photos[1].id); }},
      {"a name needs escaping", [](Catalog& c) { c.photos[2].file_name = "caf\xC3\xA9 \"1\"\t.jpg"; }},
      {"every photo goes", [](Catalog& c) { c.photos.clear(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(catalog);
    write(guard, catalog);
    EXPECT_TRUE(json_same(read(guard), catalog));
  }
}

// A value the pretty form refuses fails the write and leaves the file and
// what is remembered of it as they were.
TEST_F(StoreMemoryTest, ARefusedCatalogLeavesTheFileAndTheNextReadAsTheyWere) {
  const LibraryGuard guard = lock_library(data_);
  Catalog catalog = default_catalog();
  catalog.photos.push_back(looked_photo("a", 1.0f));
  write(guard, catalog);
  const std::string before = file_bytes(catalog_path(event_));

  Catalog bad = catalog;
  bad.photos[0].subjects[0].embedding[2] = std::numeric_limits<float>::quiet_NaN();
  auto refused = write_catalog(guard, event_, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The value of `embedding` is not a finite number and cannot be stored.");
  EXPECT_EQ(file_bytes(catalog_path(event_)), before);
  EXPECT_TRUE(json_same(read(guard), catalog));
  write(guard, catalog);
}

// A catalog read from a file this process did not write (here the golden
// form of the stored file) is written back byte for byte, also once its
// photos' texts are remembered.
TEST_F(StoreMemoryTest, AStoredCatalogRoundTripsByteForByte) {
  const char* source = std::getenv("CORVANTA_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "CORVANTA_SOURCE_DIR is not set";
  const std::string golden = file_bytes(fs::path(source) / "tests" / "records" / "golden" / "catalog-one-photo.json");
  ASSERT_FALSE(golden.empty());
  ASSERT_TRUE(write_atomic(catalog_path(event_), golden).has_value());
  const LibraryGuard guard = lock_library(data_);
  for (int round = 0; round < 2; ++round) {
    Catalog catalog = read(guard);
    write(guard, catalog);
    EXPECT_EQ(file_bytes(catalog_path(event_)), golden) << "round " << round;
  }
}

// Another process replaces the file (always through a new file renamed over
// it), possibly with the same size within the same clock tick, or someone
// rewrites it in place: the next read gives the new content.
TEST_F(StoreMemoryTest, AFileChangedByAnyoneElseIsReadAfresh) {
  const LibraryGuard guard = lock_library(data_);
  Catalog mine = default_catalog();
  mine.photos.push_back(looked_photo("aaaa", 1.0f));
  Catalog theirs = mine;
  theirs.photos[0].id = "bbbb";  // the same size of text
  const std::string their_text = pretty(theirs);
  ASSERT_EQ(their_text.size(), pretty(mine).size());

  for (int round = 0; round < 20; ++round) {
    write(guard, mine);
    ASSERT_EQ(read(guard).photos[0].id, "aaaa");
    ASSERT_TRUE(write_atomic(catalog_path(event_), their_text).has_value());
    ASSERT_EQ(read(guard).photos[0].id, "bbbb") << "round " << round;
  }

  // In place: the same inode, a longer text.
  write(guard, mine);
  ASSERT_EQ(read(guard).photos[0].id, "aaaa");
  Catalog longer = theirs;
  longer.photos[0].id = "cccccc";
  const std::string longer_text = pretty(longer);
  {
    const int fd = ::open(catalog_path(event_).c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, longer_text.data(), longer_text.size()), static_cast<ssize_t>(longer_text.size()));
    ::close(fd);
  }
  EXPECT_EQ(read(guard).photos[0].id, "cccccc");

  // Gone: the default catalog again; a file that does not parse: its error.
  fs::remove(catalog_path(event_));
  EXPECT_EQ(read(guard).folders, default_catalog().folders);
  ASSERT_TRUE(write_atomic(catalog_path(event_), "{").has_value());
  EXPECT_FALSE(read_catalog(guard, event_).has_value());
}

// A file system whose clock counts whole seconds (ext2 and ext3, ext4 with
// small inodes, a share exported from one of them) gives a file written
// twice within a second the same times, and may give a replacement the
// inode number of the file it replaced: another program's rewrite of the
// same size within the second of this program's write must still be read.
TEST_F(StoreMemoryTest, AWholeSecondClockNeverHidesAnotherProgramsRewrite) {
  file_stamp_probe = [](struct ::stat& st) {
    st.st_mtim.tv_nsec = 0;
    st.st_ctim.tv_nsec = 0;
  };
  struct Reset {
    ~Reset() { file_stamp_probe = nullptr; }
  } reset;
  Catalog mine = default_catalog();
  mine.roster = {"12"};
  Catalog theirs = mine;
  theirs.roster = {"56"};  // the same size of text
  const std::string their_text = pretty(theirs);
  ASSERT_EQ(their_text.size(), pretty(mine).size());

  struct Case {
    const char* what;
    std::function<void(const fs::path&, const std::string&)> rewrite;
  };
  const Case cases[] = {
      {"rewritten in place",
       [](const fs::path& path, const std::string& text) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
         ::close(fd);
       }},
      {"replaced twice (the second replacement often gets the first file's inode number)",
       [](const fs::path& path, const std::string& text) {
         ASSERT_TRUE(write_atomic(path, "{}").has_value());
         ASSERT_TRUE(write_atomic(path, text).has_value());
       }},
  };
  const LibraryGuard guard = lock_library(data_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At the start of a second, so that both writes fall within it.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(std::chrono::seconds(1) - (now - std::chrono::floor<std::chrono::seconds>(now)));
    write(guard, mine);
    ASSERT_EQ(read(guard).roster, mine.roster);
    c.rewrite(catalog_path(event_), their_text);
    EXPECT_EQ(read(guard).roster, theirs.roster);
  }
}

// The looks file and the events index follow the same rules: what was
// written is read back, and a replacement by anyone else is seen.
TEST_F(StoreMemoryTest, LooksAndEventsAreReadAfreshOnceReplaced) {
  const LibraryGuard guard = lock_library(data_);
  Gallery mine;
  mine.numbers["12"].push_back(Sample{look(4, 1.0f), std::nullopt});
  ASSERT_TRUE(write_gallery(guard, event_, mine).has_value());
  EXPECT_TRUE(json_same(*read_gallery(guard, event_), mine));
  Gallery theirs;
  theirs.numbers["13"].push_back(Sample{look(4, 1.0f), std::nullopt});
  ASSERT_TRUE(write_atomic(gallery_path(event_), *to_pretty_json(theirs)).has_value());
  EXPECT_TRUE(json_same(*read_gallery(guard, event_), theirs));
  ASSERT_TRUE(write_atomic(gallery_path(event_), "not looks").has_value());
  EXPECT_TRUE(read_gallery(guard, event_)->numbers.empty());

  EventRecord record;
  record.id = "e1";
  record.name = "Gala";
  record.root = event_.string();
  record.created_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(write_events(guard, data_, {record}).has_value());
  EXPECT_EQ(find_event(guard, data_, "e1")->name, "Gala");
  record.name = "Ball";
  ASSERT_TRUE(write_atomic(events_path(data_), *to_pretty_json(std::vector<EventRecord>{record})).has_value());
  EXPECT_EQ(find_event(guard, data_, "e1")->name, "Ball");
}

// Reading an unchanged catalog costs much less than parsing it, and writing
// it with one photo changed much less than its whole text on top of the
// durable write of its bytes (CPU time of this thread, least of three runs).
// Under the sanitizers every copy and parse is mostly their allocator's
// bookkeeping, which makes the two cost alike; the figures mean something in
// the normal build only.
TEST_F(StoreMemoryTest, UnchangedPhotosCostNoParseAndNoText) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "CPU times are not meaningful under the sanitizers";
#endif
  Catalog catalog = default_catalog();
  for (int i = 0; i < 600; ++i) catalog.photos.push_back(looked_photo("p" + std::to_string(i), static_cast<float>(i), 256));
  const std::string text = pretty(catalog);
  const LibraryGuard guard = lock_library(data_);
  write(guard, catalog);

  const double parse = least_cpu([&] { ASSERT_TRUE(parse_catalog(text).has_value()); });
  const double read_again = least_cpu([&] { ASSERT_EQ(read(guard).photos.size(), 600u); });
  EXPECT_LT(read_again, 0.5 * parse) << "parse " << parse << " s";

  const double format = least_cpu([&] { ASSERT_TRUE(to_pretty_json(catalog).has_value()); });
  // The durable writes alternate, so that both see the same disk and load.
  const fs::path plain = dir_ / "plain.json";
  double durable = std::numeric_limits<double>::infinity();
  double rewrite = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 5; ++run) {
    double start = thread_cpu();
    ASSERT_TRUE(write_atomic(plain, text).has_value());
    durable = std::min(durable, thread_cpu() - start);
    catalog.photos[300].subjects[0].embedding[0] = static_cast<float>(run) + 2.0f;
    start = thread_cpu();
    ASSERT_TRUE(write_catalog(guard, event_, catalog).has_value());
    rewrite = std::min(rewrite, thread_cpu() - start);
  }
  EXPECT_EQ(file_bytes(catalog_path(event_)), pretty(catalog));
  EXPECT_LT(rewrite, durable + 0.75 * format) << "text " << format << " s, durable write " << durable << " s";
}

// The files below `folder` that this process holds open (a replaced file
// still held shows as "... (deleted)").
std::vector<std::string> open_files_below(const fs::path& folder) {
  std::vector<std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.native().starts_with(folder.native() + "/")) open.push_back(target.native());
  }
  return open;
}

// Between commands the program holds no file of an event open, so the
// event's drive can be ejected and a replaced catalog's space is free.
TEST(StoreMemoryFiles, AnIdleProgramHoldsNoFileOfTheEventOpen) {
  testing::EventFixture event;
  Catalog catalog = default_catalog();
  catalog.photos.push_back(event.photo("a", "a.jpg"));
  catalog.photos.push_back(event.photo("b", "b.jpg"));
  event.save(catalog);
  {
    const LibraryGuard guard = lock_library(event.data_root);
    Gallery looks;
    looks.numbers["12"].push_back(Sample{look(4, 1.0f), std::nullopt});
    ASSERT_TRUE(write_gallery(guard, event.root, looks).has_value());
    ASSERT_TRUE(read_gallery(guard, event.root).has_value());
  }
  ASSERT_TRUE(list_events_core(event.data_root).has_value());
  ASSERT_TRUE(list_photos_core(event.data_root, event.event_id, "Unsorted").has_value());
  EXPECT_EQ(open_files_below(event.dir), std::vector<std::string>{});

  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "12").has_value());
  ASSERT_TRUE(list_events_core(event.data_root).has_value());
  ASSERT_TRUE(list_photos_core(event.data_root, event.event_id, "12").has_value());
  EXPECT_EQ(open_files_below(event.dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvanta
