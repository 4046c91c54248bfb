#pragma once
// What the tests and benchmarks share about processes and files: programs
// run to their end, servers stopped by their process id, scratch folders,
// and polling for a condition.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace plinthora::testing {

// Starts a program with its standard output on `stdout_fd` (or the file
// `stdout_path` when the fd is -1) and its errors discarded; gives its id.
inline pid_t spawn(const std::vector<std::string>& args, int stdout_fd, const std::string& stdout_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Runs a program to its end; gives its exit status and standard output.
inline int run_program(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawn(args, pipefd[1], {});
  ::close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (pid > 0 && (n = ::read(pipefd[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  if (pid <= 0) throw std::runtime_error("cannot run " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program in the background with its standard output going to the
// file `out`; gives its process id.
inline pid_t spawn_program(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  const pid_t pid = spawn(args, -1, out);
  if (pid <= 0) throw std::runtime_error("cannot run " + args[0]);
  return pid;
}

// A fresh directory of our own below the system's temporary directory.
inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / tag).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `done` every 20 ms for at most `limit`.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A child process, killed and reaped when the object goes away.
class Child {
 public:
  Child() = default;
  // Runs argv[0] found on PATH; `fd_as_3`, when not -1, becomes its fd 3.
  // Its output and errors go to `log`, which starts empty.
  Child(std::vector<std::string> argv, const std::filesystem::path& log, int fd_as_3 = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (fd_as_3 != -1) posix_spawn_file_actions_adddup2(&fa, fd_as_3, 3);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  void signal(int signum) const {
    if (pid_ > 0) ::kill(pid_, signum);
  }
  // Waits for its end: the exit status (128 + the signal for one that ended
  // it), or -1 when it did not end within `limit`.
  int wait(std::chrono::milliseconds limit) {
    int status = 0;
    if (pid_ <= 0 || !wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Asks it to end, and kills it when it has not within 2 s.
  void stop() {
    if (pid_ <= 0) return;
    signal(SIGTERM);
    if (wait(std::chrono::seconds(2)) == -1) {
      signal(SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace plinthora::testing
