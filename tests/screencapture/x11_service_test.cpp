/*
 * Tests the X11 window service against a test X server from the support code. It covers listing
 * displays, windows and their owning applications, and streaming scaled BGRA frames. It also
 * checks failure on a destroyed window or an unopenable display, and the helpers
 * application_identity, scale_bgra and configured_frame. TestWindow creates a mapped top-level
 * window through its own Xlib connection, and wait_on_screen polls the listing until that window
 * shows as on screen. Frames gathers delivered frames under a mutex. Painter draws into a window
 * from another connection, and X11FirstFrame runs with and without a window manager.
 */
#include "screencapture/x11_service.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

// Xlib last: its macros must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "../support/x_server.hpp"

namespace plinthora::screencapture {
namespace {

struct IdentityCase {
  const char *instance, *class_name, *app_id;
  const char* bundle;
};

TEST(ApplicationIdentity, TableOfWindows) {
  // Known applications map to one fixed bundle identifier, whatever the case or spelling of their
  // instance and class names. Other windows fall back as noted below.
  const IdentityCase cases[] = {
      {"zoom", "zoom", "", "us.zoom.xos"},
      {"Zoom", "Zoom Workplace", "", "us.zoom.xos"},
      {"microsoft teams - preview", "Microsoft Teams - Preview", "", "com.microsoft.teams2"},
      {"teams-for-linux", "teams-for-linux", "", "com.microsoft.teams2"},
      {"webex", "Webex", "", "com.cisco.webexmeetingsapp"},
      {"slack", "Slack", "", "com.tinyspeck.slackmacgap"},
      {"com.slack.Slack", "com.slack.Slack", "", "com.tinyspeck.slackmacgap"},
      {"google-chrome", "Google-chrome", "", "com.google.Chrome"},
      {"chromium", "Chromium", "", "com.google.Chrome"},
      {"microsoft-edge", "Microsoft-edge", "", "com.microsoft.edgemac"},
      {"com.microsoft.Edge", "com.microsoft.Edge", "", "com.microsoft.edgemac"},
      {"Navigator", "firefox-esr", "", "org.mozilla.firefox"},
      {"Navigator", "firefox", "", "org.mozilla.firefox"},
      {"brave-browser", "Brave-browser", "", "com.brave.Browser"},
      {"vivaldi-stable", "Vivaldi-stable", "", "com.vivaldi.Vivaldi"},
      {"opera", "Opera", "", "com.operasoftware.Opera"},
      {"com.opera.Opera", "com.opera.Opera", "", "com.operasoftware.Opera"},
      // Not a known application: its own id, else its instance name.
      {"gedit", "Gedit", "org.gnome.gedit", "org.gnome.gedit"},
      {"notes", "Notes", "", "notes"},
      {"org.example.Notes", "org.example.Notes", "", "org.example.Notes"},
      {"x", "X", "not an id", "x"},
      {"x", "X", "trailing.", "x"},
      {"", "", "", ""},
  };
  // application_name equals the class name in every case, however the bundle identifier was
  // chosen.
  for (const auto& c : cases) {
    const auto identity = application_identity(c.instance, c.class_name, c.app_id);
    EXPECT_EQ(identity.bundle_identifier, c.bundle)
        << c.instance << " / " << c.class_name << " / " << c.app_id;
    EXPECT_EQ(identity.application_name, c.class_name);
  }
}

TEST(ScaleBgra, DoublesAndKeepsUniformColour) {
  // Two BGRA pixels in 8-byte rows: black, then blue 200, green 100, red 50. Scaled to 4×2 they
  // give 32 bytes in rows of 16.
  PixelBuffer source{2, 1, 8, {0, 0, 0, 255, 200, 100, 50, 255}};
  const PixelBuffer doubled = scale_bgra(source, 4, 2);
  ASSERT_EQ(doubled.pixels.size(), 4u * 4 * 2);
  EXPECT_EQ(doubled.bytes_per_row, 16u);
  // Ends keep the source colours, the middle blends them, both rows alike.
  EXPECT_EQ(doubled.pixels[0], 0);
  // Byte 12 is the blue of the last pixel, which keeps the source's 200. Bytes 4 and 8 are the
  // blues of the two middle pixels, and they must rise between 0 and 200.
  EXPECT_EQ(doubled.pixels[12], 200);
  EXPECT_GT(doubled.pixels[4], 0);
  EXPECT_LT(doubled.pixels[4], doubled.pixels[8]);
  EXPECT_EQ(std::vector<std::uint8_t>(doubled.pixels.begin(), doubled.pixels.begin() + 16),
            std::vector<std::uint8_t>(doubled.pixels.begin() + 16, doubled.pixels.end()));
}

// A size of 0 leaves the window's own; a window that already has the
// configured size keeps its pixels, padded rows and all.
TEST(ConfiguredFrame, ScalesOnlyToAConfiguredSizeThatDiffers) {
  // Rows of 12 bytes: 8 bytes of pixels plus 4 padding bytes set to 7, which only an unscaled
  // frame keeps.
  const PixelBuffer window{2, 1, 12, {0, 0, 0, 255, 200, 100, 50, 255, 7, 7, 7, 7}};
  struct Case {
    std::uint32_t width, height;
    bool scaled;
  };
  // A 0 in either dimension, or the window's own 2×1, leaves the frame untouched. 4×2, 1×1 and 2×3
  // differ and must match scale_bgra's output.
  const Case cases[] = {{0, 0, false}, {4, 0, false}, {0, 2, false}, {2, 1, false},
                        {4, 2, true},  {1, 1, true},  {2, 3, true}};
  for (const Case& c : cases) {
    StreamConfiguration config;
    config.width = c.width;
    config.height = c.height;
    const PixelBuffer frame = configured_frame(window, config);
    const PixelBuffer expected = c.scaled ? scale_bgra(window, c.width, c.height) : window;
    EXPECT_EQ(frame.width, expected.width) << c.width << "x" << c.height;
    EXPECT_EQ(frame.height, expected.height) << c.width << "x" << c.height;
    EXPECT_EQ(frame.bytes_per_row, expected.bytes_per_row) << c.width << "x" << c.height;
    EXPECT_EQ(frame.pixels, expected.pixels) << c.width << "x" << c.height;
  }
}

// A plain window of one colour made by this process, the way an
// application's top-level window looks to the window manager.
class TestWindow {
 public:
  // Opens its own connection to the display named in DISPLAY, so the window belongs to a client of
  // this process.
  TestWindow(const char* instance, const char* class_name, const char* title, int width, int height,
             unsigned long rgb)
      : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, rgb);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(class_name)};
    XSetClassHint(display_, window_, &hint);
    // Xlib takes format-32 property data as an array of long, so the pid is held in a long.
    const long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    // The title goes in as UTF-8 with its length in bytes, so non-ASCII text keeps all of its
    // bytes.
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    XMapWindow(display_, window_);
    // Waits for the server, so the window exists there before the service is asked about it.
    XSync(display_, False);
  }
  ~TestWindow() {
    // destroy() sets window_ to 0, so a window already destroyed is not destroyed again here.
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(window_); }
  void unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }
  void destroy() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
  }

 private:
  ::Display* display_;
  ::Window window_ = 0;
};

