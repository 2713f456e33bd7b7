// The order in which a filing and an import reach the disk, read from the
// system calls they make (this test program runs itself under strace):
// the journal entries naming a copy are synced before the copy is created
// and before any byte goes into it; the copies are synced before the
// catalog that lists them is renamed into place; the catalog and its folder
// are synced before any old copy is deleted.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_fixture.hpp"
#include "library/filing.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"

namespace corvanta::testing {
namespace {

constexpr const char* kTracedEnv = "CORVANTA_TRACED_EVENT";

// Run only under the traced check below: files the photos of the event
// whose fixture folder the variable names, then imports its card.
TEST(WriteOrderTraced, FilingThenImport) {
  const char* dir = std::getenv(kTracedEnv);
  if (dir == nullptr) GTEST_SKIP() << "run by WriteOrder.IsJournalCopiesCatalogThenDeletions under strace";
  const fs::path base(dir);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back("p" + std::to_string(i));
  const char* id = std::getenv("CORVANTA_TRACED_EVENT_ID");
  ASSERT_NE(id, nullptr);
  auto filed = file_photos_core(base / "data", id, ids, "12");
  ASSERT_TRUE(filed) << filed.error();
  auto imported = import_files(base / "data", id, {(base / "newcard").string()}, false, 1);
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_EQ(imported->imported, 3u);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

struct Trace {
  std::vector<std::string> lines;
  // The index of the last line before `end` for which `match` holds, or -1.
  template <typename Match>
  long last_before(long end, Match match) const {
    for (long i = end - 1; i >= 0; --i) {
      if (match(lines[static_cast<std::size_t>(i)])) return i;
    }
    return -1;
  }
};

TEST(WriteOrder, IsJournalCopiesCatalogThenDeletions) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
  EventFixture event;
  Catalog catalog = event.load();
  for (int i = 0; i < 5; ++i) catalog.photos.push_back(event.photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".JPG"));
  event.save(catalog);
  fs::create_directories(event.dir / "newcard");
  for (int i = 0; i < 3; ++i) write_bytes(event.dir / "newcard" / ("DSC_" + std::to_string(i) + ".JPG"), "card bytes " + std::to_string(i));

  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const fs::path log = event.dir / "trace.log";
  // The traced run leaves out the leak check of a sanitizer build: it does
  // not work under ptrace.
  const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                              std::string(kTracedEnv) + "='" + event.dir.string() + "' CORVANTA_TRACED_EVENT_ID='" +
                              event.event_id + "' strace -f -qq -y -o '" +
                              log.string() +
                              "' -e trace=openat,write,copy_file_range,fdatasync,fsync,syncfs,rename,unlink "
                              "'" + self + "' --gtest_filter=WriteOrderTraced.FilingThenImport > '" +
                              (event.dir / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << read_all(event.dir / "out.txt");
  ASSERT_TRUE(contains(read_all(event.dir / "out.txt"), "[  PASSED  ] 1 test")) << read_all(event.dir / "out.txt");

  Trace trace;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) trace.lines.push_back(line);
  }
  const std::string journal = filing_journal_path(event.root).string();
  const std::string catalog_file = catalog_path(event.root).string();
  auto journal_write = [&](const std::string& l) { return contains(l, "write(") && contains(l, journal + ">"); };
  auto journal_sync = [&](const std::string& l) { return contains(l, "fdatasync(") && contains(l, journal + ">"); };
  // A journal entry written before line `i` and not synced before it.
  auto unsynced_entry_before = [&](long i) {
    const long wrote = trace.last_before(i, journal_write);
    return wrote >= 0 && trace.last_before(i, journal_sync) < wrote;
  };

  int creates = 0, fills = 0, renames = 0, deletions = 0;
  for (long i = 0; i < static_cast<long>(trace.lines.size()); ++i) {
    const std::string& line = trace.lines[static_cast<std::size_t>(i)];
    const bool into_copy_folder =
        contains(line, (event.root / "12").string() + "/") || contains(line, (event.root / "Unsorted").string() + "/");
    if (contains(line, "openat(") && contains(line, "O_CREAT") && into_copy_folder) {
      ++creates;
      EXPECT_FALSE(unsynced_entry_before(i)) << "a copy is created before its journal entry is on disk:\n" << line;
    }
    if (contains(line, "copy_file_range(") && into_copy_folder && !contains(line, ") = 0")) {
      ++fills;
      EXPECT_FALSE(unsynced_entry_before(i)) << "a copy is written before its journal entry is on disk:\n" << line;
    }
    if (contains(line, "rename(") && contains(line, "\"" + catalog_file + "\"")) {
      ++renames;
      const long last_fill = trace.last_before(i, [&](const std::string& l) {
        return contains(l, "copy_file_range(") && (contains(l, (event.root / "12").string() + "/") ||
                                                   contains(l, (event.root / "Unsorted").string() + "/"));
      });
      const long synced = trace.last_before(i, [&](const std::string& l) { return contains(l, "syncfs("); });
      if (last_fill >= 0) {
        EXPECT_GT(synced, last_fill) << "the catalog listing new copies replaces the old one before they are on disk";
      }
      EXPECT_GT(trace.last_before(i, [&](const std::string& l) {
                  return contains(l, "fsync(") && contains(l, catalog_file.substr(0, catalog_file.size() - 5));
                }),
                trace.last_before(i, [&](const std::string& l) { return contains(l, "write(") && contains(l, ".tmp>"); }))
          << "the catalog is renamed into place before its bytes are on disk";
    }
    if (contains(line, "unlink(\"" + (event.root / "Unsorted").string() + "/")) {
      ++deletions;
      const long renamed = trace.last_before(i, [&](const std::string& l) {
        return contains(l, "rename(") && contains(l, "\"" + catalog_file + "\"");
      });
      ASSERT_GE(renamed, 0) << "an old copy is deleted before the catalog forgets it:\n" << line;
      const std::string folder = catalog_path(event.root).parent_path().string();
      const long dir_synced = trace.last_before(i, [&](const std::string& l) {
        return contains(l, "fsync(") && contains(l, folder + ">");
      });
      EXPECT_GT(dir_synced, renamed) << "an old copy is deleted before the catalog's rename is on disk:\n" << line;
    }
  }
  EXPECT_EQ(creates, 5 + 3);
  EXPECT_EQ(fills, 5 + 3);
  EXPECT_EQ(renames, 2);
  EXPECT_EQ(deletions, 5);
}

}  // namespace
}  // namespace corvanta::testing
