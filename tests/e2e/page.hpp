#pragma once
// Test support: the page of the real window as a user sees it, on top of the
// window harness: elements found by their texts and roles, clicks, typing,
// pointer and key actions, and screenshots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/window_harness.hpp"
#include "shell/x11_window.hpp"

namespace corvanta::test {

// WebDriver's name of an element reference.
inline constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// WebDriver's key codes (private-use characters).
inline const std::string key_enter = "\xEE\x80\x87";      // U+E007
inline const std::string key_backspace = "\xEE\x80\x83";  // U+E003
inline const std::string key_control = "\xEE\x80\x89";    // U+E009

inline std::string decode_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// XPath string literal of a text (texts with both quote kinds are not needed).
inline std::string xpath_literal(const std::string& text) {
  return text.find('\'') == std::string::npos ? "'" + text + "'" : "\"" + text + "\"";
}

class Page {
 public:
  Page(WindowHarness& harness, fs::path shots) : h_(harness), shots_(std::move(shots)) {
    fs::create_directories(shots_);
  }

  WindowHarness& harness() { return h_; }
  const fs::path& shots() const { return shots_; }

  // The first element the locator finds within `limit`, or empty.
  std::string find(const std::string& using_, const std::string& value,
                   std::chrono::milliseconds limit = kWindowPatience) {
    std::string id;
    wait_until(
        [&] {
          auto found = h_.post("/element", object({{"using", using_}, {"value", value}}));
          if (!found || !found->is_object()) return false;
          id = text_of(found->find(element_key));
          return !id.empty();
        },
        limit);
    return id;
  }
  std::string css(const std::string& selector) { return find("css selector", selector); }
  std::string xpath(const std::string& path) { return find("xpath", path); }

  // A button whose own text, blanks trimmed, is `text` and that can be used.
  std::string button(const std::string& text) {
    return xpath("//button[normalize-space(.)=" + xpath_literal(text) + " and not(@disabled)]");
  }

  std::vector<std::string> all(const std::string& selector) {
    std::vector<std::string> ids;
    auto found = h_.post("/elements", object({{"using", "css selector"}, {"value", selector}}));
    if (found && found->is_array()) {
      for (const JsonValue& item : found->as_array()) ids.push_back(text_of(item.find(element_key)));
    }
    return ids;
  }

  JsonValue ref(const std::string& id) { return object({{element_key, JsonValue(id)}}); }

