/*
 * Speaks the tus upload protocol over an http::Client. Every request starts from req, and each
 * answer is turned into a URL, an offset or a TusError of one of three kinds. upload drives the
 * other methods in a fixed order: it opens and measures the file, then either asks offset how far
 * a saved URL got or calls create and reports the new URL, then sends the rest in pieces with
 * patch. Each piece is read into one reused buffer on the blocking pool before its PATCH. A PATCH
 * that fails with a Transport error is retried after a growing pause and a fresh offset query, up
 * to max_attempts in a row; any other failure ends the upload at once.
 */
#include "tus/tus.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plinthora::tus {
namespace {

// Header values must be printable ASCII or tab; a value with a control or non-ASCII byte is
// rejected by the callers rather than parsed.
bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7e) || b == '\t';
  });
}

// Padded base64: each three input bytes become four characters, a two-byte tail gives three
// characters and "=", and a one-byte tail gives two and "==". For example "ab" (0x61 0x62) makes v
// = 0x616200, split as 24, 22, 8, which gives "YWI=".
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four: 5 input bytes reserve 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                            (static_cast<unsigned char>(in[i + 1]) << 8) |
                            static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Sorts an answer that is neither a success nor handled specially by the
// request at hand.
TusError sort_failure(std::uint16_t status, std::string text) {
  // 401 and 403 both mean the token must be replaced. 429 and every 5xx are Transport, so upload's
  // retry loop tries them again. Every other status, including unexpected 2xx ones, is Refused
  // with the body text.
  if (status == 401 || status == 403) return TusError::unauthorized();
  if (status == 429 || (status >= 500 && status <= 599)) {
    return TusError::transport("HTTP " + status_text(status));
  }
  return TusError::refused(status, std::move(text));
}

// The answer's body as text; empty when it could not be read whole.
std::string body_text(http::Response& resp) { return resp.body_error ? std::string() : std::move(resp.body); }

std::string system_error(int code) { return std::strerror(code); }

// Closes the file on every way out of an upload.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // A negative descriptor, which is what a failed open leaves, is never closed.
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Without copies, exactly one object closes the descriptor.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `n` bytes at `at`; the text of the failure otherwise.
std::optional<std::string> read_at(int fd, std::uint64_t at, char* out, std::size_t n) {
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so the loop asks again for the rest at the advanced
  // offset; an EINTR is simply retried.
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // The file ends before `n` bytes, for instance when it is shorter now than the size upload
    // measured; this is a failure, not a short read.
    if (got == 0) return std::string("unexpected end of file");
    done += static_cast<std::size_t>(got);
  }
  // No value means every byte was read.
  return std::nullopt;
}

}  // namespace

// The message for a person. Unauthorized ignores text_, which is empty for that kind.
std::string TusError::display() const {
  switch (kind_) {
    case Kind::Transport:
      return "upload interrupted: " + text_;
    case Kind::Unauthorized:
      return "not signed in (token missing or expired)";
    case Kind::Refused:
      return "upload refused (" + std::to_string(status_) + "): " + text_;
  }
  // Reached only when kind_ holds a value outside the enum.
  return text_;
}

// Keys are written as given and only values go through base64: {{"filename", "ab"}} gives
// "filename YWI=". No pairs give an empty string.
std::string encode_metadata(const Metadata& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ',';
    out += key;
    out += ' ';
    out += base64(value);
  }
  return out;
}

TusError transport(const http::Error& e) { return TusError::transport(e.display()); }

