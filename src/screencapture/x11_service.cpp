// X11 backend of the window half of the screen-capture binding.
//
// Every call opens its own connection to the display, so no connection is
// ever shared between threads. Xlib reports protocol errors to a global
// handler whose default exits the process; ours records the errors of our
// own connections (a window that vanished between two requests is normal
// here) and hands the rest to whichever handler was installed before.

#include "screencapture/x11_service.hpp"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// After our own headers: Xlib's macros must not reach them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

namespace plinthora::screencapture {
namespace {

using XWindow = ::Window;
using XDisplay = ::Display;

// ---- errors ---------------------------------------------------------------

thread_local XDisplay* trapped_display = nullptr;
thread_local int trapped_error = 0;
XErrorHandler previous_handler = nullptr;

int on_x_error(XDisplay* display, XErrorEvent* event) {
  if (display == trapped_display) {
    if (trapped_error == 0) trapped_error = event->error_code;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(on_x_error); });
}

// One connection of this thread, with its errors trapped while it lives.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    install_error_handler();
    trapped_display = display_;
    trapped_error = 0;
  }
  ~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
    trapped_display = nullptr;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  XDisplay* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  // Whether a request since the last check failed; waits for the server.
  bool failed() {
    XSync(display_, False);
    const bool failed = trapped_error != 0;
    trapped_error = 0;
    return failed;
  }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

 private:
  XDisplay* display_;
};

Error no_display(const char* kind) {
  const char* name = XDisplayName(nullptr);
  return Error{kind, std::string("cannot open the X display \"") + (name ? name : "") + "\""};
}

// Runs `work` on a thread of its own and waits at most kServiceTimeout for
// it; a call that does not come back in time is left to finish alone.
template <class T>
Outcome<T> bounded(const char* kind, std::function<Outcome<T>()> work) {
  auto task = std::make_shared<std::packaged_task<Outcome<T>()>>(std::move(work));
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(kServiceTimeout) != std::future_status::ready) {
    return err(Error{"timed out", std::string(kind) + " did not answer within 30 s"});
  }
  return answer.get();
}

// ---- properties -------------------------------------------------------------

// The items of a window property of 8-bit or 32-bit format (longs for the
// latter, as Xlib hands them out).
template <class Item>
std::optional<std::vector<Item>> property(Connection& c, XWindow w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.get(), w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::vector<Item>> out;
  if (actual == type && static_cast<std::size_t>(format) == (sizeof(Item) == 1 ? 8 : 32)) {
    const auto* items = reinterpret_cast<const Item*>(data);
    out.emplace(items, items + count);
  }
  XFree(data);
  return out;
}

