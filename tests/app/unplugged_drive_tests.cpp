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

TEST(UnpluggedDrive, NoCommandMakesTheEventAgainAndTheEventIsWholeWhenTheDriveIsBack) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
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
  // Listings answer, with nothing in the event, and make nothing either.
  EXPECT_TRUE(t.ok("list_events").is_array());
  EXPECT_TRUE(t.ok("list_folders", t.ev_ + "}").is_array());
  EXPECT_TRUE(t.unsorted_ids().empty());
  t.ok("poll_watch", t.ev_ + "}");
  t.ok("score_missing", t.ev_ + "}");
  EXPECT_FALSE(fs::exists(t.root_));

  // Plugged in again: the event is as it was, and takes changes again.
  fs::rename(drive, t.root_);
  EXPECT_EQ(test_support::read_bytes(t.root_ / ".orbeline" / "catalog.json"), catalog_before);
  EXPECT_EQ(t.unsorted_ids().size(), 1u);
  EXPECT_TRUE(fs::exists(t.root_ / "12" / "IMG_0001.JPG"));
  t.ok("file_photos", t.file_args("13"));
  EXPECT_TRUE(fs::exists(t.root_ / "13" / "IMG_0001.JPG"));
}

}  // namespace
}  // namespace corvanta
