/*
 * Opens its own connection to the X server and uses it to send one window synthetic protocol and
 * key events and to read back its pixels. Close requests and pings share one message builder, and
 * events are flushed at once because nothing else may push them out. A ping then waits on the same
 * connection for the reply, discarding whatever other events it reads meanwhile.
 */
#include "XClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <stdexcept>

namespace uitest {

XClient::XClient(unsigned long window) : display_(XOpenDisplay(nullptr)), window_(window) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  // The answer to a ping is sent to the root window, for the clients that watch it as window managers do (Qt sends
  // it with StructureNotifyMask, others with SubstructureNotifyMask).
  XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | SubstructureNotifyMask);
}

XClient::~XClient() { XCloseDisplay(display_); }

unsigned long XClient::Atom(const char* name) { return XInternAtom(display_, name, False); }

std::optional<std::chrono::milliseconds> XClient::Ping(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Counting starts at 1, so no ping carries 0, which is CurrentTime.
  const long serial = ++pingSerial_;
  const Clock::time_point sent = Clock::now();
  // The timestamp field carries a serial number, which tells this ping's answer from an earlier one's.
  SendProtocolMessage("_NET_WM_PING", serial);

  const Clock::time_point deadline = sent + timeout;
  while (true) {
    // Xlib's queue must be drained before poll: events already read into it no longer make the
    // socket readable, so the wait could run to its deadline with the answer at hand.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == Atom("WM_PROTOCOLS") &&
          event.xclient.data.l[0] == static_cast<long>(Atom("_NET_WM_PING")) && event.xclient.data.l[1] == serial)
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    }
    // Rounded up so that 0.4 ms left waits 1 ms; rounding down would give 0 and end the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{ConnectionNumber(display_), POLLIN, 0};
    poll(&readable, 1, static_cast<int>(left.count()));
  }
}

void XClient::RequestClose() { SendProtocolMessage("WM_DELETE_WINDOW", CurrentTime); }

void XClient::SendProtocolMessage(const char* protocol, long time) {
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window_;
  message.xclient.message_type = Atom("WM_PROTOCOLS");
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(Atom(protocol));
  message.xclient.data.l[1] = time;
  message.xclient.data.l[2] = static_cast<long>(window_);
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  XSendEvent(display_, window_, False, NoEventMask, &message);
  XFlush(display_);
}

void XClient::TypeKey(const std::string& key) {
  XEvent event{};
  event.xkey.window = window_;
  event.xkey.root = DefaultRootWindow(display_);
  event.xkey.same_screen = True;
  event.xkey.time = CurrentTime;
  event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
  // The modifier state stays zero in both events, so the key arrives as if pressed without Shift
  // or Control.
  for (const int type : {KeyPress, KeyRelease}) {
    event.type = type;
    XSendEvent(display_, window_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display_);
}

std::vector<std::uint8_t> XClient::Pixels(int left, int top, int width, int height) {
  XImage* image = XGetImage(display_, window_, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot read the window's pixels");
  const auto* data = reinterpret_cast<const std::uint8_t*>(image->data);
  // Rows are bytes_per_line apart, which can include padding beyond the width. The copy must come
  // before XDestroyImage, which frees the data.
  std::vector<std::uint8_t> pixels(data, data + static_cast<std::size_t>(image->bytes_per_line) * height);
  XDestroyImage(image);
  return pixels;
}

}  // namespace uitest