// Looks the id up in a fresh listing. Gives nothing if the listing fails or the id is not in it.
std::optional<Window> find_window(Service& service, std::uint32_t id) {
  auto content = service.shareable_content();
  if (!content.ok()) return std::nullopt;
  for (const Window& w : content->windows) {
    if (w.window_id == id) return w;
  }
  return std::nullopt;
}

// The window as listed once it shows on screen, or nothing after 20 s.
std::optional<Window> wait_on_screen(Service& service, std::uint32_t id) {
  std::optional<Window> found;
  if (!testing::wait_until([&] {
        found = find_window(service, id);
        return found && found->on_screen;
      })) {
    return std::nullopt;
  }
  return found;
}

class Frames final : public StreamOutputHandler {
 public:
  // Called by the stream on its delivery thread. Each frame is kept with its arrival time and
  // thread id, all under mu so the test thread can read them.
  void did_output_sample_buffer(SampleBuffer buffer, OutputType type) override {
    std::lock_guard<std::mutex> hold(mu);
    // A failed ASSERT ends only this call early, but the failure is still recorded for the test.
    ASSERT_EQ(type, OutputType::Screen);
    frames.push_back(buffer.pixel_buffer);
    times.push_back(std::chrono::steady_clock::now());
    threads.insert(std::this_thread::get_id());
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mu);
    return frames.size();
  }
  std::mutex mu;
  std::vector<std::shared_ptr<const PixelBuffer>> frames;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::set<std::thread::id> threads;
};

