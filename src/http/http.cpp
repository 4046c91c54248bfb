/*
 * Wraps libcurl's easy interface for blocking HTTP exchanges. send first checks the method, URL
 * and headers. It then takes a pooled handle, builds the header list and points curl's header,
 * body and progress callbacks at one Exchange on the stack, which collects the status, headers and
 * body. After the transfer it returns a Response or an Error, with sensitive header values masked
 * in error text. Handles go back, reset, to a pool of at most kMaxIdleHandles so that connections
 * are reused; fetch runs send on the runtime's blocking pool.
 */
#include "http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace plinthora::http {
namespace {

// release drops extra handles, and their unique_ptr destroys them.
constexpr std::size_t kMaxIdleHandles = 4;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool has_control_break(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Accepts only the characters HTTP allows in a method or header name, and rejects the empty
// string.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

void global_init() {
  static std::once_flag once;
  // call_once makes the global setup run a single time even when Clients are created on several
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one exchange collects while curl runs it.
struct Exchange {
  Response resp;
  // Set only by a blank line that ends a final (status 200 or more) header block; it decides
  // whether a failed transfer still returns a Response.
  bool headers_done = false;
  bool too_large = false;
  bool cancelled = false;
  const runtime::Handle* rt = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

// curl calls it often during a transfer, and at least once a second while
// it waits; a non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->rt->stopping() || (ex->cancel && ex->cancel->load())) {
    ex->cancelled = true;
    return 1;
  }
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new header block: an interim 1xx answer is replaced by the final one.
    ex->resp.headers.clear();
    ex->headers_done = false;
    ex->resp.status = 0;
    const auto sp = line.find(' ');
    // At least three characters must follow the space. For "HTTP/1.1 204", sp is 8 and the size is
    // 12, which gives 204. A non-digit leaves the status at 0.
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      unsigned code = 0;
      bool digits = true;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') digits = false;
        code = code * 10 + static_cast<unsigned>(c - '0');
      }
      if (digits) ex->resp.status = static_cast<std::uint16_t>(code);
    }
  } else if (line.empty()) {
    // A blank line after a 1xx block does not mark the headers done; the next "HTTP/" line starts
    // over.
    if (ex->resp.status >= 200) ex->headers_done = true;
  } else {
    const auto colon = line.find(':');
    // Lines with no colon, or with an empty name, are skipped.
    if (colon != std::string_view::npos && colon > 0) {
      ex->resp.headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(trim_ows(line.substr(colon + 1))));
    }
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  // The check runs before appending, so the body never grows past kMaxBody.
  if (ex->resp.body.size() + len > kMaxBody) {
    ex->too_large = true;
    return 0;  // makes curl abort the transfer
  }
  ex->resp.body.append(data, len);
  return len;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return &v;
  }
  return nullptr;
}

struct Client::Easy {
  CURL* h;
  Easy() : h(curl_easy_init()) {}
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

Client::Client(runtime::Handle rt) : rt_(rt) { global_init(); }

Client::~Client() = default;

// Reuses the most recently released handle. A new handle may hold a null CURL pointer, which send
// checks.
std::unique_ptr<Client::Easy> Client::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto e = std::move(idle_.back());
      idle_.pop_back();
      return e;
    }
  }
  return std::make_unique<Easy>();
}

void Client::release(std::unique_ptr<Easy> easy) {
  // reset keeps the handle's open connections and caches, drops the options.
  curl_easy_reset(easy->h);
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(easy));
}

Result<Response, Error> Client::send(const Request& req) {
  if (!is_token(req.method)) return err(Error{"invalid HTTP method"});
  if (req.url.find('\0') != std::string::npos || has_control_break(req.url)) {
    return err(Error{"invalid URL"});
  }
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& h : req.headers) {
    if (!is_token(h.name)) return err(Error{"invalid header name"});
    if (has_control_break(h.value)) return err(Error{"invalid value for header " + h.name});
    has_content_type = has_content_type || iequals(h.name, "Content-Type");
    has_expect = has_expect || iequals(h.name, "Expect");
  }

  auto easy = acquire();
  // A handle without a CURL pointer is not returned to the pool.
  if (!easy->h) return err(Error{"could not create an HTTP transfer"});
  CURL* h = easy->h;

  const bool head = req.method == "HEAD";
  const std::string_view payload = req.payload();
  // A GET with a payload falls to the body branch and is sent as a custom method.
  const bool plain_get = req.method == "GET" && payload.empty();
  const bool sends_body = !head && !plain_get;

  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& hd : req.headers) {
    // "Name:" would remove a header; "Name;" is curl's way to send it empty.
    add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (sends_body) {
    // Waiting for "100 Continue" costs a round trip per request.
    if (!has_expect) add("Expect:");
    // Without this curl labels every body as a form.
    if (!has_content_type) add("Content-Type:");
  }

  Exchange ex;
  ex.rt = &rt_;
  ex.cancel = req.cancel.get();
  // Checked before any option is set, so a request that is already cancelled never connects.
  if (rt_.stopping() || (ex.cancel && ex.cancel->load())) {
    release(std::move(easy));
    return err(Error{kCancelled});
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Refusing to run without the protocol limit keeps a URL from reaching
  // file:, ftp: or any other scheme a libcurl build may carry.
  if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return err(Error{"this libcurl cannot limit transfers to http and https"});
  }
  // Without this, libcurl may use signals for timeouts, which a multi-threaded program cannot
  // allow.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A proxy's answer to CONNECT is not the server's: passed on, its "200"
  // would stand for the answer when the tunnelled exchange then fails.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  // Progress callbacks are off by default; without this, on_progress never runs and cancellation
  // cannot abort a transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (req.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  }
  if (head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (plain_get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // An empty view's data() may be null, and curl treats a null POSTFIELDS differently, so an
    // empty payload passes "" with size 0.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.empty() ? "" : payload.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    // POSTFIELDS makes the transfer a POST; any other method, such as PUT or a GET with a body,
    // replaces the request line's verb.
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const CURLcode rc = curl_easy_perform(h);

  std::string text;
  if (rc != CURLE_OK) {
    // Cancellation and size are checked first because their aborts come from the callbacks, and
    // curl's own message would only say the transfer was aborted.
    if (ex.cancelled) {
      text = kCancelled;
    } else if (ex.too_large) {
      text = "answer body larger than " + std::to_string(kMaxBody >> 20) + " MiB";
    } else if (errbuf[0] != '\0') {
      text = errbuf;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    } else {
      text = curl_easy_strerror(rc);
    }
    for (const auto& hd : req.headers) {
      if (!hd.sensitive || hd.value.empty()) continue;
      constexpr std::string_view kMask = "<redacted>";
      for (auto at = text.find(hd.value); at != std::string::npos;
           at = text.find(hd.value, at + kMask.size())) {
        text.replace(at, hd.value.size(), kMask);
      }
    }
  }
  release(std::move(easy));

  if (rc == CURLE_OK) return std::move(ex.resp);
  // Once the final headers arrived, the failure is reported as a body error on the Response rather
  // than as an Error.
  if (ex.headers_done) {
    ex.resp.body.clear();
    ex.resp.body_error = std::move(text);
    return std::move(ex.resp);
  }
  return err(Error{std::move(text)});
}

// Not a coroutine itself, so the capture below is an ordinary one.
runtime::Task<Result<Response, Error>> Client::fetch(Request req) {
  // The request is moved into the lambda, so it lives for the whole transfer; the Client must
  // outlive the task.
  return rt_.run_blocking([this, r = std::move(req)] { return send(r); });
}

}  // namespace plinthora::http
