// A long day's work in the real window under a virtual display: thousands of
// bridge calls with replies of real size (thumbnails of camera-size photos,
// the photo list of a big folder), many of them in flight at once, a walk
// over every folder of the sidebar, and a sort paused and resumed. The window
// must come through all of it alive, with every reply intact.
//
// Bounded: about a minute on two loaded cores. Not built with the sanitizers
// (far too slow under them).

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "e2e/page.hpp"
#include "quality/image.hpp"

namespace corvanta::test {
namespace {

// A generated photo of `width` × `height` with a pattern of its own.
void write_photo(const fs::path& path, std::uint32_t width, std::uint32_t height, int shade) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &image.pixels[(std::size_t{y} * width + x) * 3];
      px[0] = static_cast<std::uint8_t>((shade * 37 + x / 4) % 256);
      px[1] = static_cast<std::uint8_t>((shade * 71 + y / 3) % 256);
      px[2] = static_cast<std::uint8_t>((shade * 13 + ((x ^ y) & 0x3F)) % 256);
    }
  }
  auto bytes = encode_jpeg(image);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  write_text(path, std::string(bytes->begin(), bytes->end()));
}

std::string photo_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
  return name;
}

// Creates an event and imports a folder into it; the event's id.
std::string event_with(WindowHarness& h, const std::string& name, const fs::path& card) {
  PageReply created = h.invoke("create_event", object({{"name", name}, {"parent", h.events_parent().string()}}));
  EXPECT_TRUE(created.ok) << created.error;
  const std::string id = text_of(created.value.find("id"));
  EXPECT_TRUE(h.invoke("accept_privacy", object({{"eventId", id}})).ok);
  PageReply imported =
      h.invoke("import_photos", object({{"eventId", id}, {"paths", array({JsonValue(card.string())})}}));
  EXPECT_TRUE(imported.ok) << imported.error;
  return id;
}

// Fires every call of `calls` ([command, args] pairs) at once from the page
// and checks each reply where it lands: a thumbnail is JPEG text of at least
// `min_thumb` characters, a photo list has `list_size` entries. Answers a
// short summary ("ok N" or the first failure).
const char* kRound = R"JS(
const [calls, minThumb, listSize, done] = arguments;
let ok = 0;
let failure = '';
Promise.all(calls.map(([command, args]) =>
  window.__CORVANTA__.invoke(command, args).then((value) => {
    if (command === 'thumbnail' && !(typeof value === 'string' && value.startsWith('/9j/') && value.length >= minThumb))
      failure = failure || ('a thumbnail came back damaged: ' + String(value).slice(0, 40));
    else if (command === 'list_photos' && !(Array.isArray(value) && value.length === listSize))
      failure = failure || ('a photo list came back with ' + (Array.isArray(value) ? value.length : typeof value));
    else ok += 1;
  }, (e) => { failure = failure || (command + ' failed: ' + String(e)); })
)).then(() => done(failure || ('ok ' + ok)));
)JS";