class X11Service : public ::testing::Test {
 protected:
  testing::XServer server;
  // Members start in declaration order, so the service is made only after the X server is up.
  std::shared_ptr<Service> service = window_service();
};

TEST_F(X11Service, ListsScreensAndTopLevelWindowsWithTheirApplications) {
  TestWindow meeting("zoom", "zoom", "Zoom Meeting — Réunion", 640, 480, 0xff0000);
  const std::optional<Window> found = wait_on_screen(*service, meeting.id());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "Zoom Meeting — Réunion");
  EXPECT_EQ(found->frame.width, 640);
  EXPECT_EQ(found->frame.height, 480);
  EXPECT_EQ(found->window_layer, 0);
  ASSERT_TRUE(found->owning_application.has_value());
  EXPECT_EQ(found->owning_application->bundle_identifier, "us.zoom.xos");
  EXPECT_EQ(found->owning_application->application_name, "zoom");
  // The pid comes from the _NET_WM_PID property that TestWindow set.
  EXPECT_EQ(found->owning_application->process_id, ::getpid());

  auto content = service->shareable_content();
  ASSERT_TRUE(content.ok());
  ASSERT_EQ(content->displays.size(), 1u);
  EXPECT_EQ(content->displays[0].frame.width, 2560);
  EXPECT_EQ(content->displays[0].frame.height, 1440);
  // The listing's single application is this process, which owns the test window.
  ASSERT_EQ(content->applications.size(), 1u);
  EXPECT_EQ(content->applications[0].process_id, ::getpid());

  // Once unmapped, the window must drop out of the listing or be marked as off screen.
  meeting.unmap();
  ASSERT_TRUE(testing::wait_until([&] {
    const auto now = find_window(*service, meeting.id());
    return !now || !now->on_screen;
  }));
}

TEST_F(X11Service, StreamsScaledBgraFramesAtTheConfiguredInterval) {
  TestWindow meeting("zoom", "zoom", "Zoom Meeting", 300, 200, 0x3366cc);
  const std::optional<Window> window = wait_on_screen(*service, meeting.id());
  ASSERT_TRUE(window.has_value());
  StreamConfiguration config;
  config.width = 600;
  config.height = 400;
  config.pixel_format = kPixelFormatBGRA;
  config.minimum_frame_interval = std::chrono::milliseconds(200);
  // The stream doubles the 300×200 window to 600×400 and hands on at most one frame every 200 ms.
  auto stream = service->create_stream(ContentFilter{*window}, config);
  ASSERT_TRUE(stream.ok()) << stream.error().debug();
  auto frames = std::make_shared<Frames>();
  ASSERT_TRUE((*stream)->add_stream_output(frames, OutputType::Screen).ok());
  // The stream takes screen output only, so an audio output is refused.
  EXPECT_FALSE((*stream)->add_stream_output(frames, OutputType::Audio).ok());
  ASSERT_TRUE((*stream)->start_capture().ok());
  ASSERT_TRUE(testing::wait_until([&] { return frames->count() >= 4; }));
  ASSERT_TRUE((*stream)->stop_capture().ok());
  const std::size_t after_stop = frames->count();

  std::lock_guard<std::mutex> hold(frames->mu);
  // Every frame arrived on the same thread.
  EXPECT_EQ(frames->threads.size(), 1u);
  for (std::size_t i = 1; i < frames->times.size(); ++i) {
    // Allowing 190 rather than 200 ms leaves a little slack for clock and scheduling jitter.
    EXPECT_GE(frames->times[i] - frames->times[i - 1], std::chrono::milliseconds(190));
  }
  const PixelBuffer& frame = *frames->frames.back();
  ASSERT_EQ(frame.width, 600u);
  ASSERT_EQ(frame.height, 400u);
  ASSERT_EQ(frame.pixels.size(), std::size_t{frame.bytes_per_row} * frame.height);
  // Centre pixel (300, 200): 200 full rows, then 300 pixels of 4 bytes each.
  const std::uint8_t* centre = &frame.pixels[std::size_t{frame.bytes_per_row} * 200 + 4 * 300];
  // 0x3366cc is red 0x33, green 0x66 and blue 0xcc, stored blue first.
  EXPECT_EQ(centre[0], 0xcc);  // blue
  EXPECT_EQ(centre[1], 0x66);  // green
  EXPECT_EQ(centre[2], 0x33);  // red
  EXPECT_EQ(centre[3], 0xff);
  // Waiting longer than one interval shows that stop_capture really ended delivery.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frames->frames.size(), after_stop);
}

