// Named pipes (and other files that are not regular files) on a card, in an
// event's hidden folder and in the data root: every command still answers
// at once, through the headless front end, whose replies are awaited with a
// short deadline. A pipe without a writer makes a plain open wait for ever,
// under the library lock, so every other command of the data root would
// wait as well.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/headless_session.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Session = test::HeadlessSession;

bool is_pipe(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Puts a named pipe in place of whatever is at `path`.
void make_pipe(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}


// A pipe named like a photo beside a real one on the card is skipped like a
// file that cannot be copied; the import answers and the photo comes in.
TEST(SpecialFiles, APipeOnTheCardIsSkippedAndTheImportAnswers) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
  test::write_bytes(t.card_ / "IMG_0003.JPG", test::sample_jpeg(3));
  make_pipe(t.card_ / "IMG_0002.JPG");
  const JsonValue imported = t.ok("import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_ / "IMG_0002.JPG") +
                                                        "," + Session::quoted(t.card_ / "IMG_0003.JPG") + "]}");
  ASSERT_TRUE(imported.is_object());
  EXPECT_EQ(imported.find("imported")->as_number().u, 1u);
  EXPECT_EQ(imported.find("skipped")->as_number().u, 1u);
  EXPECT_EQ(t.unsorted_ids().size(), 2u);
  EXPECT_FALSE(fs::exists(t.root_ / "Unsorted" / "IMG_0002.JPG"));
  EXPECT_TRUE(is_pipe(t.card_ / "IMG_0002.JPG"));  // a source is only read
}

// A pipe in the event's hidden folder or in the data root, in place of each
// file read there: the command answers, and where it needs that file it
// says which one it refused.
TEST(SpecialFiles, APipeInTheHiddenFolderOrTheDataRootIsRefusedByName) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  struct Case {
    std::string name;
    std::function<fs::path(Session&)> place;
    std::function<void(Session&, const fs::path& pipe)> check;
  };
  const std::vector<Case> cases = {
      {"the filing journal", [](Session& t) { return t.root_ / ".orbeline" / "filing.pending"; },
       [](Session& t, const fs::path& pipe) {
         // The listing finishes no interrupted filing from it and answers;
         // a filing, which must keep its journal, is refused.
         EXPECT_EQ(t.unsorted_ids().size(), 1u);
         EXPECT_EQ(t.err("file_photos", t.file_args("12")),
                   "Could not write the event's filing journal " + pipe.string() + " (Not a regular file)");
         test::write_bytes(t.card_ / "IMG_0003.JPG", test::sample_jpeg(3));
         EXPECT_EQ(t.err("import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_ / "IMG_0003.JPG") + "]}"),
                   "Could not write the event's filing journal " + pipe.string() + " (Not a regular file)");
         EXPECT_EQ(t.unsorted_ids().size(), 1u);
         EXPECT_FALSE(fs::exists(t.root_ / "12" / "IMG_0001.JPG"));
         EXPECT_FALSE(fs::exists(t.root_ / "Unsorted" / "IMG_0003.JPG"));
         EXPECT_TRUE(is_pipe(pipe));
       }},
      {"the sources' looks", [](Session& t) { return t.root_ / ".orbeline" / "sources"; },
       [](Session& t, const fs::path& pipe) {
         // Only a cache: the import goes on without it and writes it anew.
         test::write_bytes(t.card_ / "IMG_0003.JPG", test::sample_jpeg(3));
         const JsonValue imported = t.ok("import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_) + "]}");
         // (The document model gives an object's members in key order.)
         EXPECT_EQ(to_compact_json(imported), R"({"completed":0,"imported":1,"missing":[],"notCompleted":[],"removed":0,"skipped":1})");
         EXPECT_TRUE(fs::is_regular_file(pipe));
       }},
      {"the catalog", [](Session& t) { return t.root_ / ".orbeline" / "catalog.json"; },
       [](Session& t, const fs::path& pipe) {
         EXPECT_EQ(t.err("list_photos", t.ev_ + R"(,"folder":"Unsorted"})"), pipe.string() + " is not a regular file");
         const JsonValue events = t.ok("list_events");
         EXPECT_TRUE(events.is_array() && events.as_array().size() == 1) << to_compact_json(events);
         EXPECT_TRUE(is_pipe(pipe));
       }},
      {"the event's lock", [](Session& t) { return t.root_ / ".orbeline" / "event.lock"; },
       [](Session& t, const fs::path&) {
         // Never waited on as a pipe: the listing answers.
         EXPECT_EQ(t.unsorted_ids().size(), 1u);
       }},
      {"the events index", [](Session& t) { return t.data_root_ / "events.json"; },
       [](Session& t, const fs::path& pipe) {
         EXPECT_EQ(t.err("list_events"), pipe.string() + " is not a regular file");
         EXPECT_TRUE(is_pipe(pipe));
       }},
      {"the crash report", [](Session& t) { return t.data_root_ / "crash-pending.json"; },
       [](Session& t, const fs::path&) { EXPECT_TRUE(t.ok("pending_crash").is_null()); }},
      {"the sharing switch", [](Session& t) { return t.data_root_ / "recognition.json"; },
       [](Session& t, const fs::path&) {
         const JsonValue sharing = t.ok("recognition_sharing");
         EXPECT_TRUE(sharing.is_bool() && !sharing.as_bool()) << to_compact_json(sharing);
       }},
      {"the engine log", [](Session& t) { return t.data_root_ / "engine.log"; },
       [](Session& t, const fs::path& pipe) {
         // The photo is filed; its look cannot be learned without the engine.
         const JsonValue filed = t.ok("file_photos", t.file_args("12"));
         const JsonValue* count = filed.is_object() ? filed.find("filed") : nullptr;
         EXPECT_TRUE(count && count->as_number().u == 1) << to_compact_json(filed);
         EXPECT_TRUE(fs::exists(t.root_ / "12" / "IMG_0001.JPG"));
         EXPECT_TRUE(is_pipe(pipe));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh data root and tool per case: a tool that hung is killed.
    Session t;
    if (!t.start()) continue;
    const fs::path pipe = c.place(t);
    std::error_code ignored;
    fs::remove(pipe, ignored);
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
    c.check(t, pipe);
  }
}

}  // namespace
}  // namespace corvanta