std::optional<std::string> text_property(Connection& c, XWindow w, Atom name, Atom type) {
  auto bytes = property<char>(c, w, name, type);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> window_title(Connection& c, XWindow w) {
  if (auto title = text_property(c, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"))) return title;
  XTextProperty text{};
  if (XGetWMName(c.get(), w, &text) == 0 || text.value == nullptr) return std::nullopt;
  std::optional<std::string> title;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(c.get(), &text, &list, &count) >= Success && list != nullptr) {
    if (count > 0) title = list[0];
    XFreeStringList(list);
  }
  XFree(text.value);
  return title;
}

std::int64_t window_layer(Connection& c, XWindow w) {
  const auto types = property<long>(c, w, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
  if (!types || types->empty()) return 0;
  const auto type = static_cast<Atom>(types->front());
  if (type == c.atom("_NET_WM_WINDOW_TYPE_NORMAL") || type == c.atom("_NET_WM_WINDOW_TYPE_DIALOG") ||
      type == c.atom("_NET_WM_WINDOW_TYPE_UTILITY")) {
    return 0;
  }
  if (type == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return -1;
  if (type == c.atom("_NET_WM_WINDOW_TYPE_DOCK")) return 20;
  return 101;  // menus, tooltips, notifications, splash screens: above the windows
}

bool hidden(Connection& c, XWindow w) {
  const auto states = property<long>(c, w, c.atom("_NET_WM_STATE"), XA_ATOM);
  const Atom hidden_state = c.atom("_NET_WM_STATE_HIDDEN");
  return states &&
         std::find(states->begin(), states->end(), static_cast<long>(hidden_state)) != states->end();
}

bool has_class(Connection& c, XWindow w) {
  XClassHint hint{};
  if (XGetClassHint(c.get(), w, &hint) == 0) return false;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return true;
}

// The windows that applications made: the window manager's client list, or
// without a window manager the children of the root (or their children, for
// frames that some other program put around them) that carry WM_CLASS.
std::vector<XWindow> client_windows(Connection& c, XWindow root) {
  if (auto clients = property<long>(c, root, c.atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
    return std::vector<XWindow>(clients->begin(), clients->end());
  }
  const auto children = [&](XWindow w) {
    XWindow root_return = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    std::vector<XWindow> out;
    if (XQueryTree(c.get(), w, &root_return, &parent, &list, &count) != 0 && list != nullptr) {
      out.assign(list, list + count);
      XFree(list);
    }
    return out;
  };
  std::vector<XWindow> out;
  for (XWindow top : children(root)) {
    if (has_class(c, top)) {
      out.push_back(top);
      continue;
    }
    for (XWindow inner : children(top)) {
      if (has_class(c, inner)) {
        out.push_back(inner);
        break;
      }
    }
  }
  return out;
}

struct Described {
  Window window;
  std::optional<RunningApplication> application;
};

std::optional<Described> describe(Connection& c, XWindow w, XWindow root, const Rect& screen) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c.get(), w, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  XWindow child = 0;
  if (XTranslateCoordinates(c.get(), w, root, 0, 0, &x, &y, &child) == 0) return std::nullopt;

  Described d;
  d.window.window_id = static_cast<std::uint32_t>(w);
  d.window.title = window_title(c, w);
  d.window.frame = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                        static_cast<double>(attributes.height)};
  d.window.window_layer = window_layer(c, w);
  const bool intersects =
      x < screen.width && y < screen.height && x + attributes.width > 0 && y + attributes.height > 0;
  d.window.on_screen = attributes.map_state == IsViewable && intersects && !hidden(c, w);

  const auto pid = property<long>(c, w, c.atom("_NET_WM_PID"), XA_CARDINAL);
  XClassHint hint{};
  if (pid && !pid->empty() && XGetClassHint(c.get(), w, &hint) != 0) {
    const std::string instance = hint.res_name ? hint.res_name : "";
    const std::string class_name = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    const auto app_id = text_property(c, w, c.atom("_GTK_APPLICATION_ID"), c.atom("UTF8_STRING"));
    ApplicationIdentity identity = application_identity(instance, class_name, app_id.value_or(""));
    d.application =
        RunningApplication{std::move(identity.bundle_identifier), std::move(identity.application_name),
                           static_cast<std::int32_t>(pid->front())};
  }
  if (c.failed()) return std::nullopt;  // it went away while we looked
  return d;
}

Outcome<ShareableContent> read_content() {
  Connection c;
  if (!c) return err(no_display("shareable content"));
  ShareableContent content;
  std::map<std::int32_t, std::size_t> by_pid;
  for (int screen = 0; screen < ScreenCount(c.get()); ++screen) {
    const XWindow root = RootWindow(c.get(), screen);
    const Rect frame{0, 0, static_cast<double>(DisplayWidth(c.get(), screen)),
                     static_cast<double>(DisplayHeight(c.get(), screen))};
    content.displays.push_back(Display{static_cast<std::uint32_t>(screen), frame});
    for (XWindow w : client_windows(c, root)) {
      auto d = describe(c, w, root, frame);
      if (!d) continue;
      if (d->application) {
        // One application per process, named after the first of its windows.
        auto [it, fresh] = by_pid.emplace(d->application->process_id, content.applications.size());
        if (fresh) content.applications.push_back(*d->application);
        d->window.owning_application = content.applications[it->second];
      }
      content.windows.push_back(std::move(d->window));
    }
  }
  c.failed();
  return content;
}

// ---- frames -------------------------------------------------------------------

// The pixels of an XImage as BGRA with opaque alpha. An image read from a
// pixmap carries no colour masks: the window's visual has them.
PixelBuffer to_bgra(XImage* image, const Visual* visual) {
  if (image->red_mask == 0 && visual != nullptr) {
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
  const auto width = static_cast<std::uint32_t>(image->width),
             height = static_cast<std::uint32_t>(image->height);
  PixelBuffer out{width, height, 4 * width, std::vector<std::uint8_t>(4ull * width * height)};
  const bool native = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                      image->byte_order == LSBFirst;
  const auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  const auto channel = [&](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return std::uint8_t{0};
    const unsigned long max = mask >> shift_of(mask);
    return static_cast<std::uint8_t>(((pixel & mask) >> shift_of(mask)) * 255 / max);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.bytes_per_row;
    if (native) {
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
      std::copy(src, src + 4ull * width, dst);
      for (std::uint32_t x = 0; x < width; ++x) dst[4 * x + 3] = 255;
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      dst[4 * x + 0] = channel(pixel, image->blue_mask);
      dst[4 * x + 1] = channel(pixel, image->green_mask);
      dst[4 * x + 2] = channel(pixel, image->red_mask);
      dst[4 * x + 3] = 255;
    }
  }
  return out;
}

// What a running stream shares with its delivery thread. The thread may
// outlive the Stream object when a stop times out, so it owns a share.
struct StreamState {
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<std::shared_ptr<StreamOutputHandler>> screen_handlers;
};

class X11Stream final : public Stream {
 public:
  X11Stream(ContentFilter filter, StreamConfiguration config)
      : filter_(std::move(filter)), config_(config), state_(std::make_shared<StreamState>()) {}
  ~X11Stream() override {
    if (thread_.joinable()) (void)stop_capture();
  }

  Outcome<std::monostate> add_stream_output(std::shared_ptr<StreamOutputHandler> handler,
                                            OutputType type) override {
    if (type != OutputType::Screen) return err(Error{"add stream output", "window streams carry no audio"});
    std::lock_guard<std::mutex> hold(state_->mu);
    state_->screen_handlers.push_back(std::move(handler));
    return std::monostate{};
  }

  Outcome<std::monostate> start_capture() override {
    if (thread_.joinable()) return err(Error{"start", "the stream is already running"});
    {
      std::lock_guard<std::mutex> hold(state_->mu);
      state_->stopping = false;
    }
    auto started = std::make_shared<std::promise<Outcome<std::monostate>>>();
    auto answer = started->get_future();
    finished_ = std::make_shared<std::promise<void>>();
    done_ = finished_->get_future();
    thread_ = std::thread(deliver, filter_, config_, state_, started, finished_);
    if (answer.wait_for(kServiceTimeout) != std::future_status::ready) {
      (void)stop_capture();
      return err(Error{"timed out", "the capture did not start within 30 s"});
    }
    Outcome<std::monostate> outcome = answer.get();
    if (!outcome.ok()) {
      thread_.join();
      return outcome;
    }
    return std::monostate{};
  }

  Outcome<std::monostate> stop_capture() override {
    if (!thread_.joinable()) return err(Error{"stop", "the stream is not running"});
    {
      std::lock_guard<std::mutex> hold(state_->mu);
      state_->stopping = true;
    }
    state_->wake.notify_all();
    if (done_.wait_for(kServiceTimeout) != std::future_status::ready) {
      thread_.detach();
      return err(Error{"timed out", "the capture did not stop within 30 s"});
    }
    thread_.join();
    return std::monostate{};
  }

 private:
  // The delivery thread: one frame at most every minimum frame interval,
  // handed to the handlers in order, until the stream stops.
  static void deliver(ContentFilter filter, StreamConfiguration config, std::shared_ptr<StreamState> state,
                      std::shared_ptr<std::promise<Outcome<std::monostate>>> started,
                      std::shared_ptr<std::promise<void>> finished) {
    {
      Connection c;
      XWindow target = 0;
      bool redirected = false;
      Repaint repaint;
      if (!c) {
        started->set_value(err(no_display("start")));
      } else {
        target = window_of(c, filter);
        XWindowAttributes attributes{};
        int event_base = 0, error_base = 0;
        if (target == 0 || XGetWindowAttributes(c.get(), target, &attributes) == 0 || c.failed()) {
          started->set_value(err(Error{"start", "the window no longer exists"}));
          target = 0;
        } else {
          // Composite gives the window's own pixels even where others cover it.
          if (target != DefaultRootWindow(c.get()) &&
              XCompositeQueryExtension(c.get(), &event_base, &error_base)) {
            XCompositeRedirectWindow(c.get(), target, CompositeRedirectAutomatic);
            redirected = !c.failed();
            // The off-screen copy keeps what was on screen, but what other
            // windows covered starts as bare background: the window is
            // cleared whole so that its application repaints all of it.
            if (redirected) repaint = clear(c, target);
          }
          started->set_value(std::monostate{});
        }
      }
      if (target != 0) run_frames(c, target, redirected, repaint, config, *state);
      if (redirected) {
        XCompositeUnredirectWindow(c.get(), target, CompositeRedirectAutomatic);
        c.failed();
      }
    }
    finished->set_value();
  }

  static XWindow window_of(Connection& c, const ContentFilter& filter) {
    if (const auto* window = std::get_if<Window>(&filter.target)) return window->window_id;
    const auto& display = std::get<Display>(filter.target);
    if (display.display_id >= static_cast<std::uint32_t>(ScreenCount(c.get()))) return 0;
    return RootWindow(c.get(), static_cast<int>(display.display_id));
  }

  // What tells that the application has drawn since the window was cleared;
  // no damage where the server has no Damage extension.
  struct Repaint {
    Damage damage = 0;
    int notify = 0;             // the event type of its reports
    unsigned long emptied = 0;  // the request after which they are news
  };

  static Repaint clear(Connection& c, XWindow target) {
    Repaint repaint;
    int error_base = 0;
    // Asked first: Xlib's first question about an extension is a round trip,
    // which would send the clear to the server ahead of the rest, alone.
    const bool damage = XDamageQueryExtension(c.get(), &repaint.notify, &error_base);
    repaint.notify += XDamageNotify;
    XClearArea(c.get(), target, 0, 0, 0, 0, True);
    if (damage) {
      // A new damage object takes the whole window as damaged: emptied at
      // once, its next report is the application's drawing. Sent together,
      // these requests are handled before the application can answer the
      // clear's Expose; a repaint that slipped in between would go unseen,
      // and the interval's end stands in for it.
      repaint.damage = XDamageCreate(c.get(), target, XDamageReportNonEmpty);
      repaint.emptied = NextRequest(c.get());
      XDamageSubtract(c.get(), repaint.damage, None, None);
    }
    if (c.failed()) repaint.damage = 0;  // the window went away meanwhile
    return repaint;
  }

  // Waits until the window reports damage, `deadline` passes or the stream
  // stops; false when it stops. The connection cannot wake the condition
  // variable, so the stop is looked at between short polls of it.
  static bool await_repaint(Connection& c, const Repaint& repaint,
                            std::chrono::steady_clock::time_point deadline, StreamState& state) {
    pollfd readable{ConnectionNumber(c.get()), POLLIN, 0};
    bool repainted = false;
    while (true) {
      while (XPending(c.get()) > 0) {
        XEvent event;
        XNextEvent(c.get(), &event);
        // The report of the whole window that its creation made comes first.
        repainted = repainted || (event.type == repaint.notify && event.xany.serial >= repaint.emptied);
      }
      {
        std::lock_guard<std::mutex> hold(state.mu);
        if (state.stopping) return false;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (repainted || left.count() <= 0) return true;
      ::poll(&readable, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 20)));
    }
  }

  static void run_frames(Connection& c, XWindow target, bool redirected, const Repaint& repaint,
                         const StreamConfiguration& config, StreamState& state) {
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::max<std::chrono::duration<double>>(config.minimum_frame_interval,
                                                std::chrono::milliseconds(33)));
    if (repaint.damage != 0) {
      // Until its application repaints, the cleared window shows its bare
      // background, and a frame of it would be read for nothing. One that never
      // repaints (hung, or drawing elsewhere) is read an interval later all
      // the same, when the second frame would have come.
      const bool going = await_repaint(c, repaint, std::chrono::steady_clock::now() + interval, state);
      // Gone with the window if that went first.
      XDamageDestroy(c.get(), repaint.damage);
      c.failed();
      if (!going) return;
    }
    auto next = std::chrono::steady_clock::now();
    while (true) {
      {
        std::unique_lock<std::mutex> hold(state.mu);
        if (state.wake.wait_until(hold, next, [&] { return state.stopping; })) return;
      }
      // An unmapped window is tried again an interval later.
      next = std::chrono::steady_clock::now() + interval;
      auto frame = grab(c, target, redirected);
      if (!frame) continue;
      auto shared = std::make_shared<const PixelBuffer>(configured_frame(std::move(*frame), config));
      std::vector<std::shared_ptr<StreamOutputHandler>> handlers;
      {
        std::lock_guard<std::mutex> hold(state.mu);
        handlers = state.screen_handlers;
      }
      // Spaced from this delivery, not from the deadline: a slow grab must
      // not bring the next frame closer than the interval.
      next = std::chrono::steady_clock::now() + interval;
      for (const auto& handler : handlers) {
        SampleBuffer buffer;
        buffer.pixel_buffer = shared;
        handler->did_output_sample_buffer(std::move(buffer), OutputType::Screen);
      }
    }
  }

  // The window's current pixels; nothing while it is unmapped or gone.
  static std::optional<PixelBuffer> grab(Connection& c, XWindow target, bool redirected) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(c.get(), target, &attributes) == 0 || c.failed() ||
        attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) {
      return std::nullopt;
    }
    Drawable source = target;
    Pixmap pixmap = 0;
    if (redirected) {
      pixmap = XCompositeNameWindowPixmap(c.get(), target);
      if (c.failed()) pixmap = 0;
      if (pixmap != 0) source = pixmap;
    }
    int width = attributes.width, height = attributes.height;
    if (pixmap == 0) {
      // Straight from the screen: only the part inside the root is readable.
      int x = 0, y = 0;
      XWindow child = 0;
      XTranslateCoordinates(c.get(), target, DefaultRootWindow(c.get()), 0, 0, &x, &y, &child);
      width = std::min(width, DisplayWidth(c.get(), DefaultScreen(c.get())) - std::max(x, 0));
      height = std::min(height, DisplayHeight(c.get(), DefaultScreen(c.get())) - std::max(y, 0));
      if (x < 0 || y < 0 || width <= 0 || height <= 0) return std::nullopt;
    }
    XImage* image = XGetImage(c.get(), source, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    const bool failed = c.failed();
    if (pixmap != 0) XFreePixmap(c.get(), pixmap);
    if (image == nullptr || failed) {
      if (image != nullptr) XDestroyImage(image);
      return std::nullopt;
    }
    PixelBuffer frame = to_bgra(image, attributes.visual);
    XDestroyImage(image);
    return frame;
  }

  ContentFilter filter_;
  StreamConfiguration config_;
  std::shared_ptr<StreamState> state_;
  std::shared_ptr<std::promise<void>> finished_;
  std::future<void> done_;
  std::thread thread_;
};

class X11Service final : public Service {
 public:
  Outcome<ShareableContent> shareable_content() override {
    return bounded<ShareableContent>("the X display", read_content);
  }

  Outcome<std::unique_ptr<Stream>> create_stream(const ContentFilter& filter,
                                                 const StreamConfiguration& config) override {
    if (config.pixel_format != 0 && config.pixel_format != kPixelFormatBGRA) {
      return err(Error{"create stream", "only BGRA frames are delivered"});
    }
    if (config.captures_audio) return err(Error{"create stream", "window streams carry no audio"});
    return std::unique_ptr<Stream>(std::make_unique<X11Stream>(filter, config));
  }
};

}  // namespace

std::shared_ptr<Service> window_service() { return std::make_shared<X11Service>(); }

}  // namespace plinthora::screencapture
