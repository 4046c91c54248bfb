#pragma once
// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), optionally with openbox as window manager, HOME and XDG_*
// pointed at a scratch folder, both stopped by their process ids when the
// object goes away. The test process's DISPLAY is set to it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace plinthora::testing {

// The first picture of a window's _NET_WM_ICON, which window managers show:
// width, height, then its pixels as ARGB row by row; empty when it has none.
inline std::vector<unsigned long> window_icon(unsigned long window) {
  std::vector<unsigned long> icon;
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return icon;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib gives 32-bit items as longs, sign-extended.
    const auto* items = reinterpret_cast<const long*>(data);
    for (unsigned long k = 0; k < count; ++k)
      icon.push_back(static_cast<unsigned long>(items[k]) & 0xffffffffUL);
    if (icon.size() < 2 || icon.size() - 2 < icon[0] * icon[1])
      icon.clear();
    else
      icon.resize(2 + icon[0] * icon[1]);
    XFree(data);
  }
  XCloseDisplay(d);
  return icon;
}

class XServer {
 public:
  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH: large enough for every window
  // the test shows.
  explicit XServer(bool window_manager = true, const std::string& screen = "2560x1440x24") {
    std::string pattern = (std::filesystem::temp_directory_path() / "plinthora-x-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    for (const char* dir : {"config", "cache", "data", "runtime"})
      std::filesystem::create_directories(scratch_ / dir);
    std::filesystem::permissions(scratch_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", scratch_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch_ / "runtime").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    ::unsetenv("WAYLAND_DISPLAY");

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    xvfb_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                  scratch_ / "xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (number.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 30'000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') throw std::runtime_error("Xvfb did not report its display");
    number.pop_back();
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);

    if (window_manager) {
      openbox_ = Child({"openbox", "--sm-disable"}, scratch_ / "openbox.log");
      if (!wait_until([] { return has_window_manager(); })) throw std::runtime_error("openbox did not start");
    }
  }
  ~XServer() {
    openbox_.stop();
    xvfb_.stop();
    if (!unserved_lock_.empty()) ::unlink(unserved_lock_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  const std::string& display() const { return display_; }
  const std::filesystem::path& scratch() const { return scratch_; }

  // The display goes away, and DISPLAY then names one that nobody serves.
  // Not the stopped number: a test running beside this one may start its
  // server on it at once, since Xvfb picks the lowest free number.
  void stop() {
    openbox_.stop();
    xvfb_.stop();
    if (!unserved_lock_.empty()) return;
    for (int n = 900; n < 1000 && unserved_lock_.empty(); ++n) {
      // The lock file every X server checks: it names a live process (this
      // one), so no server takes the number while we hold it.
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0) continue;
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
      const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
      ::close(fd);
      if (!written || std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        ::unlink(lock.c_str());
        continue;
      }
      unserved_lock_ = lock;
      display_ = ":" + std::to_string(n);
    }
    if (unserved_lock_.empty()) throw std::runtime_error("no display number is free to leave unserved");
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

 private:
  // The window manager is up once it manages a window: its check window
  // appears before it listens for new windows.
  static bool has_window_manager() {
    ::Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    const ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const auto listed = [&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      bool found = false;
      if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, AnyPropertyType, &type, &format,
                             &count, &after, &data) == Success &&
          data != nullptr) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long k = 0; k < count; ++k) found = found || windows[k] == probe;
        XFree(data);
      }
      return found;
    };
    const bool managed = wait_until(listed, std::chrono::milliseconds(500));
    XDestroyWindow(d, probe);
    XSync(d, False);
    // The next client may get the same window id: the manager must be done
    // with this one first, or it treats the new window as the probe.
    wait_until([&] { return !listed(); }, std::chrono::seconds(5));
    XCloseDisplay(d);
    return managed;
  }

  std::filesystem::path scratch_;
  std::string display_;
  std::string unserved_lock_;
  Child xvfb_, openbox_;
};

}  // namespace plinthora::testing
