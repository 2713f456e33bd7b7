#pragma once
// Test support: one connection to an X display for the window's tests. A
// window that went away meanwhile is a normal outcome here, not a reason for
// Xlib to end the test program, so X errors are ignored.

#include <X11/Xlib.h>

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

}  // namespace corvanta::test
