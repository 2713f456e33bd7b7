#pragma once
// Test support: looks at our window from outside, as a window manager would,
// and asks it to close the way a window manager does (WM_DELETE_WINDOW).

#include <chrono>
#include <optional>
#include <string>

namespace corvanta::test {

struct TopWindow {
  unsigned long id = 0;
  std::string title;       // WM_NAME
  std::string class_name;  // WM_CLASS: instance name
  std::string class_kind;  // WM_CLASS: class name
  int width = 0;
  int height = 0;
  int min_width = 0;  // WM_NORMAL_HINTS, 0 when not set
  int min_height = 0;
  int icon_sizes = 0;  // images in _NET_WM_ICON
};

// The mapped top-level window titled `title` on `display` (e.g. ":7").
std::optional<TopWindow> find_top_window(const std::string& display, const std::string& title);

// `find_top_window` until it finds the window or `limit` has passed.
std::optional<TopWindow> wait_for_top_window(const std::string& display, const std::string& title,
                                             std::chrono::milliseconds limit);

// Sends the window manager's close request to the window.
bool request_close(const std::string& display, unsigned long window);

// Gives the window the keyboard and types on it as a user would (XTEST):
// Ctrl+`control_key` first when it is not 0, then `text` (printable ASCII;
// '\n' is Return, '\b' Backspace).
bool type_on(const std::string& display, unsigned long window, char control_key, const std::string& text);

}  // namespace corvanta::test