// Also builds sort_failure's Transport text, such as "HTTP 429 Too Many Requests".
std::string status_text(std::uint16_t status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100:
      phrase = "Continue";
      break;
    case 101:
      phrase = "Switching Protocols";
      break;
    case 102:
      phrase = "Processing";
      break;
    case 103:
      phrase = "Early Hints";
      break;
    case 200:
      phrase = "OK";
      break;
    case 201:
      phrase = "Created";
      break;
    case 202:
      phrase = "Accepted";
      break;
    case 203:
      phrase = "Non-Authoritative Information";
      break;
    case 204:
      phrase = "No Content";
      break;
    case 205:
      phrase = "Reset Content";
      break;
    case 206:
      phrase = "Partial Content";
      break;
    case 207:
      phrase = "Multi-Status";
      break;
    case 208:
      phrase = "Already Reported";
      break;
    case 226:
      phrase = "IM Used";
      break;
    case 300:
      phrase = "Multiple Choices";
      break;
    case 301:
      phrase = "Moved Permanently";
      break;
    case 302:
      phrase = "Found";
      break;
    case 303:
      phrase = "See Other";
      break;
    case 304:
      phrase = "Not Modified";
      break;
    case 305:
      phrase = "Use Proxy";
      break;
    case 307:
      phrase = "Temporary Redirect";
      break;
    case 308:
      phrase = "Permanent Redirect";
      break;
    case 400:
      phrase = "Bad Request";
      break;
    case 401:
      phrase = "Unauthorized";
      break;
    case 402:
      phrase = "Payment Required";
      break;
    case 403:
      phrase = "Forbidden";
      break;
    case 404:
      phrase = "Not Found";
      break;
    case 405:
      phrase = "Method Not Allowed";
      break;
    case 406:
      phrase = "Not Acceptable";
      break;
    case 407:
      phrase = "Proxy Authentication Required";
      break;
    case 408:
      phrase = "Request Timeout";
      break;
    case 409:
      phrase = "Conflict";
      break;
    case 410:
      phrase = "Gone";
      break;
    case 411:
      phrase = "Length Required";
      break;
    case 412:
      phrase = "Precondition Failed";
      break;
    case 413:
      phrase = "Payload Too Large";
      break;
    case 414:
      phrase = "URI Too Long";
      break;
    case 415:
      phrase = "Unsupported Media Type";
      break;
    case 416:
      phrase = "Range Not Satisfiable";
      break;
    case 417:
      phrase = "Expectation Failed";
      break;
    case 418:
      phrase = "I'm a teapot";
      break;
    case 421:
      phrase = "Misdirected Request";
      break;
    case 422:
      phrase = "Unprocessable Entity";
      break;
    case 423:
      phrase = "Locked";
      break;
    case 424:
      phrase = "Failed Dependency";
      break;
    case 425:
      phrase = "Too Early";
      break;
    case 426:
      phrase = "Upgrade Required";
      break;
    case 428:
      phrase = "Precondition Required";
      break;
    case 429:
      phrase = "Too Many Requests";
      break;
    case 431:
      phrase = "Request Header Fields Too Large";
      break;
    case 451:
      phrase = "Unavailable For Legal Reasons";
      break;
    case 500:
      phrase = "Internal Server Error";
      break;
    case 501:
      phrase = "Not Implemented";
      break;
    case 502:
      phrase = "Bad Gateway";
      break;
    case 503:
      phrase = "Service Unavailable";
      break;
    case 504:
      phrase = "Gateway Timeout";
      break;
    case 505:
      phrase = "HTTP Version Not Supported";
      break;
    case 506:
      phrase = "Variant Also Negotiates";
      break;
    case 507:
      phrase = "Insufficient Storage";
      break;
    case 508:
      phrase = "Loop Detected";
      break;
    case 510:
      phrase = "Not Extended";
      break;
    case 511:
      phrase = "Network Authentication Required";
      break;
    default:
      break;
  }
  std::string out = std::to_string(status);
  if (phrase) {
    out += ' ';
    out += phrase;
  }
  return out;
}