TEST_F(X11Service, AWindowThatIsGoneCannotBeCaptured) {
  TestWindow meeting("zoom", "zoom", "Zoom Meeting", 300, 200, 0xffffff);
  const std::optional<Window> window = wait_on_screen(*service, meeting.id());
  ASSERT_TRUE(window.has_value());
  meeting.destroy();
  // A stream for the destroyed window is still created; the failure shows only when capture
  // starts.
  auto stream = service->create_stream(ContentFilter{*window}, StreamConfiguration{});
  ASSERT_TRUE(stream.ok());
  const auto started = (*stream)->start_capture();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().debug(), "start: the window no longer exists");
}

// The application side of a TestWindow that draws: an ink square on the
// window's background, drawn at once and then again a while after each
// Expose, as a browser does, which repaints only once its next frame is
// ready; or, for an application that has hung, never again.
class Painter {
 public:
  static constexpr unsigned long kInk = 0xffaa00;
  static constexpr int kLeft = 50, kTop = 50, kSide = 100;

  // Never repaints without `repaint_after`.
  Painter(std::uint32_t window, std::optional<std::chrono::milliseconds> repaint_after)
      : display_(XOpenDisplay(nullptr)), window_(window), repaint_after_(repaint_after) {
    // Several clients may select Expose on one window, so this connection learns when the window
    // needs redrawing.
    XSelectInput(display_, window_, ExposureMask);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc_, kInk);
    paint();
    thread_ = std::thread([this] { answer_exposes(); });
  }
  ~Painter() {
    // answer_exposes checks stop_ at least every 20 ms, so join returns soon after it is set.
    stop_ = true;
    thread_.join();
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

 private:
  void paint() {
    XFillRectangle(display_, window_, gc_, kLeft, kTop, kSide, kSide);
    XSync(display_, False);
  }
  void answer_exposes() {
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    // Handles every queued event first, then blocks in poll until the connection has data or 20 ms
    // pass, so stop_ is checked again.
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Only the last Expose of a series (count 0) triggers a repaint, and none at all without
        // repaint_after_.
        if (event.type != Expose || event.xexpose.count != 0 || !repaint_after_) continue;
        std::this_thread::sleep_for(*repaint_after_);
        paint();
      }
      ::poll(&p, 1, 20);
    }
  }

  ::Display* display_;
  ::Window window_;
  GC gc_ = nullptr;
  std::optional<std::chrono::milliseconds> repaint_after_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The first frames of a window that is already on screen, under a window
