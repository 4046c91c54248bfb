#pragma once
// Resumable uploads over tus 1.0.0 (core protocol and the creation
// extension). The client keeps no state of its own: the caller stores the
// upload URL it is handed and passes it back to resume.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace plinthora::tus {

// Every failure falls into one of three kinds, and the kind tells the caller
// what to do: try again later, get a new token, or stop repeating it.
class TusError {
 public:
  enum class Kind { Transport, Unauthorized, Refused };

  static TusError transport(std::string text) { return {Kind::Transport, 0, std::move(text)}; }
  static TusError unauthorized() { return {Kind::Unauthorized, 0, {}}; }
  // `status` is 0 for a failure found locally.
  static TusError refused(std::uint16_t status, std::string text) {
    return {Kind::Refused, status, std::move(text)};
  }

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }
  // The carried text (empty for Unauthorized).
  const std::string& text() const { return text_; }
  std::string display() const;

  friend bool operator==(const TusError&, const TusError&) = default;

 private:
  TusError(Kind k, std::uint16_t s, std::string t) : kind_(k), status_(s), text_(std::move(t)) {}
  Kind kind_;
  std::uint16_t status_;
  std::string text_;
};

inline std::string to_string(const TusError& e) { return e.display(); }

using Metadata = std::vector<std::pair<std::string, std::string>>;

// The "Upload-Metadata" value: "key base64(value)" pairs joined by ",".
std::string encode_metadata(const Metadata& pairs);

// A request that was not sent or did not complete.
TusError transport(const http::Error& e);

// "503 Service Unavailable"; just the number for a status without a
// standard reason phrase.
std::string status_text(std::uint16_t status);

// Reads an "Upload-Offset" value; none when it is not a plain unsigned
// decimal (an optional leading '+') that fits 64 bits.
std::optional<std::uint64_t> parse_offset(std::string_view value);

// A finished upload: its URL and the server's offset at the end. The offset
// is above the file's size when the server already held more than the file
// (a resumed upload that is not this file's); only an offset equal to the
// size means the server has exactly the file.
struct Uploaded {
  std::string url;
  std::uint64_t offset = 0;
};

class TusClient {
 public:
  static constexpr std::uint64_t kChunkSize = 5u << 20;
  static constexpr std::chrono::milliseconds kTimeLimit{120'000};

  using Pause = std::function<runtime::Task<void>(std::chrono::milliseconds)>;
  using Created = std::function<void(const std::string&)>;

  // Fails with Refused, status 0, "bad endpoint: ..." when `endpoint` is not
  // an absolute URL.
  static Result<TusClient, TusError> make(std::shared_ptr<http::Client> client, std::string_view endpoint,
                                          std::optional<std::string> token);

  // Every request of the client starts here: tus version, time limit and,
  // with a token, the (sensitive) bearer authorisation.
  http::Request req(std::string method, const url::Url& target) const;

  // Creates an upload of `length` bytes; gives its URL.
  runtime::Task<Result<std::string, TusError>> create(Metadata pairs, std::uint64_t length);
  // The server's offset of an upload; none when the upload is gone.
  runtime::Task<Result<std::optional<std::uint64_t>, TusError>> offset(std::string upload_url);
  // Sends `bytes` at `at`; gives the server's new offset. The bytes are sent
  // from where they are, so they must outlive the task (awaiting it does).
  runtime::Task<Result<std::uint64_t, TusError>> patch(std::string upload_url, std::uint64_t at,
                                                       std::span<const char> bytes);
  // Uploads the whole file, resuming `saved_url` when it still exists.
  // `max_attempts` bounds consecutive failed PATCH attempts of the Transport
  // kind; `created` learns the URL of a new upload as soon as it exists.
  runtime::Task<Result<Uploaded, TusError>> upload(std::filesystem::path file, Metadata pairs,
                                                   std::optional<std::string> saved_url,
                                                   unsigned max_attempts, Created created);

  const url::Url& endpoint() const { return endpoint_; }
  std::uint64_t chunk_size() const { return chunk_size_; }

  // For tests: smaller pieces, and a pause that records instead of waiting.
  void set_chunk_size_for_tests(std::uint64_t bytes) { chunk_size_ = bytes; }
  void set_pause_for_tests(Pause pause) { pause_ = std::move(pause); }

 private:
  TusClient(url::Url endpoint, std::optional<std::string> token, std::shared_ptr<http::Client> client)
      : endpoint_(std::move(endpoint)), token_(std::move(token)), client_(std::move(client)) {}

  url::Url endpoint_;
  std::optional<std::string> token_;
  std::shared_ptr<http::Client> client_;
  std::uint64_t chunk_size_ = kChunkSize;
  Pause pause_;
};

}  // namespace plinthora::tus
