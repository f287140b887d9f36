#pragma once

// A second client of the X server, acting as a window manager does towards one window. Kept apart from the Qt
// headers: Xlib's macros (None, Bool, KeyPress...) would clash with them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace uitest {

class XClient {
 public:
  // Connects to the display DISPLAY names; `window` is the X window of the program's top-level window.
  explicit XClient(unsigned long window);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Sends _NET_WM_PING, as window managers do to find hung windows, and returns how long the answer took, or
  // nothing if none came within `timeout`.
  std::optional<std::chrono::milliseconds> Ping(std::chrono::milliseconds timeout);
  // The close request of the title bar's close button: WM_DELETE_WINDOW.
  void RequestClose();
  // A press and release of the key whose keysym is named `key` ("x"), sent to the window.
  void TypeKey(const std::string& key);
  // The window's pixels in a rectangle, as the X server holds them on screen.
  std::vector<std::uint8_t> Pixels(int left, int top, int width, int height);

 private:
  unsigned long Atom(const char* name);
  // A WM_PROTOCOLS message, as window managers send them: the protocol, a timestamp, the window.
  void SendProtocolMessage(const char* protocol, long time);

  _XDisplay* display_;
  unsigned long window_;
  long pingSerial_ = 0;
};

}  // namespace uitest
