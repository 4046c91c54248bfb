/*
 * Launches Xvfb with -displayfd, so the server picks a free display itself and writes its number,
 * ended by a newline, into a pipe. The constructor blocks until that line arrives, exports ":N" as
 * DISPLAY, and stop, also run by the destructor, hands the saved pid to stop_process.
 */
#pragma once
// A private X server (Xvfb) on a free display number, stopped by its process
// id. DISPLAY points at it while it lives.

#include <poll.h>

#include <stdexcept>
#include <string>

#include "support/process.hpp"

namespace plinthora::testing {

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (rc == 0 && number.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 20'000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    // A failed spawn or an empty answer (timeout or early exit) throws after stopping whatever was
    // started.
    if (rc != 0 || number.empty()) {
      stop();
      throw std::runtime_error("Xvfb did not report its display");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  void stop() { stop_process(pid_); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace plinthora::testing
