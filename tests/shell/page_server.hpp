/*
 * Runs an accept loop on a background thread that polls the listening socket every 50 ms, so the
 * destructor can stop it by setting a flag and joining. Each connection is handled to its end on
 * that thread. The request is read until the header end and any Content-Length body have arrived,
 * the path is looked up without its query, and a reply marked Connection: close is sent. POST
 * bodies go into a mutex-guarded list that the test thread reads through posts().
 */
#pragma once
// A tiny HTTP server for test pages: fixed bodies by path, on 127.0.0.1 and
// a port the system picks (or a given one). The bodies of POST requests are
// kept for the test to read. One request per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plinthora::testing {

class PageServer {
 public:
  // Throws when the port cannot be bound.
  explicit PageServer(std::map<std::string, std::string> pages, std::uint16_t port = 0)
      : pages_(std::move(pages)) {
    // SO_REUSEADDR lets a given port be bound again soon after an earlier server on it has closed.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // With port 0 the kernel picks a free port; getsockname writes the actual one back into addr,
    // and port() reports it.
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once fd_ and port_ are set, because serve reads fd_.
    thread_ = std::thread([this] { serve(); });
  }

  ~PageServer() {
    // stop_ is atomic because serve reads it on the other thread. The join waits for the current
    // poll period and any connection being answered.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }

  // (path, body) of every POST so far.
  std::vector<std::pair<std::string, std::string>> posts() {
    std::lock_guard<std::mutex> hold(mu_);
    return posts_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long a stop request goes unnoticed.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }

  void answer(int conn) {
    std::string request;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    // Reads until the blank line ending the headers is seen, then until length body bytes follow
    // it. The + 4 skips the \r\n\r\n itself.
    while (header_end == std::string::npos || request.size() < header_end + 4 + length) {
      pollfd p{conn, POLLIN, 0};
      // A peer silent for two seconds, or one that closes, loses its request without a reply.
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
        const auto at = request.find("\r\nContent-Length: ");
        // at + 18 skips the 18 characters of "\r\nContent-Length: " to reach the number. The
        // header counts only when found before the header end.
        if (at != std::string::npos && at < header_end) length = std::stoul(request.substr(at + 18));
      }
    }
    // The path lies between the first two spaces of the request line. For example, "GET
    // /app/page?x=1 HTTP/1.1" gives /app/page once the query is cut.
    const auto start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    path = path.substr(0, path.find('?'));
    if (request.rfind("POST ", 0) == 0) {
      std::lock_guard<std::mutex> hold(mu_);
      posts_.emplace_back(path, request.substr(header_end + 4, length));
    }
    const auto page = pages_.find(path);
    // Unknown paths get 404 with an empty body; POSTs are recorded above whether or not the path
    // is known.
    const std::string status = page == pages_.end() ? "404 Not Found" : "200 OK";
    const std::string body = page == pages_.end() ? "" : page->second;
    const std::string reply = "HTTP/1.1 " + status +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE. Any failed send
      // abandons the rest of the reply.
      const ssize_t n = ::send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::map<std::string, std::string> pages_;
  // mu_ guards posts_ only. pages_ is written only in the constructor, so serve reads it without
  // locking.
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> posts_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plinthora::testing
