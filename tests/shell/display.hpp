#pragma once
// A private X display for one test: Xvfb on a free display number, a scratch
// HOME and XDG folders, and no session bus, so the shell and its web
// processes touch nothing of the machine's own session. Everything is undone
// in the destructor.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace plinthora::testing {

class TestDisplay {
 public:
  TestDisplay() {
    char tmpl[] = "/tmp/plinthora-shell-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    for (const char* dir : {"home", "data", "config", "cache", "runtime", "mesa"}) {
      std::filesystem::create_directories(root_ / dir);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("MESA_SHADER_CACHE_DIR", (root_ / "mesa").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd",   fd,          "-screen",
                                     "0",    "1600x1200x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // A test killed by its time limit takes its display along.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number and a line feed once it accepts clients.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb reported no display");
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  ~TestDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  const std::string& display() const { return display_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string display_;
  pid_t pid_ = -1;
};

// Runs a program to its end; its exit status, or -1.
inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plinthora::testing
