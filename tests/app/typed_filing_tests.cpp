// The record of typed filings through the filing commands: a filing made
// leaves it, a failed one stays until the page says it has shown the
// failure, and one the page never showed is told at the next start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_session.hpp"
#include "library/typed_filings.hpp"
#include "support/files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using Session = test::HeadlessSession;

// The keys the records of typed filings in the data root hold.
std::set<std::string> keys_on_disk(const fs::path& data_root) {
  std::set<std::string> keys;
  std::error_code error;
  for (fs::directory_iterator it(typed_filings_folder(data_root), error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    auto parsed = parse_json<std::vector<TypedFiling>>(test_support::read_bytes(it->path()));
    if (!parsed) continue;
    for (const TypedFiling& filing : *parsed) keys.insert(filing.key);
  }
  return keys;
}

// Waits (up to a generous limit) until the records hold exactly `keys`: the
// record is written by a thread of its own after the reply.
::testing::AssertionResult records_hold(const fs::path& data_root, const std::set<std::string>& keys) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::set<std::string> seen = keys_on_disk(data_root);
  while (seen != keys && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = keys_on_disk(data_root);
  }
  if (seen == keys) return ::testing::AssertionSuccess();
  std::string held;
  for (const std::string& key : seen) held += " " + key;
  return ::testing::AssertionFailure() << "the records hold:" << held;
}

// The event's id as JSON text (the session's arguments begin with it).
std::string event_id_json(const Session& t) { return t.ev_.substr(std::string(R"({"eventId":)").size()); }

// A filing's note as the page sends it with its command.
std::string typed_json(const Session& t, const std::string& key, const std::vector<std::string>& numbers) {
  std::string list;
  for (const std::string& number : numbers) list += (list.empty() ? "" : ",") + test::json_quote(number);
  return R"("typed":{"eventId":)" + event_id_json(t) +
         R"(,"photoIds":[")" + t.photo_id_ + R"("],"numbers":[)" + list + R"(],"key":)" + test::json_quote(key) + "}";
}

TEST(TypedFilingCommands, AFailedFilingStaysUntilThePageHasShownItAndOneNeverShownIsToldAtTheNextStart) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
  t.ok("accept_privacy", t.ev_ + "}");
  const std::string photo = R"(,"photoIds":[")" + t.photo_id_ + R"("])";
  const std::string split = R"(,"photoId":")" + t.photo_id_ + R"(")";

  // The filings as the page sends them, each carrying its note; the drive is
  // pulled for the first one.
  const fs::path drive = t.engine_.dir() / "drive";
  fs::rename(t.root_, drive);
  EXPECT_NE(t.err("file_photos", t.ev_ + photo + R"(,"folder":"13",)" + typed_json(t, "page/1", {"13"}) + "}"), "");
  fs::rename(drive, t.root_);
  EXPECT_EQ(t.err("file_split", t.ev_ + split + R"(,"numbers":["14"],)" + typed_json(t, "page/2", {"14"}) + "}"),
            "Choose at least two competition numbers.");
  EXPECT_TRUE(records_hold(t.data_root_, {"page/1", "page/2"})) << "failed filings stay until shown";
  t.ok("file_photos", t.ev_ + photo + R"(,"folder":"15",)" + typed_json(t, "page/3", {"15"}) + "}");
  t.ok("file_split", t.ev_ + split + R"(,"numbers":["16","17"],)" + typed_json(t, "page/4", {"16", "17"}) + "}");
  EXPECT_TRUE(records_hold(t.data_root_, {"page/1", "page/2"})) << "made filings leave";

  // The page has shown the first failure; a key it never noted changes nothing.
  EXPECT_TRUE(t.ok("typed_filing_told", R"({"key":"page/1"})").is_null());
  EXPECT_TRUE(t.ok("typed_filing_told", R"({"key":"page/99"})").is_null());
  EXPECT_TRUE(records_hold(t.data_root_, {"page/2"}));

  // Killed before the page showed the second: the next start tells it, once.
  t.tool_.kill();
  auto again = test::HeadlessTool::start(t.data_root_, t.engine_);
  ASSERT_TRUE(again.has_value()) << again.error();
  t.tool_ = std::move(*again);
  const JsonValue told = t.ok("unmade_filings", R"({"page":"next"})");
  ASSERT_TRUE(told.is_array()) << to_compact_json(told);
  ASSERT_EQ(told.as_array().size(), 1u) << to_compact_json(told);
  EXPECT_EQ(to_compact_json(told.as_array()[0]),
            R"({"eventId":)" + event_id_json(t) +
                R"(,"eventName":"Gala","fileNames":["IMG_0001.JPG"],"numbers":["14"]})");
  EXPECT_EQ(to_compact_json(t.ok("unmade_filings", R"({"page":"later"})")), "[]") << "told once";
}

}  // namespace
}  // namespace corvanta
