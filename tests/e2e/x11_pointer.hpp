#pragma once
// Test support: the mouse and keyboard of the virtual display, moved and
// pressed as a user's hand would (XTEST), so that the web view sees a real
// drag and drop, or a key held down.

#include <string>

namespace corvanta::test {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// The position of `window`'s top-left corner on the screen.
bool window_origin(const std::string& display, unsigned long window, ScreenPoint& origin);

// Presses the left button at `from`, moves in small steps to `to` (pausing
// `step_ms` between steps, and longer over the target) and releases there.
bool drag_pointer(const std::string& display, ScreenPoint from, ScreenPoint to, int step_ms = 15);

// Moves the pointer to `at` and clicks the left button there, `clicks` times
// in a row (2 is a double click).
bool click_pointer(const std::string& display, ScreenPoint at, int clicks = 1);

// Holds the key `keysym` (an X keysym such as XK_Return) down for `hold_ms`,
// long enough for the display to repeat it, then lets it go.
bool hold_key(const std::string& display, unsigned long keysym, int hold_ms);

}  // namespace corvanta::test

namespace corvanta::test {

// Moves the pointer to `at` and presses (`down`) or releases the left button
// there, nothing else: keys may come between the presses of one click.
bool press_pointer(const std::string& display, ScreenPoint at, bool down);

// Strikes the keys of `text` (digits; '\n' is Return) on the window that has
// the keyboard, leaving the pointer where it is.
bool strike_keys(const std::string& display, const std::string& text);

}  // namespace corvanta::test
