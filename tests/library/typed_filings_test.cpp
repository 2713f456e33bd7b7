// The record of the typed filings not made yet, and what the next start
// tells of it: the filings whose photos are still not where they were typed
// for, checked against the catalogs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "event_fixture.hpp"
#include "library/typed_filings.hpp"

namespace corvanta::testing {
namespace {

std::vector<std::string> lines(const std::vector<UnmadeFiling>& unmade) {
  std::vector<std::string> out;
  for (const UnmadeFiling& filing : unmade) {
    std::string line = filing.event_name + ":";
    for (const std::string& name : filing.file_names) line += " " + name;
    line += " ->";
    for (const std::string& number : filing.numbers) line += " " + number;
    out.push_back(line);
  }
  return out;
}

TEST(TypedFilings, TheNextStartTellsOnceTheFilingsWhosePhotosAreNotWhereTheyWereTypedFor) {
  EventFixture event;
  Catalog catalog = default_catalog();
  catalog.photos = {event.photo("p1", "IMG_0001.jpg"), event.photo("p2", "IMG_0002.jpg"),
                    event.photo("p3", "IMG_0003.jpg"), event.photo("p4", "IMG_0004.jpg"),
                    event.photo("p5", "IMG_0005.jpg")};
  // p1 was filed into 12 (its record not yet written again when the window
  // ended); p4 was split into 17 only; p5 was set aside.
  catalog.photos[0].copies = {{"12", "IMG_0001.jpg"}};
  catalog.photos[3].copies = {{"17", "IMG_0004.jpg"}};
  catalog.photos[4].copies = {{"Rejected", "IMG_0005.jpg"}};
  event.save(catalog);

  const std::vector<TypedFiling> typed = {
      {event.event_id, {"p1"}, {"12"}},
      {event.event_id, {"p2", "p3", "gone"}, {"007"}},
      {event.event_id, {"p4"}, {"17", "42"}},
      {event.event_id, {"p5"}, {"Rejected"}},
      {"no-such-event", {"p1"}, {"12"}},
      {event.event_id, {"p2"}, {"Unsorted"}},
  };
  ASSERT_TRUE(note_typed_filings(event.data_root, typed).has_value());
  ASSERT_TRUE(std::filesystem::exists(typed_filings_path(event.data_root)));

  auto unmade = take_unmade_filings(event.data_root);
  ASSERT_TRUE(unmade.has_value()) << unmade.error();
  EXPECT_EQ(lines(*unmade), (std::vector<std::string>{
                                "Spring Gala: IMG_0002.jpg IMG_0003.jpg -> 7",
                                "Spring Gala: IMG_0004.jpg -> 17 42",
                            }));
  EXPECT_EQ(unmade->front().event_id, event.event_id);
  // Told once: the record is taken.
  EXPECT_FALSE(std::filesystem::exists(typed_filings_path(event.data_root)));
  auto again = take_unmade_filings(event.data_root);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST(TypedFilings, AnEmptyListRemovesTheRecordAndABrokenRecordTellsNothing) {
  EventFixture event;
  ASSERT_TRUE(note_typed_filings(event.data_root, {{event.event_id, {"p1"}, {"12"}}}).has_value());
  ASSERT_TRUE(note_typed_filings(event.data_root, {}).has_value());
  EXPECT_FALSE(std::filesystem::exists(typed_filings_path(event.data_root)));
  ASSERT_TRUE(note_typed_filings(event.data_root, {}).has_value()) << "nothing to remove is no failure";

  write_bytes(typed_filings_path(event.data_root), "[{\"eventId\":");
  auto unmade = take_unmade_filings(event.data_root);
  ASSERT_TRUE(unmade.has_value()) << unmade.error();
  EXPECT_TRUE(unmade->empty());
  EXPECT_FALSE(std::filesystem::exists(typed_filings_path(event.data_root)));
}

TEST(TypedFilings, AnEventWhoseCatalogCannotBeReadIsToldWithoutItsPhotoNames) {
  EventFixture event;
  ASSERT_TRUE(note_typed_filings(event.data_root, {{event.event_id, {"p1"}, {"12"}}}).has_value());
  // The catalog is a folder now: it cannot be read.
  std::filesystem::remove(catalog_path(event.root));
  std::filesystem::create_directories(catalog_path(event.root));
  auto unmade = take_unmade_filings(event.data_root);
  ASSERT_TRUE(unmade.has_value()) << unmade.error();
  EXPECT_EQ(lines(*unmade), std::vector<std::string>{"Spring Gala: -> 12"});
}

}  // namespace
}  // namespace corvanta::testing
