/*
 * Drives the X display's pointer and keyboard through XTEST for end-to-end tests. Each function
 * opens its own Connection to the named display, sends fake events, and calls XSync so the server
 * has taken them before the pause that follows, which gives the receiving window time to react.
 * Every input function returns false when can_fake_input rejects the display, and true once its
 * events are sent.
 */
#include "x11_pointer.hpp"
#include "x11_connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace corvanta::test {

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool window_origin(const std::string& display_name, unsigned long window, ScreenPoint& origin) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (display == nullptr) return false;
  Window child = 0;
  // Translating the window's (0, 0) into root coordinates gives its top-left corner on the screen;
  // child receives the root's child that holds that point and is not used.
  return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &origin.x, &origin.y, &child) != 0;
}

bool drag_pointer(const std::string& display_name, ScreenPoint from, ScreenPoint to, int step_ms) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (!can_fake_input(display)) return false;
  const int screen = DefaultScreen(display);
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
    XSync(display, False);
  };
  move(from.x, from.y);
  pause_ms(100);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  pause_ms(100);
  // A few pixels first, so the press becomes a drag, then the way across.
  const int steps = 30;
  for (int i = 1; i <= steps; ++i) {
    // Integer steps land exactly on the target: from.x 10 and to.x 40 give 11 at i 1 and 40 at i
    // 30.
    move(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
    pause_ms(step_ms);
  }
  // Over the target long enough for it to take the drag.
  for (int i = 0; i < 5; ++i) {
    // Alternating between to.x and to.x + 1 makes each of the five events a change of position
    // rather than a repeat of one point.
    move(to.x + (i % 2), to.y);
    pause_ms(60);
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  pause_ms(100);
  return true;
}

bool click_pointer(const std::string& display_name, ScreenPoint at, int clicks) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (!can_fake_input(display)) return false;
  XTestFakeMotionEvent(display, DefaultScreen(display), at.x, at.y, CurrentTime);
  XSync(display, False);
  pause_ms(100);
  // With clicks at 0, only the move happens.
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    pause_ms(30);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    pause_ms(30);
  }
  pause_ms(100);
  return true;
}

bool hold_key(const std::string& display_name, unsigned long keysym, int hold_ms) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (!can_fake_input(display)) return false;
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // A keycode of 0 means no key maps the keysym, so nothing is pressed.
  if (code == 0) return false;
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XSync(display, False);
  pause_ms(hold_ms);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  pause_ms(100);
  return true;
}

bool press_pointer(const std::string& display_name, ScreenPoint at, bool down) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (!can_fake_input(display)) return false;
  XTestFakeMotionEvent(display, DefaultScreen(display), at.x, at.y, CurrentTime);
  // Motion and button go out unsynced; the one XSync below flushes both in order.
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XSync(display, False);
  return true;
}

bool strike_keys(const std::string& display_name, const std::string& text) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (!can_fake_input(display)) return false;
  for (char c : text) {
    // Printable ASCII characters have keysyms equal to their codes; the unsigned char cast keeps
    // bytes above 127 from becoming negative.
    const KeyCode code = XKeysymToKeycode(display, c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c)));
    // Keys struck before an unmapped character have already been sent.
    if (code == 0) return false;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
  return true;
}

}  // namespace corvanta::test