// manager that does not composite (openbox) and under none at all.
class X11FirstFrame : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr unsigned long kBackground = 0x3366cc;

  // The first frame a stream with this interval hands on.
  std::shared_ptr<const PixelBuffer> first_frame(std::chrono::milliseconds interval) {
    StreamConfiguration config;
    config.pixel_format = kPixelFormatBGRA;
    config.minimum_frame_interval = interval;
    auto stream = service->create_stream(ContentFilter{*window}, config);
    // EXPECT rather than ASSERT, because this function returns a value. On failure it returns
    // nullptr, which each test then asserts against.
    EXPECT_TRUE(stream.ok());
    if (!stream.ok()) return nullptr;
    auto frames = std::make_shared<Frames>();
    EXPECT_TRUE((*stream)->add_stream_output(frames, OutputType::Screen).ok());
    EXPECT_TRUE((*stream)->start_capture().ok());
    const bool delivered = testing::wait_until([&] { return frames->count() >= 1; });
    // Capture stops after the first frame, and only that first frame is returned.
    EXPECT_TRUE((*stream)->stop_capture().ok());
    EXPECT_TRUE(delivered);
    std::lock_guard<std::mutex> hold(frames->mu);
    return frames->frames.empty() ? nullptr : frames->frames.front();
  }

  // One pixel's red, green and blue as six hex digits, or the same of a colour.
  static std::string rgb_at(const PixelBuffer& frame, int x, int y) {
    // Rows are bytes_per_row apart and pixels are 4 bytes each. BGRA puts red at p[2] and blue at
    // p[0], so ink 0xffaa00 reads back as "ffaa00".
    const std::uint8_t* p = &frame.pixels[std::size_t{frame.bytes_per_row} * static_cast<std::size_t>(y) +
                                          4 * static_cast<std::size_t>(x)];
    return hex((static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0]);
  }
  static std::string hex(unsigned long rgb) {
    char text[8];
    // Zero-padded to six digits, which together with the terminating null fits the 8-byte buffer.
    std::snprintf(text, sizeof text, "%06lx", rgb);
    return text;
  }

  // GetParam chooses whether the server runs a window manager. Members start in declaration order,
  // so the window is looked up only after the server and service exist.
  testing::XServer server{GetParam()};
  std::shared_ptr<Service> service = window_service();
  TestWindow meeting{"zoom", "zoom", "Zoom Meeting", 300, 200, kBackground};
  std::optional<Window> window = wait_on_screen(*service, meeting.id());
};

TEST_P(X11FirstFrame, ShowsWhatTheWindowDrewNotItsBareBackground) {
  ASSERT_TRUE(window.has_value());
  // The square is drawn now and drawn again 500 ms after each Expose.
  const Painter painter(meeting.id(), std::chrono::milliseconds(500));
  // An interval far longer than the repaint takes: its end is no reason to
  // hand a frame on here.
  const auto frame = first_frame(std::chrono::seconds(10));
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 300u);
  ASSERT_EQ(frame->height, 200u);
  // The square's centre (100, 100) must show ink and (10, 10) the background, so a frame of bare
  // background fails here.
  EXPECT_EQ(rgb_at(*frame, Painter::kLeft + Painter::kSide / 2, Painter::kTop + Painter::kSide / 2),
            hex(Painter::kInk));
  EXPECT_EQ(rgb_at(*frame, 10, 10), hex(kBackground));
}

TEST_P(X11FirstFrame, OfAWindowThatNeverRepaintsStillComes) {
  ASSERT_TRUE(window.has_value());
  const Painter painter(meeting.id(), std::nullopt);
  const auto frame = first_frame(std::chrono::milliseconds(300));
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 300u);
  ASSERT_EQ(frame->height, 200u);
  // Only the background is checked, since without a repaint the square need not be in the frame.
  EXPECT_EQ(rgb_at(*frame, 10, 10), hex(kBackground));
}

// The parameter sets each instance's name suffix.
INSTANTIATE_TEST_SUITE_P(WindowManagers, X11FirstFrame, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

TEST(X11ServiceWithoutDisplay, SaysWhichDisplayItCouldNotOpen) {
  ::setenv("DISPLAY", ":4095", 1);
  // DISPLAY names display 4095, which cannot be opened here, and the error must quote that name.
  const auto content = window_service()->shareable_content();
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().debug(), "shareable content: cannot open the X display \":4095\"");
}

}  // namespace
}  // namespace plinthora::screencapture
