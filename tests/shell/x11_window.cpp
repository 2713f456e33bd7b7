/*
 * Inspects and drives a window over its own X connection for each call, with no window manager
 * assumed. find_top_window scans the root window's children for a mapped window with an exact
 * title, and reads its class, minimum size and icon count. wait_for_top_window repeats that scan
 * until the window turns up or a time limit passes. request_close sends the client message a
 * window manager uses to ask a window to close. type_on moves the pointer and focus onto the
 * window and fakes key presses through XTest. Each function opens its own Connection, so no state
 * is shared, and the Connection's destructor closes the display on every return path.
 */
#include "x11_window.hpp"
#include "x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace corvanta::test {

// Returns the first direct child of the root that is viewable and whose WM_NAME equals `title`
// exactly. Unmapped windows, unnamed windows and windows whose attributes cannot be read are
// skipped, and nested windows are never searched.
std::optional<TopWindow> find_top_window(const std::string& display_name, const std::string& title) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (display == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(display);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // When the query fails nothing has been allocated yet, so returning here leaves nothing to free,
  // and the Connection still closes the display.
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<TopWindow> found;
  // The `!found` test ends the scan at the first match. XQueryTree lists children from the bottom
  // of the stacking order, so with duplicate titles the lowest window wins.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || name == nullptr) continue;
    std::string window_title = name;
    XFree(name);
    if (window_title != title) continue;
    TopWindow window;
    window.id = children[i];
    window.title = window_title;
    window.width = attributes.width;
    window.height = attributes.height;
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_name) window.class_name = hint.res_name;
      if (hint.res_class) window.class_kind = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    // The minimum size is copied only when the hints carry PMinSize; otherwise min_width and
    // min_height stay 0, the header's value for unset.
    if (hints != nullptr && XGetWMNormalHints(display, children[i], hints, &supplied) && (hints->flags & PMinSize)) {
      window.min_width = hints->min_width;
      window.min_height = hints->min_height;
    }
    if (hints) XFree(hints);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1 << 20 items of _NET_WM_ICON in one call, and parses the result only when it is
    // 32-bit data.
    if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 32) {
      // width, height, then width * height pixels, for each image
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      // Xlib returns 32-bit property items as C longs, which is why the buffer is read as unsigned
      // long and not as 32-bit integers.
      unsigned long at = 0;
      // Walks the data image by image, and each image needs its two header values and all its
      // pixels inside `items`. Example: a 16x16 and a 32x32 icon give items = 258 + 1026 = 1284,
      // so `at` goes 0 → 258 → 1284 and icon_sizes ends at 2.
      while (at + 2 <= items) {
        unsigned long pixels = values[at] * values[at + 1];
        // A zero-sized image, or one that runs past the data, ends the count, so a truncated tail
        // is never counted.
        if (pixels == 0 || at + 2 + pixels > items) break;
        ++window.icon_sizes;
        at += 2 + pixels;
      }
    }
    if (data) XFree(data);
    found = window;
  }
  if (children) XFree(children);
  return found;
}

std::optional<TopWindow> wait_for_top_window(const std::string& display, const std::string& title,
                                             std::chrono::milliseconds limit) {
  // The deadline is fixed once. The window is searched for at least once even when the limit is
  // zero, and each try opens a fresh connection.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::optional<TopWindow> found = find_top_window(display, title)) return found;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Builds the WM_PROTOCOLS client message that carries WM_DELETE_WINDOW, and returns whether
// XSendEvent accepted it.
bool request_close(const std::string& display_name, unsigned long window) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event is sent to the client that created the window.
  bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  // The sync makes the server handle the request before the connection closes. An error for a
  // window that has already gone then reaches the ignoring handler instead of ending the test
  // program.
  XSync(display, False);
  return sent;
}

// Returns false when the display cannot be opened, has no XTest, the window's attributes cannot be
// read, or a character has no keycode in the current keymap. Keys sent before such a failure stay
// sent.
bool type_on(const std::string& display_name, unsigned long window, char control_key, const std::string& text) {
  Connection connection(display_name);
  Display* display = connection.display;
  if (!can_fake_input(display)) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  // No window manager: the pointer over the window and the focus on it.
  XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  // The pause gives the server and the window time to act on the new focus before any key arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto key = [&](KeySym sym, bool down) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    return true;
  };
  auto stroke = [&](KeySym sym) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    // A keysym needs Shift when the key's unshifted level holds a different symbol. For 'A', level
    // 0 of its key is XK_a, so Shift is held around the stroke; for 'a' it is not.
    bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    if (shift) key(XK_Shift_L, true);
    key(sym, true);
    key(sym, false);
    if (shift) key(XK_Shift_L, false);
    XSync(display, False);
    return true;
  };
  // Control is held only around the one stroke and is released even when that stroke fails, so it
  // is never left down on the display.
  if (control_key != 0) {
    key(XK_Control_L, true);
    bool ok = stroke(static_cast<KeySym>(control_key));
    key(XK_Control_L, false);
    XSync(display, False);
    if (!ok) return false;
    // The wait lets the window act on the shortcut before the text arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (char c : text) {
    // Each printable ASCII character becomes its own keysym, because Latin-1 keysyms equal their
    // character codes. The cast through unsigned char keeps bytes above 127 from turning negative.
    KeySym sym = c == '\n'   ? XK_Return
                 : c == '\b' ? XK_BackSpace
                              : static_cast<KeySym>(static_cast<unsigned char>(c));
    if (!stroke(sym)) return false;
  }
  XSync(display, False);
  return true;
}

}  // namespace corvanta::test