std::optional<std::uint64_t> parse_offset(std::string_view value) {
  // Checked first, so a header holding control or non-ASCII bytes never yields a number.
  if (!visible_ascii(value)) return std::nullopt;
  // One leading '+' is accepted. "+" alone leaves nothing and fails the next check, as an empty
  // value does. Leading zeros pass, so "007" gives 7.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. For "18446744073709551616", one past the largest
    // value, n is 1844674407370955161 before the last digit and the limit (max - 6) / 10 is
    // 1844674407370955160, so the value is rejected. A final digit of 5 passes and gives the
    // maximum.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The endpoint is parsed once here; create posts to it and resolves its Location against it.
Result<TusClient, TusError> TusClient::make(std::shared_ptr<http::Client> client, std::string_view endpoint,
                                            std::optional<std::string> token) {
  auto parsed = url::Url::parse(endpoint);
  if (!parsed) return err(TusError::refused(0, "bad endpoint: " + parsed.error()));
  return TusClient(std::move(*parsed), std::move(token), std::move(client));
}

http::Request TusClient::req(std::string method, const url::Url& target) const {
  http::Request r(std::move(method), target.href());
  r.header("Tus-Resumable", "1.0.0");
  r.time_limit(kTimeLimit);
  // Without a token, no Authorization header is sent at all.
  if (token_) r.sensitive_header("Authorization", "Bearer " + *token_);
  return r;
}

runtime::Task<Result<std::string, TusError>> TusClient::create(Metadata pairs, std::uint64_t length) {
  auto r = req("POST", endpoint_);
  r.header("Upload-Length", std::to_string(length));
  // tus 1.0.0 wants at least one pair in the header; servers refuse it empty.
  if (!pairs.empty()) r.header("Upload-Metadata", encode_metadata(pairs));
  // Creation carries no body, so its length is stated as zero.
  r.header("Content-Length", "0");
  auto sent = co_await client_->fetch(std::move(r));
  if (!sent) co_return err(transport(sent.error()));
  http::Response& resp = *sent;

  // Only 201 counts as created. A 200, for example, goes to sort_failure and comes back Refused.
  if (resp.status == 201) {
    const std::string* location = resp.header("Location");
    // An empty value would resolve to the endpoint itself, which is no upload.
    if (location == nullptr || location->empty() || !visible_ascii(*location)) {
      co_return err(TusError::transport("201 without Location"));
    }
    // A relative Location such as "/files/abc" is resolved against endpoint_, and the caller gets
    // the resolved href.
    auto resolved = url::Url::parse(*location, endpoint_);
    if (!resolved) co_return err(TusError::transport("bad Location: " + resolved.error()));
    co_return resolved->href();
  }
  co_return err(sort_failure(resp.status, body_text(resp)));
}

runtime::Task<Result<std::optional<std::uint64_t>, TusError>> TusClient::offset(std::string upload_url) {
  auto target = url::Url::parse(upload_url);
  // A saved URL that does not parse is Refused with status 0, so upload stops rather than creating
  // a second upload.
  if (!target) co_return err(TusError::refused(0, target.error()));
  auto sent = co_await client_->fetch(req("HEAD", *target));
  if (!sent) co_return err(transport(sent.error()));
  const http::Response& resp = *sent;

  // Both 200 and 204 carry progress. A missing or malformed Upload-Offset is Transport, so inside
  // upload's retry loop it leaves `at` unchanged instead of ending the upload.
  if (resp.status == 200 || resp.status == 204) {
    const std::string* value = resp.header("Upload-Offset");
    auto at = value ? parse_offset(*value) : std::nullopt;
    if (!at) co_return err(TusError::transport("HEAD without Upload-Offset"));
    co_return std::optional<std::uint64_t>(*at);
  }
  // 404 and 410 mean the upload is gone: a success without an offset. Before sending, upload then
  // creates a new one; during the PATCH loop, it stops.
  if (resp.status == 404 || resp.status == 410) co_return std::optional<std::uint64_t>();
  // A HEAD answer has no body, so no text is passed on.
  co_return err(sort_failure(resp.status, std::string()));
}

runtime::Task<Result<std::uint64_t, TusError>> TusClient::patch(std::string upload_url, std::uint64_t at,
                                                                std::span<const char> bytes) {
  auto target = url::Url::parse(upload_url);
  if (!target) co_return err(TusError::refused(0, target.error()));
  auto r = req("PATCH", *target);
  r.header("Content-Type", "application/offset+octet-stream");
  // The server compares this with its own offset and answers a mismatch with 409.
  r.header("Upload-Offset", std::to_string(at));
  // Sent straight from the caller's buffer, which outlives this request.
  r.with_body_view(std::string_view(bytes.data(), bytes.size()));
  auto sent = co_await client_->fetch(std::move(r));
  if (!sent) co_return err(transport(sent.error()));
  http::Response& resp = *sent;

  // The offset returned here is checked by upload: it must lie above `at` and no further than the
  // file's size.
  if (resp.status == 200 || resp.status == 204) {
    const std::string* value = resp.header("Upload-Offset");
    auto next = value ? parse_offset(*value) : std::nullopt;
    if (!next) co_return err(TusError::transport("PATCH without Upload-Offset"));
    co_return *next;
  }
  // A mismatch is Transport, so upload pauses and asks offset where the server really is, then
  // resumes from there.
  if (resp.status == 409) co_return err(TusError::transport("offset mismatch (409)"));
  co_return err(sort_failure(resp.status, body_text(resp)));
}

// g++ 12 misreads the coroutine frame's own operator new/delete pair here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<Result<Uploaded, TusError>> TusClient::upload(std::filesystem::path file, Metadata pairs,
                                                            std::optional<std::string> saved_url,
                                                            unsigned max_attempts, Created created) {
  // Fd closes the descriptor on every co_return below, failures included.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    co_return err(TusError::refused(0, "read " + file.string() + ": " + system_error(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) co_return err(TusError::refused(0, system_error(errno)));
  // The size is taken once. Upload-Length and the loop bound both use it, and read_at fails if the
  // file has since become shorter.
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::string upload_url;
  std::uint64_t at = 0;
  bool need_create = true;
  // A saved URL is resumed only while the server still knows it. A gone upload falls through to
  // create, while any error ends the upload rather than risk a duplicate.
  if (saved_url) {
    auto known = co_await offset(*saved_url);
    if (!known) co_return err(std::move(known).error());
    if (known->has_value()) {
      upload_url = *saved_url;
      at = **known;
      need_create = false;
    }
  }
  if (need_create) {
    auto made = co_await create(pairs, size);
    if (!made) co_return err(std::move(made).error());
    upload_url = std::move(*made);
    // The callback writes the URL beside the file, with a flush.
    if (created) co_await client_->runtime().run_blocking([&] { created(upload_url); });
  }

  // One buffer for every piece of the file.
  std::string buffer(static_cast<std::size_t>(std::min(chunk_size_, size)), '\0');
  unsigned failed = 0;
  // An empty file sends no PATCH, and neither does a resume whose offset already reaches the size;
  // the loop is skipped and `at` is returned as it stands.
  while (at < size) {
    // Each piece is at most chunk_size_. With the 5 MiB default, a 12 MiB file goes as 5, 5 and 2
    // MiB at offsets 0, 5 and 10 MiB.
    const auto n = static_cast<std::size_t>(std::min(chunk_size_, size - at));
    // A piece is megabytes: read on the blocking pool, not on a worker.
    if (auto bad = co_await client_->runtime().run_blocking(
            [&] { return read_at(fd.get(), at, buffer.data(), n); })) {
      // A local read failure is Refused with status 0, so it is never retried.
      co_return err(TusError::refused(0, std::move(*bad)));
    }
    auto sent = co_await patch(upload_url, at, std::span<const char>(buffer.data(), n));
    if (sent) {
      const std::uint64_t next = *sent;
      // The offset must advance and stay within the file. One that stands still or overshoots is
      // Refused rather than retried; repeating the same PATCH would otherwise loop for ever.
      if (next > at && next <= size) {
        at = next;
        // `failed` counts consecutive failures, so any progress resets it.
        failed = 0;
        continue;
      }
      co_return err(TusError::refused(
          0, "server reported offset " + std::to_string(next) + " after " + std::to_string(at)));
    }
    // Unauthorized and Refused answers to a PATCH end the upload at once.
    if (sent.error().kind() != TusError::Kind::Transport) co_return err(std::move(sent).error());

    ++failed;
    // With max_attempts of 0 or 1, the first Transport failure ends the upload.
    if (failed >= max_attempts) co_return err(std::move(sent).error());
    // 200 << min(failed, 6): 400 ms after the first failure, doubling up to 12.8 s from the sixth
    // on.
    const auto pause = std::chrono::milliseconds(200LL << std::min(failed, 6u));
    if (pause_) {
      co_await pause_(pause);
    } else {
      co_await runtime::sleep_for(pause);
    }
    // The server may hold more (or less) than the failed PATCH suggests.
    auto known = co_await offset(upload_url);
    // A failed query of the Transport kind leaves `at` as it was, and the next PATCH tries from
    // there; it does not add to `failed` by itself.
    if (known) {
      // An upload that vanishes mid-transfer is reported as Transport rather than recreated here.
      if (!known->has_value()) co_return err(TusError::transport("upload expired on the server"));
      // `at` may move back or forward to whatever the server holds, unchecked against the size.
      at = **known;
    } else if (known.error().kind() != TusError::Kind::Transport) {
      co_return err(std::move(known).error());
    }
  }
  // `at` is the server's last reported offset; after an offset query it can exceed the size.
  co_return Uploaded{std::move(upload_url), at};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace plinthora::tus
