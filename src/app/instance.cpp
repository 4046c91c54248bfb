// One running instance per user. The lock keeps a second engine away from
// the queue; the socket beside it lets a second start (a launcher click)
// bring the running instance's window forward instead of only failing.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "app/app.hpp"
#include "config/capabilities.hpp"

namespace plinthora::app {

namespace {

constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kReply = "presented\n";

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// One short line from the peer, or what came of it by the deadline.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  while (line.size() < 64 && (line.empty() || line.back() != '\n')) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || ::read(fd, &c, 1) != 1) break;
    line.push_back(c);
  }
  return line;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<int> lock_instance(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return err("cannot create " + data_dir.string() + ": " + ec.message());
  const std::filesystem::path path = data_dir / "instance.lock";
  // Close-on-exec: the web processes must never inherit (and so keep) it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err("cannot open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      return err("Plinthora desktop is already running for this user (" + path.string() +
                 " is locked); switch to its window instead");
    return err("cannot lock " + path.string() + ": " + std::strerror(e));
  }
  return fd;
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::open(const std::filesystem::path& data_dir,
                                                               std::function<void()> present) {
  const std::filesystem::path path = data_dir / "instance.sock";
  const auto addr = socket_address(path);
  if (!addr) return err("the path " + path.string() + " is too long for a socket");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(std::string("cannot make a socket: ") + std::strerror(errno));
  // Only the holder of the instance lock gets here, so a socket file that
  // is already there was left by a process that has ended.
  ::unlink(path.c_str());
  // Only this user may connect: the mode is narrowed before anyone is
  // listened to (the umask is left alone, other threads create files too),
  // and the peer's uid is checked on every connection.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return err("cannot listen on " + path.string() + ": " + why);
  }
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(fd, std::move(present)));
}

InstanceChannel::InstanceChannel(int fd, std::function<void()> present)
    : fd_(fd), present_(std::move(present)), thread_([this] { serve(); }) {}

InstanceChannel::~InstanceChannel() {
  // Wakes the accept with an error; the thread then ends.
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

void InstanceChannel::serve() {
  for (;;) {
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    const bool same_user =
        ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
    if (same_user && read_line(conn, std::chrono::seconds(2)) == kRequest) {
      present_();
      (void)send_all(conn, kReply);
    }
    ::close(conn);
  }
}

bool ask_running_instance_to_present(const std::filesystem::path& data_dir) {
  const auto addr = socket_address(data_dir / "instance.sock");
  if (!addr) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool presented = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
                         send_all(fd, kRequest) && read_line(fd, std::chrono::seconds(3)) == kReply;
  ::close(fd);
  return presented;
}

void present_windows(shell::App& app) {
  for (const std::string_view label : {config::kMainWindow, config::kSettingsWindow}) {
    if (auto window = app.window(std::string(label))) {
      (void)window->focus();
      return;
    }
  }
}

}  // namespace plinthora::app
