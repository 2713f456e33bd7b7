#pragma once
// A data root with one event that holds one imported photo, driven through
// the headless front end; every reply is awaited with a short deadline, so
// a command that hangs fails its test instead of stopping it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_client.hpp"
#include "engine/fake_engine.hpp"
#include "records/json.hpp"

namespace corvanta::test {

// How long a command under test may take: far more than any of them needs.
inline constexpr std::chrono::seconds kAnswerLimit{5};

// A data root with one event that holds one imported photo, driven through
// the headless front end.
class HeadlessSession {
 public:
  // Creates the event and imports the photo; false (with the failure
  // reported) when that did not work.
  bool start() {
    data_root_ = engine_.dir() / "root";
    card_ = engine_.dir() / "card";
    std::filesystem::create_directories(card_);
    std::filesystem::create_directories(engine_.dir() / "shoots");
    write_bytes(card_ / "IMG_0001.JPG", sample_jpeg(1));
    auto tool = HeadlessTool::start(data_root_, engine_);
    if (!tool) {
      ADD_FAILURE() << tool.error();
      return false;
    }
    tool_ = std::move(*tool);

    const JsonValue event =
        ok("create_event", R"({"name":"Gala","parent":)" + quoted(engine_.dir() / "shoots") + "}");
    if (!event.is_object()) return false;
    ev_ = R"({"eventId":")" + event.find("id")->as_string() + R"(")";
    root_ = event.find("root")->as_string();
    ok("import_photos", ev_ + R"(,"paths":[)" + quoted(card_ / "IMG_0001.JPG") + "]}");
    const auto ids = unsorted_ids();
    EXPECT_EQ(ids.size(), 1u);
    if (ids.size() != 1) return false;
    photo_id_ = ids[0];
    return true;
  }

  static std::string quoted(const std::filesystem::path& path) { return json_quote(path.string()); }

  // The reply of one command, or a failure when none came within the limit.
  std::optional<HeadlessReply> call(const std::string& command, const std::string& args) {
    auto reply = tool_.call(command, args, kAnswerLimit);
    if (!reply) {
      ADD_FAILURE() << command << " " << args << ": " << no_reply_text(reply.error());
      return std::nullopt;
    }
    return std::move(*reply);
  }
  JsonValue ok(const std::string& command, const std::string& args = "{}") {
    auto reply = call(command, args);
    if (!reply) return JsonValue();
    EXPECT_TRUE(reply->ok) << command << ": " << reply->error;
    return reply->value;
  }
  std::string err(const std::string& command, const std::string& args = "{}") {
    auto reply = call(command, args);
    if (!reply) return std::string();
    EXPECT_FALSE(reply->ok) << command << " answered " << reply->line;
    return reply->error;
  }

  std::vector<std::string> unsorted_ids() {
    std::vector<std::string> ids;
    const JsonValue views = ok("list_photos", ev_ + R"(,"folder":"Unsorted"})");
    if (!views.is_array()) return ids;
    for (const JsonValue& view : views.as_array()) ids.push_back(view.find("id")->as_string());
    return ids;
  }
  std::string file_args(const std::string& folder) const {
    return ev_ + R"(,"photoIds":[")" + photo_id_ + R"("],"folder":")" + folder + R"("})";
  }

  FakeEngine engine_;
  HeadlessTool tool_;  // killed before the engine's folder goes
  std::filesystem::path data_root_;
  std::filesystem::path card_;
  std::filesystem::path root_;
  std::string ev_;
  std::string photo_id_;
};

inline bool headless_tool_built() { return std::filesystem::exists(headless_program()); }

}  // namespace corvanta::test
