/*
 * Works as follows: the constructor binds, reads back the chosen port and starts an acceptor
 * thread. That thread polls the listening socket together with a wake pipe, and gives each
 * accepted connection an id and a serving thread of its own. Serving threads record each request
 * under mu_ and pick the reply by the count of requests across all connections. They can wait out
 * a delay on cv_ and then write the raw bytes. The destructor stops things in order: it sets
 * stopping_, shuts the sockets down, wakes any waits and the poll, joins every thread, and only
 * then closes descriptors.
 */
#pragma once
// An HTTP/1.1 server for tests that answers the n-th request with the n-th
// scripted reply and records what it received. Listens on 127.0.0.1 on a
// port the OS picks; one thread per connection, all joined when it stops.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace plinthora::testing {

struct Recorded {
  std::size_t connection = 0;  // which accepted connection carried it
  std::string method;
  std::string target;
  // Names are kept as received, in arrival order, with duplicates kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the header (any case), or nullptr.
  const std::string* header(std::string_view name) const {
    // A linear scan returning the first match. Bytes are lowered as unsigned char so that high
    // bytes are valid input to tolower.
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(),
                     [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
        return &v;
      }
    }
    return nullptr;
  }
};

struct Reply {
  std::string raw;                     // written as it stands
  bool close = false;                  // close the connection after writing
  std::chrono::milliseconds delay{0};  // wait before answering
};

// A well-formed answer with a Content-Length matching `body`. For a HEAD,
// pass the body length in the headers yourself and no body.
inline Reply reply(int status, std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string body = {}) {
  // Every scripted answer uses the reason phrase "Scripted".
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  bool has_length = false;
  for (const auto& [n, v] : headers) {
    raw += n + ": " + v + "\r\n";
    // The match is case-sensitive: only the exact spelling "Content-Length" stops the computed
    // header from being added.
    if (n == "Content-Length") has_length = true;
  }
  // For example, the body "created" gets "Content-Length: 7".
  if (!has_length) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return Reply{std::move(raw)};
}

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Reply> script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the OS choose a free port; getsockname reads the chosen port back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(addr.sin_port);
    // The destructor writes one byte to this pipe to end the acceptor's poll.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The thread starts last, once every descriptor it polls exists.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // Shutting the sockets down under the lock ends any recv blocked in a serving thread. They
      // are not closed yet, because those threads may still use them.
      for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Ends the delay wait of any serving thread at once, because stopping_ is now true.
    cv_.notify_all();
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    // The acceptor is joined first because it is the only thread that adds to conn_threads_; after
    // the join the list can be walked safely.
    acceptor_.join();
    for (auto& t : conn_threads_) t.join();
    for (int fd : conn_fds_) ::close(fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Returns a copy taken under the lock, so callers can read it while connections are still being
  // served.
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A failed poll, for example one cut short by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // Any event on the wake pipe ends the loop before another accept.
      if (fds[1].revents) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      // Checked under the lock that the destructor takes. A connection accepted after its shutdown
      // pass is closed here, so it never gets a thread left blocked in recv.
      if (stopping_) {
        ::close(fd);
        return;
      }
      // The id is the connection's index in conn_fds_, so the first connection is 0.
      const std::size_t id = conn_fds_.size();
      conn_fds_.push_back(fd);
      conn_threads_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  // Reads one request; false at the end of the connection.
  static bool read_request(int fd, std::string& buf, Recorded& out) {
    std::size_t end;
    // Reads until the blank line that ends the head. Bytes already buffered from an earlier read
    // are searched first.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, buf)) return false;
    }
    // head stops before the final CRLFCRLF, so the last header line has no CRLF of its own.
    std::string_view head(buf.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    // The request line is split at its first two spaces and not checked any further.
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    out.method = std::string(first.substr(0, sp1));
    out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t length = 0;
    // Each pass takes the line after the previous CRLF. A head with only the request line never
    // enters the loop.
    while (line_end != std::string_view::npos && line_end < head.size()) {
      const auto start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line =
          head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      const auto colon = line.find(':');
      // Lines without a colon are skipped and not recorded.
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Content-Length is matched in any case, and its value sets how many body bytes to wait for.
      if (name.size() == 14 && strcasecmp(name.c_str(), "Content-Length") == 0) {
        length = std::stoul(std::string(value));
      }
      out.headers.emplace_back(std::move(name), std::string(value));
    }
    // Drops the head and its 4-byte terminator. Whatever follows stays in buf as the body, or as
    // the start of the next request.
    buf.erase(0, end + 4);
    while (buf.size() < length) {
      if (!read_more(fd, buf)) return false;
    }
    // Takes exactly length bytes; any extra bytes stay buffered for the next request on this
    // connection.
    out.body = buf.substr(0, length);
    buf.erase(0, length);
    return true;
  }

  // Reads up to 64 KiB at a time, and returns false when the peer closes or recv fails.
  static bool read_more(int fd, std::string& buf) {
    char tmp[65536];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  void serve(int fd, std::size_t id) {
    // buf lives across loop passes, so bytes read past one request carry over to the next.
    std::string buf;
    for (;;) {
      Recorded rec;
      rec.connection = id;
      if (!read_request(fd, buf, rec)) break;
      Reply r;
      {
        std::unique_lock lock(mu_);
        // n counts requests over all connections, so the script follows the global order of
        // arrival, not each connection's own order.
        const std::size_t n = requests_.size();
        requests_.push_back(std::move(rec));
        // Past the end of the script, every request gets a 500 with the body "script exhausted".
        r = n < script_.size() ? script_[n] : reply(500, {}, "script exhausted");
        // wait_for gives up the mutex while it waits, so other connections keep recording. It
        // returns true only when stopping_ ends the wait, and the thread then leaves without
        // answering.
        if (r.delay.count() > 0 && cv_.wait_for(lock, r.delay, [this] { return stopping_; })) {
          break;
        }
      }
      std::string_view out = r.raw;
      // Loops because send can write only part of the reply; MSG_NOSIGNAL turns a closed peer into
      // an error instead of SIGPIPE.
      while (!out.empty()) {
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        out.remove_prefix(static_cast<std::size_t>(n));
      }
      // The socket is only shut down here; the destructor closes it after joining this thread.
      if (r.close) break;
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  std::vector<Reply> script_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // stopping_, conn_fds_, conn_threads_ and requests_ are read and written only under mu_.
  bool stopping_ = false;
  std::vector<int> conn_fds_;
  std::vector<std::thread> conn_threads_;
  std::vector<Recorded> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace plinthora::testing
