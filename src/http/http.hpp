#pragma once
// HTTP client. One Client is shared by everything that talks to the server;
// it keeps a few idle transfer handles so that their connections are reused.
//
// Safety rules the client enforces for every request:
// - a header marked sensitive never appears in a log or an error text
//   (verbose output stays off; error texts are scrubbed of its value);
// - header names and values with CR, LF or NUL are refused, so that outside
//   input (a token, say) cannot add headers of its own;
// - only http and https are spoken, so a URL taken from a server's answer
//   cannot reach local files or other protocols; redirects are not followed;
// - TLS certificates are verified against the system's store; proxy variables
//   of the environment apply.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace plinthora::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Sent instead of `body` when set, without a copy: the bytes must stay
  // alive until the exchange ends (a coroutine awaiting fetch keeps them).
  std::optional<std::string_view> body_view;
  // Limit for the whole exchange, connection included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Raised by anyone to end the exchange early (checked several times a
  // second); the runtime's shutdown does the same for every exchange.
  std::shared_ptr<const std::atomic<bool>> cancel;

  Request() = default;
  Request(std::string m, std::string u) : method(std::move(m)), url(std::move(u)) {}

  Request& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value), false});
    return *this;
  }
  Request& sensitive_header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value), true});
    return *this;
  }
  Request& with_body(std::string bytes) {
    body = std::move(bytes);
    return *this;
  }
  Request& with_body_view(std::string_view bytes) {
    body_view = bytes;
    return *this;
  }
  std::string_view payload() const { return body_view ? *body_view : std::string_view(body); }
  Request& time_limit(std::chrono::milliseconds limit) {
    timeout = limit;
    return *this;
  }
};

struct Response {
  std::uint16_t status = 0;
  // In the order received; names as sent, values with the surrounding spaces
  // and tabs removed and otherwise the raw bytes (callers decide what to
  // accept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the status line and headers arrived but the body did not
  // complete (connection closed, time limit, body too large): `body` then
  // holds nothing and this holds the client's error text.
  std::optional<std::string> body_error;

  // The value of the FIRST header of that name (case-insensitive); a server
  // that repeats a single-valued header does not get to override it later.
  const std::string* header(std::string_view name) const;
};

inline constexpr const char* kCancelled = "transfer cancelled";

// The client's own error: the request was not sent or did not complete
// before a status and headers arrived.
struct Error {
  std::string text;
  const std::string& display() const { return text; }
};

// The largest answer body kept; a longer one ends as a body error.
inline constexpr std::size_t kMaxBody = 16u << 20;

class Client {
 public:
  explicit Client(runtime::Handle rt);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs the exchange on the calling thread.
  Result<Response, Error> send(const Request& req);
  // Performs the exchange on the runtime's blocking pool; the awaiting
  // coroutine's worker stays free.
  runtime::Task<Result<Response, Error>> fetch(Request req);
  // The runtime the transfers run on, for callers that have file work of
  // their own to keep off its workers.
  const runtime::Handle& runtime() const { return rt_; }

 private:
  struct Easy;
  std::unique_ptr<Easy> acquire();
  void release(std::unique_ptr<Easy> easy);

  runtime::Handle rt_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Easy>> idle_;
};

}  // namespace plinthora::http
