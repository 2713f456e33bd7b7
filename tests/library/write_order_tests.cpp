// The order in which filings and an import reach the disk, read from the
// system calls they make (this test program runs itself under strace):
// the journal entries naming a copy, and the journal's own entry in its
// folder, are synced before the copy is created, and the entries before
// any byte goes into it; each copy's bytes (fdatasync) and its folder and
// the event folder (fsync) are synced before the catalog that lists it is
// renamed into place; the catalog and its folder are synced before any
// old copy is deleted; the folders of the deletions are synced before the
// journal goes, and so are the deletions of what a killed filing left.
// Nothing waits for the whole file system (no syncfs).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
// whose fixture folder the variable names into a new folder, imports its
// card, moves the filed photos on into "Rejected" and undoes that move.
TEST(WriteOrderTraced, FilingImportMoveUndo) {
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
  auto moved = file_photos_core(base / "data", id, ids, "Rejected");
  ASSERT_TRUE(moved) << moved.error();
  auto undone = undo_last_core(base / "data", id);
  ASSERT_TRUE(undone) << undone.error();
  ASSERT_EQ(undone->count, 5u);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// One system call of the trace: its whole text without the thread's id (a
// call that another thread's calls interrupted in the log is put together
// again), and the lines at which it began and ended.
struct Call {
  std::string text;
  long began = 0;
  long ended = 0;
};

// The calls of an `strace -f` log, in the order in which they ended.
std::vector<Call> read_calls(const fs::path& log) {
  std::vector<Call> calls;
  std::map<std::string, Call> unfinished;  // by thread id
  std::ifstream in(log);
  long index = 0;
  for (std::string line; std::getline(in, line); ++index) {
    // "1234 call(...)", the id padded with blanks when ids differ in length.
    const std::string thread = line.substr(0, line.find(' '));
    line.erase(0, line.find_first_not_of(' ', thread.size()));
    if (const auto cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[thread] = Call{line.substr(0, cut), index, index};
      continue;
    }
    if (const auto resumed = line.find("<... "); resumed != std::string::npos && unfinished.contains(thread)) {
      Call call = std::move(unfinished[thread]);
      unfinished.erase(thread);
      const auto rest = line.find("resumed>", resumed);
      call.text += rest == std::string::npos ? line : line.substr(rest + 8);
      call.ended = index;
      calls.push_back(std::move(call));
      continue;
    }
    calls.push_back(Call{line, index, index});
  }
  return calls;
}

// The paths of the descriptors a call names, as strace -y shows them
// ("5</a/b>"), in order; its result's last when it returns one.
std::vector<std::string> descriptor_paths(const std::string& text) {
  std::vector<std::string> paths;
  for (auto at = text.find("</"); at != std::string::npos; at = text.find("</", at + 1)) {
    const auto end = text.find('>', at);
    if (end == std::string::npos) break;
    paths.push_back(text.substr(at + 1, end - at - 1));
  }
  return paths;
}

// The path a call acts on: the first one in quotes (unlink, rename), the
// one it opened (openat), or that of the first descriptor it is given.
std::string named_path(const std::string& text) {
  const auto open = text.find('(');
  if (open == std::string::npos) return {};
  const std::vector<std::string> paths = descriptor_paths(text);
  if (text.starts_with("openat(")) {
    const bool opened = text.find(") = ") != std::string::npos && text.find(") = -1") == std::string::npos;
    return opened && !paths.empty() ? paths.back() : std::string();
  }
  const auto quote = text.find('"', open);
  const auto angle = text.find("</", open);
  if (quote != std::string::npos && (angle == std::string::npos || quote < angle)) {
    return text.substr(quote + 1, text.find('"', quote + 1) - quote - 1);
  }
  return paths.empty() ? std::string() : paths.front();
}

bool call_of(const Call& call, const std::string& name) { return call.text.starts_with(name + "("); }

TEST(WriteOrder, IsJournalCopiesCatalogThenDeletions) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
  EventFixture event;
  Catalog catalog = event.load();
  for (int i = 0; i < 5; ++i) catalog.photos.push_back(event.photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".JPG"));
  event.save(catalog);
  fs::create_directories(event.dir / "newcard");
  for (int i = 0; i < 3; ++i) write_bytes(event.dir / "newcard" / ("DSC_" + std::to_string(i) + ".JPG"), "card bytes " + std::to_string(i));
  // What a killed filing left: a copy that its journal names and no
  // catalog lists. The first operation deletes it.
  const fs::path stray = event.root / "12" / "STRAY.JPG";
  write_bytes(stray, "bytes of a killed filing");
  using namespace std::string_literals;
  write_bytes(filing_journal_path(event.root), "+12/STRAY.JPG\0"s + "12/STRAY.JPG\0"s);

  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const fs::path log = event.dir / "trace.log";
  // The traced run leaves out the leak check of a sanitizer build: it does
  // not work under ptrace.
  const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                              std::string(kTracedEnv) + "='" + event.dir.string() + "' CORVANTA_TRACED_EVENT_ID='" +
                              event.event_id + "' strace -f -qq -y -o '" + log.string() +
                              "' -e trace=openat,write,writev,copy_file_range,fdatasync,fsync,syncfs,sync,rename,renameat,"
                              "renameat2,unlink,unlinkat "
                              "'" + self + "' --gtest_filter=WriteOrderTraced.FilingImportMoveUndo > '" +
                              (event.dir / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << read_all(event.dir / "out.txt");
  ASSERT_TRUE(contains(read_all(event.dir / "out.txt"), "[  PASSED  ] 1 test")) << read_all(event.dir / "out.txt");

  const std::vector<Call> calls = read_calls(log);
  const std::string root = event.root.string();
  const std::string hidden = event_data_dir(event.root).string();
  const std::string journal = filing_journal_path(event.root).string();
  const std::string catalog_file = catalog_path(event.root).string();
  const std::string catalog_temp = temporary_path(catalog_path(event.root)).string();
  // A copy file: in a folder of the event other than its hidden one.
  const auto is_copy = [&](const std::string& path) {
    return path.starts_with(root + "/") && !path.starts_with(hidden + "/") &&
           fs::path(path).parent_path().parent_path() == event.root;
  };

  // A sync covers what ended before it began, and is on disk once it ended.
  struct Span {
    long began = -1, ended = -1;
  };
  const auto last = [](const std::map<std::string, Span>& spans, const std::string& key) {
    const auto it = spans.find(key);
    return it == spans.end() ? Span{} : it->second;
  };
  // `sync` began after `done` ended, and ended before `call` began.
  const auto between = [](long done, const Span& sync, const Call& call) {
    return done >= 0 && sync.began > done && sync.ended >= 0 && sync.ended < call.began;
  };
  long journal_made = -1, journal_written = -1, catalog_renamed = -1, temp_written = -1;
  Span journal_synced, journal_listed, hidden_synced, temp_synced;
  std::map<std::string, Span> data_synced, folder_synced;
  std::map<std::string, long> created, filled;
  std::map<std::string, long> deleted_in;  // folder: when a copy was last deleted there
  std::set<std::string> since_rename;      // copies made since the last catalog rename
  int creates = 0, fills = 0, renames = 0, deletions = 0, journal_removals = 0;

  for (const Call& call : calls) {
    const std::string path = named_path(call.text);
    const Span span{call.began, call.ended};
    EXPECT_FALSE(call_of(call, "syncfs") || call_of(call, "sync")) << "a wait for the whole file system:\n" << call.text;
    if (call_of(call, "openat") && path == journal && contains(call.text, "O_CREAT")) journal_made = call.ended;
    if (call_of(call, "write") && path == journal) journal_written = call.ended;
    if (call_of(call, "fdatasync") && path == journal) journal_synced = span;
    if (call_of(call, "fsync") && path == hidden) {
      hidden_synced = span;
      if (journal_made >= 0 && call.began > journal_made) journal_listed = span;
    }
    if ((call_of(call, "write") || call_of(call, "writev")) && path == catalog_temp) temp_written = call.ended;
    if ((call_of(call, "fsync") || call_of(call, "fdatasync")) && path == catalog_temp) temp_synced = span;
    if (call_of(call, "fdatasync") && is_copy(path)) data_synced[path] = span;
    if (call_of(call, "fsync") && !is_copy(path)) folder_synced[path] = span;

    if (call_of(call, "openat") && contains(call.text, "O_CREAT") && is_copy(path) && !contains(call.text, "= -1")) {
      ++creates;
      created[path] = call.ended;
      since_rename.insert(path);
      EXPECT_TRUE(between(journal_written, journal_synced, call))
          << "a copy is created before its journal entry is on disk:\n" << call.text;
      EXPECT_TRUE(between(journal_made, journal_listed, call))
          << "a copy is created before the journal's own entry in its folder is on disk:\n" << call.text;
    }
    // The descriptor written to is the second one named.
    if (const std::vector<std::string> fds = descriptor_paths(call.text);
        call_of(call, "copy_file_range") && fds.size() >= 2 && is_copy(fds[1]) && !contains(call.text, ") = 0")) {
      const std::string& target = fds[1];
      ++fills;
      filled[target] = call.ended;
      EXPECT_TRUE(between(journal_written, journal_synced, call))
          << "a copy is written before its journal entry is on disk:\n" << call.text;
    }
    if (call_of(call, "rename") && contains(call.text, "\"" + catalog_file + "\"")) {
      ++renames;
      EXPECT_TRUE(between(temp_written, temp_synced, call))
          << "the catalog is renamed into place before its bytes are on disk";
      for (const std::string& copy : since_rename) {
        const std::string folder = fs::path(copy).parent_path().string();
        EXPECT_TRUE(between(filled.contains(copy) ? filled[copy] : -1, last(data_synced, copy), call))
            << copy << ": listed by a catalog before its bytes are on disk";
        EXPECT_TRUE(between(created[copy], last(folder_synced, folder), call))
            << copy << ": listed by a catalog before its folder's entry for it is on disk";
        EXPECT_TRUE(between(created[copy], last(folder_synced, root), call))
            << copy << ": listed by a catalog before the event folder's entries are on disk";
      }
      since_rename.clear();
      catalog_renamed = call.ended;
    }
    if (call_of(call, "unlink") && path == stray.string()) {
      ++deletions;
      deleted_in[fs::path(path).parent_path().string()] = call.ended;
      continue;
    }
    if (call_of(call, "unlink") && is_copy(path)) {
      ++deletions;
      deleted_in[fs::path(path).parent_path().string()] = call.ended;
      EXPECT_TRUE(between(catalog_renamed, hidden_synced, call))
          << "an old copy is deleted before the catalog that forgets it is on disk:\n" << call.text;
    }
    if (call_of(call, "unlink") && path == journal) {
      ++journal_removals;
      for (const auto& [folder, when] : deleted_in) {
        EXPECT_TRUE(between(when, last(folder_synced, folder), call))
            << "the journal goes before the deletions in " << folder << " are on disk";
      }
      deleted_in.clear();
    }
  }
  // The killed filing's copy; filing 5, import 3, the move of 5 into
  // "Rejected", its undo.
  EXPECT_EQ(creates, 5 + 3 + 5 + 5);
  EXPECT_EQ(fills, 5 + 3 + 5 + 5);
  EXPECT_EQ(renames, 4);
  EXPECT_EQ(deletions, 1 + 5 + 5 + 5);
  EXPECT_EQ(journal_removals, 1 + 4);
  EXPECT_FALSE(fs::exists(stray));
}

}  // namespace
}  // namespace corvanta::testing
