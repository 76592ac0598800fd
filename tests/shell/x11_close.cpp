/*
 * Finds a window by its exact title with a depth-first, pre-order walk of the X window tree
 * starting at the default root. It then either sends that window a WM_PROTOCOLS client message
 * carrying WM_DELETE_WINDOW, or reads the first value of its _NET_WM_ICON property. Each public
 * function opens its own display connection and closes it before returning, so nothing is kept
 * between calls. A parent whose title matches is returned before any of its children.
 */
#include "tests/shell/x11_close.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

// Window 0 (None) means no match, and the child loop stops at the first subtree that yields a
// nonzero window.
Window find_window(Display* display, Window root, const std::string& title) {
  char* name = nullptr;
  // XFetchName hands back an Xlib-allocated copy, so the comparison is made before XFree releases
  // it.
  if (XFetchName(display, root, &name) && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    if (match) return root;
  }
  Window parent_out, root_out, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root_out, &parent_out, &children, &count)) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      found = find_window(display, children[i], title);
    }
    // The child list from XQueryTree is Xlib-owned and is freed only after the whole recursion
    // over it has finished.
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

bool close_window(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window window = find_window(display, DefaultRootWindow(display), title);
  if (window != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // Pushes the queued request to the server before the connection is torn down.
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}


long window_icon_width(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  long width = 0;
  if (const Window window = find_window(display, DefaultRootWindow(display), title)) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Only two 32-bit items are requested, because _NET_WM_ICON begins with the first image's
    // width and then its height.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      // Xlib returns format-32 items as an array of C long, so element 0 is the width.
      if (format == 32 && count >= 1) width = reinterpret_cast<long*>(data)[0];
      XFree(data);
    }
  }
  XCloseDisplay(display);
  return width;
}
