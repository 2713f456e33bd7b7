#pragma once
// Test support: one connection to an X display for the window's tests. A
// window that went away meanwhile is a normal outcome here, not a reason for
// Xlib to end the test program, so X errors are ignored.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace corvanta::test {

inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Connection {
  Display* display;
  explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    XSetErrorHandler(ignore_x_error);
  }
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// True when `display` is open and has the XTest extension, through which a
// test presses keys and moves the pointer as a user would.
inline bool can_fake_input(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return display != nullptr && XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
}

}  // namespace corvanta::test
