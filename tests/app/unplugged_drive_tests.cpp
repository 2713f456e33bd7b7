// An event on a drive that is unplugged while the program runs: the event's
// folder is gone and the folder the drive was mounted on stays behind,
// empty and writable. Nothing may be made there: a copy put there would be
// hidden under the drive when it comes back, and the photographer, told
// that the card was imported, could format the card.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_session.hpp"
#include "support/files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using Session = test::HeadlessSession;

// Whether the event summary says that the event's folder cannot be found
// (a failure when the summary does not say either way).
bool folder_missing(const JsonValue& summary) {
  const JsonValue* flag = summary.is_object() ? summary.find("folderMissing") : nullptr;
  EXPECT_TRUE(flag != nullptr && flag->is_bool()) << to_compact_json(summary);
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

TEST(UnpluggedDrive, NoCommandMakesTheEventAgainAndTheEventIsWholeWhenTheDriveIsBack) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
  t.ok("accept_privacy", t.ev_ + "}");
  t.ok("file_photos", t.file_args("12"));
  test::write_bytes(t.card_ / "IMG_0002.JPG", test::sample_jpeg(2));
  t.ok("import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_ / "IMG_0002.JPG") + "]}");
  const std::string catalog_before = test_support::read_bytes(t.root_ / ".orbeline" / "catalog.json");

  // Unplugged: the event folder goes with the drive.
  const fs::path drive = t.engine_.dir() / "drive";
  fs::rename(t.root_, drive);
  const std::string missing =
      "The event's folder " + t.root_.string() + " cannot be found. Is the drive that holds it connected?";
  test::write_bytes(t.card_ / "IMG_0003.JPG", test::sample_jpeg(3));
  const std::string photo = R"(,"photoIds":[")" + t.photo_id_ + R"("]})";
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_) + "]}"},
      {"file_photos", t.file_args("13")},
      {"file_photos", t.file_args("Unsorted")},
      {"file_split", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"(","numbers":["14","15"]})"},
      {"delete_photos", t.ev_ + photo},
      {"undo_last", t.ev_ + "}"},
      {"create_folder", t.ev_ + R"(,"number":"16"})"},
      {"reveal_folder", t.ev_ + R"(,"folder":"16"})"},
      {"set_watch", t.ev_ + R"(,"path":)" + Session::quoted(t.card_) + "}"},
      {"set_roster", t.ev_ + R"(,"roster":"12 Anna"})"},
      {"accept_privacy", t.ev_ + "}"},
      {"file_confident", t.ev_ + "}"},
  };
  for (const auto& [command, args] : changes) {
    SCOPED_TRACE(command + " " + args);
    EXPECT_EQ(t.err(command, args), missing);
    EXPECT_FALSE(fs::exists(t.root_)) << "made again by " << command;
  }
  // What only reads the event says so too: an event that is away is not an
  // empty one. Nothing is made by these either.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"list_folders", t.ev_ + "}"},
      {"list_photos", t.ev_ + R"(,"folder":"Unsorted"})"},
      {"list_photos", t.ev_ + R"(,"folder":"12"})"},
      {"start_sort", t.ev_ + "}"},
      {"poll_watch", t.ev_ + "}"},
      {"score_missing", t.ev_ + "}"},
      {"thumbnail", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"("})"},
      {"thumbnail", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"(","large":true})"},
      {"number_crop", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"(","index":0})"},
  };
  for (const auto& [command, args] : reads) {
    SCOPED_TRACE(command + " " + args);
    EXPECT_EQ(t.err(command, args), missing);
    EXPECT_FALSE(fs::exists(t.root_)) << "made again by " << command;
  }
  EXPECT_FALSE(t.ok("sort_progress", t.ev_ + "}").find("running")->as_bool());
  // The event is still listed and opened, marked as away.
  const JsonValue listed = t.ok("list_events");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_TRUE(folder_missing(listed.as_array()[0]));
  EXPECT_TRUE(folder_missing(t.ok("get_event", t.ev_ + "}")));
  EXPECT_FALSE(fs::exists(t.root_));

  // Plugged in again: the event is as it was, and takes changes again.
  fs::rename(drive, t.root_);
  EXPECT_EQ(test_support::read_bytes(t.root_ / ".orbeline" / "catalog.json"), catalog_before);
  EXPECT_EQ(t.unsorted_ids().size(), 1u);
  EXPECT_TRUE(fs::exists(t.root_ / "12" / "IMG_0001.JPG"));
  const JsonValue back = t.ok("get_event", t.ev_ + "}");
  EXPECT_FALSE(folder_missing(back));
  EXPECT_EQ(back.find("photoCount")->as_number().u, 2u);
  t.ok("thumbnail", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"("})");
  t.ok("file_photos", t.file_args("13"));
  EXPECT_TRUE(fs::exists(t.root_ / "13" / "IMG_0001.JPG"));
}

// A program started while the drive is away has never seen the event's
// catalog: it lists the event as away, not as an event without photos, and
// shows its photos once the drive is back.
TEST(UnpluggedDrive, AProgramStartedWithTheDriveAwayListsTheEventAsAwayUntilItIsBack) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
  t.tool_.kill();
  const fs::path drive = t.engine_.dir() / "drive";
  fs::rename(t.root_, drive);
  auto tool = test::HeadlessTool::start(t.data_root_, t.engine_);
  ASSERT_TRUE(tool.has_value()) << tool.error();
  t.tool_ = std::move(*tool);

  const JsonValue away = t.ok("list_events");
  ASSERT_TRUE(away.is_array());
  ASSERT_EQ(away.as_array().size(), 1u);
  EXPECT_TRUE(folder_missing(away.as_array()[0]));
  EXPECT_EQ(t.err("list_folders", t.ev_ + "}"),
            "The event's folder " + t.root_.string() + " cannot be found. Is the drive that holds it connected?");

  fs::rename(drive, t.root_);
  const JsonValue back = t.ok("list_events");
  ASSERT_TRUE(back.is_array());
  ASSERT_EQ(back.as_array().size(), 1u);
  EXPECT_FALSE(folder_missing(back.as_array()[0]));
  EXPECT_EQ(back.as_array()[0].find("photoCount")->as_number().u, 1u);
  EXPECT_EQ(t.unsorted_ids().size(), 1u);
}

}  // namespace
}  // namespace corvanta