  ::testing::AssertionResult click(const std::string& id) {
    if (id.empty()) return ::testing::AssertionFailure() << "no element to click";
    auto clicked = h_.post("/element/" + id + "/click", JsonValue::object());
    if (!clicked) return ::testing::AssertionFailure() << clicked.error();
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult type(const std::string& id, const std::string& text) {
    if (id.empty()) return ::testing::AssertionFailure() << "no element to type into";
    auto typed = h_.post("/element/" + id + "/value", object({{"text", JsonValue(text)}}));
    if (!typed) return ::testing::AssertionFailure() << typed.error();
    return ::testing::AssertionSuccess();
  }

  std::string text(const std::string& id) {
    auto got = h_.get("/element/" + id + "/text");
    return got && got->is_string() ? got->as_string() : std::string();
  }

  std::string script_text(const std::string& body, JsonValue args = JsonValue::array()) {
    auto reply = h_.script(body, std::move(args));
    if (!reply) return "driver error: " + reply.error();
    return reply->is_string() ? reply->as_string() : to_compact_json(*reply);
  }

  std::string body_text() { return script_text("return document.body.innerText;"); }

  // Waits until the page shows `text` somewhere.
  bool shows(const std::string& text, std::chrono::milliseconds limit = kWindowPatience) {
    return h_.wait_for_script("document.body && document.body.innerText.includes(" +
                                  to_compact_json(JsonValue(text)) + ")",
                              limit);
  }

  // The banner's text, or empty when there is none.
  std::string banner() { return script_text("const b = document.querySelector('p.banner'); return b ? b.innerText : '';"); }

  // Runs one WebDriver action sequence and releases what it left pressed.
  ::testing::AssertionResult act(JsonValue actions) {
    auto acted = h_.post("/actions", object({{"actions", std::move(actions)}}));
    (void)h_.remove("/actions");
    if (!acted) return ::testing::AssertionFailure() << acted.error();
    return ::testing::AssertionSuccess();
  }

  // The window as it looks now, written to the shots folder as NN-name.png.
  // Waits (up to a second) until the page's images have loaded, so the
  // picture shows the photos rather than their placeholders.
  fs::path screenshot(const std::string& name) {
    (void)h_.wait_for_script(
        "Array.from(document.images).every((img) => img.complete) && "
        "!document.body.innerText.includes('Opening photo')",
        std::chrono::seconds(1));
    (void)h_.async_script(
        "const done = arguments[0];"
        "const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => done(1)));"
        "Promise.all(Array.from(document.images).map((img) => img.decode().catch(() => 0))).then(drawn, drawn);"
        "setTimeout(() => done(0), 1500);");
    auto shot = h_.get("/screenshot");
    char number[16];
    std::snprintf(number, sizeof number, "%02d", ++shot_count_);
    fs::path file = shots_ / (std::string(number) + "-" + name + ".png");
    if (shot && shot->is_string()) write_text(file, decode_base64(shot->as_string()));
    else ADD_FAILURE() << "no screenshot of " << name << ": " << (shot ? "not text" : shot.error());
    return file;
  }

  // Answers the native folder dialog titled `title` with `folder`: the
  // location typed in (Ctrl+L), then Return until the dialog has gone (the
  // first Return may only open the folder). The dialog is photographed with
  // the path typed in when `shot` is not empty.
  ::testing::AssertionResult choose_folder(const std::string& title, const fs::path& folder,
                                           const std::string& shot = "") {
    std::optional<TopWindow> dialog;
    if (!wait_until([&] { return (dialog = find_top_window(h_.display(), title)).has_value(); }, kWindowPatience)) {
      return ::testing::AssertionFailure() << "no dialog titled " << title;
    }
    // The typed path may be lost while the dialog is still taking the
    // keyboard (a busy display drops early keys): typed again, with Return,
    // until the dialog goes.
    const auto gone = [&] { return !find_top_window(h_.display(), title); };
    bool shot_taken = shot.empty();
    (void)wait_until(
        [&] {
          if (gone()) return true;
          if (!type_on(h_.display(), dialog->id, 'l', folder.string())) return false;
          if (!shot_taken) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            screen_shot(shot);
            shot_taken = true;
          }
          for (int attempt = 0; attempt < 4; ++attempt) {
            if (wait_until(gone, std::chrono::seconds(1))) return true;
            // The dialog may close between the look and the key.
            (void)type_on(h_.display(), dialog->id, 0, "\n");
          }
          return gone();
        },
        kWindowPatience);
    if (!wait_until([&] { return !find_top_window(h_.display(), title); }, kWindowPatience)) {
      return ::testing::AssertionFailure() << "the dialog " << title << " stayed open: see "
                                           << screen_shot("dialog-stuck").string();
    }
    return ::testing::AssertionSuccess();
  }

  // The whole virtual screen, native dialogs included, when ImageMagick's
  // `import` is installed (the driver only sees the page).
  fs::path screen_shot(const std::string& name) {
    fs::path import = find_program("import");
    if (import.empty()) return {};
    char number[16];
    std::snprintf(number, sizeof number, "%02d", ++shot_count_);
    fs::path file = shots_ / (std::string(number) + "-" + name + ".png");
    pid_t pid = spawn({import.string(), "-display", h_.display(), "-window", "root", file.string()}, SpawnOptions{});
    if (pid > 0) (void)wait_exit(pid, std::chrono::seconds(5));
    return file;
  }

 private:
  WindowHarness& h_;
  fs::path shots_;
  int shot_count_ = 0;
};

}  // namespace corvanta::test
