// Where the display's pointer meets an element of the page in the real window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "e2e/page.hpp"
#include "e2e/x11_pointer.hpp"
#include "shell/window_harness.hpp"
#include "shell/x11_window.hpp"

namespace corvanta::test {

// A point of the page's element `selector` in screen coordinates: where the
// display's pointer clicks `from_right` pixels inside its right edge (or,
// when negative, that far inside its left edge), halfway down.
inline ScreenPoint screen_point(WindowHarness& h, Page& page, const std::string& selector, int from_right) {
  ScreenPoint origin;
  std::optional<TopWindow> window = find_top_window(h.display(), "Corvanta");
  EXPECT_TRUE(window.has_value() && window_origin(h.display(), window->id, origin));
  // The page may still be laying out what came with the last filing (its
  // status line, the next photo's notes): the point counts once it holds
  // still for a moment.
  const auto read_point = [&] {
    return page.script_text(
        "const r = document.querySelector(arguments[1]).getBoundingClientRect();"
        "const x = arguments[0] >= 0 ? r.right - arguments[0] : r.left - arguments[0];"
        "return Math.round(x) + ' ' + Math.round(r.top + r.height / 2);",
        array({JsonValue(from_right), JsonValue(selector)}));
  };
  std::string xy = read_point();
  for (int looks = 0; looks < 20; ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string again = read_point();
    if (again == xy) break;
    xy = std::move(again);
  }
  ScreenPoint point;
  EXPECT_EQ(std::sscanf(xy.c_str(), "%d %d", &point.x, &point.y), 2) << xy;
  return {origin.x + point.x, origin.y + point.y};
}

}  // namespace corvanta::test
