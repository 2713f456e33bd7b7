#pragma once
// Test support: a generated card of photos, the fake engine's answer for a
// photo that shows a competitor's number, an event's review opened in the
// real window, and the folders of an event as the back end lists them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/page.hpp"
#include "quality/image.hpp"

namespace corvanta::test {

// A generated photo: a gradient with a shade of its own, so no two photos
// look the same.
inline void write_photo(const fs::path& path, int shade) {
  RgbImage image;
  image.width = 160;
  image.height = 120;
  image.pixels.resize(std::size_t{160} * 120 * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* px = &image.pixels[(std::size_t{y} * image.width + x) * 3];
      px[0] = static_cast<std::uint8_t>((shade * 37 + x) % 256);
      px[1] = static_cast<std::uint8_t>((shade * 71 + y * 2) % 256);
      px[2] = static_cast<std::uint8_t>((shade * 13 + (x ^ y)) % 256);
    }
  }
  auto bytes = encode_jpeg(image);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  write_text(path, std::string(bytes->begin(), bytes->end()));
}

// A card of `count` generated photos IMG_0001.jpg..., taken a minute apart:
// single frames, not one burst.
inline fs::path write_card(WindowHarness& h, int count) {
  const fs::path card = h.dir() / "card";
  fs::create_directories(card);
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    write_photo(card / name, i);
    fs::last_write_time(card / name, fs::file_time_type::clock::now() - std::chrono::minutes(60 - i));
  }
  return card;
}

// The engine's answer for a photo that shows one competitor with `number`.
inline std::string reads(const std::string& number, float x) {
  return R"({"delay_ms":120,"reply":{"ok":true,"subjects":[{"embedding":[)" + std::to_string(x) +
         R"(,0.5,0.25],"number":")" + number + R"(","numberConfidence":0.95,"area":0.2}]}})";
}

// Folder name -> photo count, as the back end lists them.
inline std::map<std::string, std::uint64_t> folder_counts(WindowHarness& h, const std::string& event_id) {
  std::map<std::string, std::uint64_t> counts;
  PageReply listed = h.invoke("list_folders", object({{"eventId", event_id}}));
  EXPECT_TRUE(listed.ok) << listed.error;
  if (!listed.ok || !listed.value.is_array()) return counts;
  for (const JsonValue& folder : listed.value.as_array()) {
    const JsonValue* count = folder.find("count");
    counts[text_of(folder.find("name"))] = count != nullptr && count->is_number() ? count->as_number().u : 0;
  }
  return counts;
}

// The names of the photos in a folder, in the back end's order.
inline std::vector<std::string> photo_names(WindowHarness& h, const std::string& event_id, const std::string& folder) {
  std::vector<std::string> names;
  PageReply listed = h.invoke("list_photos", object({{"eventId", event_id}, {"folder", folder}}));
  EXPECT_TRUE(listed.ok) << listed.error;
  if (!listed.ok || !listed.value.is_array()) return names;
  for (const JsonValue& photo : listed.value.as_array()) names.push_back(text_of(photo.find("fileName")));
  return names;
}

// Starts the window with the engine `scenario` and waits for its first page.
inline ::testing::AssertionResult start_and_wait_for_page(WindowHarness& h, const std::string& scenario) {
  auto started = h.start(scenario);
  if (!started.has_value()) return ::testing::AssertionFailure() << started.error();
  if (!h.wait_for_script("document.readyState === 'complete' && document.getElementById('event-folder')"))
    return ::testing::AssertionFailure() << "the page did not render\n" << h.logs();
  return ::testing::AssertionSuccess();
}

// Makes the event "Recital", imports `card` into it and opens its review on
// IMG_0001.jpg. Gives the event's id, or the empty text after a failure.
inline std::string open_review_of(WindowHarness& h, Page& page, const fs::path& card) {
  PageReply created = h.invoke("create_event", object({{"name", "Recital"}, {"parent", h.events_parent().string()}}));
  EXPECT_TRUE(created.ok) << created.error;
  const std::string event_id = text_of(created.value.find("id"));
  PageReply imported =
      h.invoke("import_photos", object({{"eventId", event_id}, {"paths", array({JsonValue(card.string())})}}));
  EXPECT_TRUE(imported.ok) << imported.error;
  const bool shown = created.ok && imported.ok && h.post("/refresh", JsonValue::object()).has_value() &&
                     page.click(page.css(".event-card")) &&
                     h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === 'IMG_0001.jpg'");
  EXPECT_TRUE(shown) << "the review did not open on IMG_0001.jpg\n" << page.body_text();
  return shown ? event_id : std::string();
}

// Numbers typed into the focused box as one sequence of key actions: each
// entry's digits, then Enter, then a pause of its milliseconds.
inline JsonValue typed_entries(const std::vector<std::pair<std::string, int>>& entries) {
  JsonValue::Array keys;
  for (const auto& [digits, pause_after_ms] : entries) {
    std::vector<std::string> strokes;
    for (char digit : digits) strokes.emplace_back(1, digit);
    strokes.push_back(key_enter);
    for (const std::string& key : strokes) {
      keys.push_back(object({{"type", "keyDown"}, {"value", key}}));
      keys.push_back(object({{"type", "keyUp"}, {"value", key}}));
    }
    if (pause_after_ms > 0) keys.push_back(object({{"type", "pause"}, {"duration", pause_after_ms}}));
  }
  return array({object({{"type", "key"}, {"id", "keyboard"}, {"actions", JsonValue(std::move(keys))}})});
}

}  // namespace corvanta::test