TEST(Soak, TheWindowCarriesADaysWorkOfBridgeCallsFolderWalksAndASort) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  // The card: 48 camera-size photos. The engine reads one of five numbers on
  // most of them and nothing on every sixth, which stay unsorted.
  constexpr int kCamera = 48;
  constexpr int kSmall = 300;
  const fs::path card = h.dir() / "card";
  const fs::path big_card = h.dir() / "big-card";
  fs::create_directories(card);
  fs::create_directories(big_card);
  std::string paths;
  for (int i = 1; i <= kCamera; ++i) {
    write_photo(card / photo_name(i), 3000, 2000, i);
    fs::last_write_time(card / photo_name(i), fs::file_time_type::clock::now() - std::chrono::minutes(100 - i));
    if (i % 6 == 0) continue;
    const std::string number = std::to_string(11 + i % 5);
    if (!paths.empty()) paths += ',';
    paths += "\"" + photo_name(i) + R"(":{"delay_ms":40,"reply":{"ok":true,"subjects":[{"embedding":[)" +
             std::to_string(0.1 * (i % 5)) + R"(,0.5,0.25],"number":")" + number +
             R"(","numberConfidence":0.95,"area":0.2}]}})";
  }
  // A second card of many small photos, for long photo lists.
  for (int i = 1; i <= kSmall; ++i) write_photo(big_card / photo_name(i), 64, 48, i);
  const std::string scenario = R"({"paths":{)" + paths +
                               R"(},"default":{"delay_ms":40,"reply":{"ok":true,"subjects":[]}}})";
  auto started = h.start(scenario);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(h.wait_for_script("document.readyState === 'complete' && document.getElementById('event-folder')",
                                std::chrono::seconds(30)))
      << "the page did not render\n" << h.logs();
  // Rounds wait for their slowest call, not for a guessed time.
  ASSERT_TRUE(h.post("/timeouts", object({{"script", 240000}})).has_value());

  const std::string photos_event = event_with(h, "Camera card", card);
  const std::string list_event = event_with(h, "Big card", big_card);
  ASSERT_FALSE(HasFailure());
  PageReply listed = h.invoke("list_photos", object({{"eventId", photos_event}, {"folder", "Unsorted"}}));
  ASSERT_TRUE(listed.ok && listed.value.is_array()) << listed.error;
  ASSERT_EQ(listed.value.as_array().size(), std::size_t{kCamera});
  JsonValue::Array photo_ids;
  for (const JsonValue& photo : listed.value.as_array()) photo_ids.emplace_back(text_of(photo.find("id")));

  // One round: every thumbnail, small and large, and many long photo lists,
  // all in flight at once.
  JsonValue::Array round;
  for (const JsonValue& id : photo_ids) {
    for (bool large : {false, true}) {
      round.push_back(array({JsonValue("thumbnail"),
                             object({{"eventId", photos_event}, {"photoId", id}, {"large", JsonValue(large)}})}));
    }
  }
  for (int i = 0; i < 60; ++i) {
    round.push_back(array({JsonValue("list_photos"), object({{"eventId", list_event}, {"folder", "Unsorted"}})}));
  }
  for (int i = 0; i < 20; ++i) {
    round.push_back(array({JsonValue("list_folders"), object({{"eventId", photos_event}})}));
    round.push_back(array({JsonValue("sort_progress"), object({{"eventId", photos_event}})}));
  }
  const JsonValue calls(round);
  std::size_t made = 0;
  for (int r = 0; made < 2000; ++r) {
    auto answered = h.async_script(kRound, array({calls, JsonValue(2000), JsonValue(kSmall)}));
    ASSERT_TRUE(answered.has_value() && answered->is_string() && answered->as_string().starts_with("ok "))
        << "round " << r + 1 << " after " << made << " calls: "
        << (answered ? to_compact_json(*answered) : answered.error()) << "\nwindow exit code: "
        << (h.window_exit_code() ? std::to_string(*h.window_exit_code()) : std::string("still running")) << "\n"
        << read_text(h.dir() / "window.log");
    made += round.size();
  }
  std::cout << "[ soak ] " << made << " bridge calls answered" << std::endl;

  // A sort of the camera card, paused and resumed on the way.
  PageReply sorting = h.invoke("start_sort", object({{"eventId", photos_event}}));
  ASSERT_TRUE(sorting.ok) << sorting.error;
  auto progress = [&](const char* key) -> double {
    PageReply p = h.invoke("sort_progress", object({{"eventId", photos_event}}));
    const JsonValue* value = p.ok ? p.value.find(key) : nullptr;
    if (value == nullptr) return -1;
    if (value->is_bool()) return value->as_bool() ? 1 : 0;
    return value->is_number() ? value->as_number().as_f64() : -1;
  };
  ASSERT_TRUE(wait_until([&] { return progress("done") >= 3; }, 60s)) << read_text(h.data_root() / "engine.log");
  ASSERT_TRUE(h.invoke("pause_sort", JsonValue::object()).ok);
  ASSERT_TRUE(wait_until([&] { return progress("paused") == 1; }, kWindowPatience));
  const double held = progress("done");
  ASSERT_LT(held, kCamera) << "the sort ended before it could be paused";
  ASSERT_TRUE(h.invoke("resume_sort", JsonValue::object()).ok);
  ASSERT_TRUE(wait_until([&] { return progress("running") == 0 && progress("done") == kCamera; }, 120s))
      << "the sort did not finish after its resume";
  EXPECT_EQ(progress("filed"), kCamera - kCamera / 6);

  // A walk over every folder of the sidebar, twice, each opened folder shown
  // with its thumbnails loaded.
  Page page(h, h.dir() / "shots");
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(page.click(page.xpath("//button[contains(@class,'event-card') and contains(., 'Camera card')]")));
  ASSERT_TRUE(h.wait_for_script("document.querySelectorAll('.folder-list .folder-name').length >= 6"))
      << page.body_text();
  const std::string names = page.script_text(
      "return Array.from(document.querySelectorAll('.folder-list .folder-name span')).map((s) => s.innerText)"
      ".join(',');");
  for (int pass = 0; pass < 2; ++pass) {
    int index = 0;
    for (const std::string& id : page.all(".folder-list .folder-name")) {
      ASSERT_TRUE(page.click(id)) << "folder " << index << " of " << names;
      ASSERT_TRUE(h.wait_for_script(
          "(document.querySelectorAll('.folder-list li')[" + std::to_string(index) +
              "] || {}).className?.includes('active') && "
              "Array.from(document.images).every((img) => img.complete)",
          kWindowPatience))
          << "folder " << index << " of " << names << " did not open\n"
          << read_text(h.dir() / "window.log");
      ++index;
    }
  }
  EXPECT_FALSE(h.window_exit_code().has_value()) << read_text(h.dir() / "window.log");
}

}  // namespace
}  // namespace corvanta::test
