/*
 * Checks the HTTP client against ScriptedServer. Each test scripts raw replies, sends through
 * Client, then compares the parsed answer with what the server recorded. The tests cover header
 * case and raw bytes, connection reuse, HEAD, bodies cut short, time limits and cancellation, a
 * proxy tunnel, refusal of requests that could be rewritten, and a coroutine fetch with a borrowed
 * body. The fixture builds the runtime before the client, because the client is made from the
 * runtime's handle.
 */
#include "http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "scripted_server.hpp"

namespace plinthora::http {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::reply;
using testing::Reply;
using testing::ScriptedServer;

// Member order matters: rt is declared first, so client is built from a live handle and destroyed
// before the runtime.
class HttpTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{1, 2};
  Client client{rt.handle()};
};

TEST_F(HttpTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  // The names arrive in mixed case and X-Twice arrives twice. The test expects lookups to ignore
  // case and to give the first of the duplicate values.
  ScriptedServer server(
      {reply(201, {{"upload-OFFSET", "12"}, {"X-Twice", "first"}, {"x-twice", "second"}}, "created")});
  Request req("PATCH", server.base() + "/files/a");
  // The body is five bytes with a NUL in the middle, so only a length-counted body arrives whole.
  // X-Empty checks that a header with an empty value is still sent.
  req.header("Upload-Offset", "0").header("X-Empty", "").with_body(std::string("ab\0cd", 5));
  auto got = client.send(req);
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, "created");
  // body_error stays unset when every byte the Content-Length announced has arrived.
  EXPECT_FALSE(got->body_error.has_value());
  ASSERT_NE(got->header("Upload-Offset"), nullptr);
  EXPECT_EQ(*got->header("upload-offset"), "12");
  EXPECT_EQ(*got->header("X-TWICE"), "first");
  EXPECT_EQ(got->header("Location"), nullptr);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].target, "/files/a");
  EXPECT_EQ(reqs[0].body, std::string("ab\0cd", 5));
  ASSERT_NE(reqs[0].header("Upload-Offset"), nullptr);
  EXPECT_EQ(*reqs[0].header("Upload-Offset"), "0");
  ASSERT_NE(reqs[0].header("X-Empty"), nullptr);
  EXPECT_EQ(*reqs[0].header("X-Empty"), "");
  // No "100 Continue" round trip, and no form type invented for the body.
  EXPECT_EQ(reqs[0].header("Expect"), nullptr);
  EXPECT_EQ(reqs[0].header("Content-Type"), nullptr);
}

TEST_F(HttpTest, HeaderValuesKeepTheirRawBytes) {
  // The value has spaces before it and a space and a tab after it. The expected text shows that
  // only those surrounding blanks are trimmed; the bytes inside come back unchanged.
  ScriptedServer server({reply(200, {{"Location", "  /f/\xe9\x01x \t"}})});
  auto got = client.send(Request("GET", server.base() + "/"));
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_NE(got->header("location"), nullptr);
  EXPECT_EQ(*got->header("location"), "/f/\xe9\x01x");
}

TEST_F(HttpTest, ReusesTheConnectionForSequentialRequests) {
  // One scripted reply per request; a fourth request would get the server's 500 "script exhausted"
  // answer.
  ScriptedServer server({reply(204), reply(204), reply(204)});
  for (int i = 0; i < 3; ++i) {
    auto got = client.send(Request("POST", server.base() + "/"));
    ASSERT_TRUE(got.ok()) << got.error().text;
  }
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The server numbers connections in accept order, so the first and third requests share an id
  // only if one connection carried all three.
  EXPECT_EQ(reqs[0].connection, reqs[2].connection);
}

TEST_F(HttpTest, HeadDoesNotWaitForABody) {
  // Announces a body it never sends and keeps the connection open: a client
  // that waits for it would run into the time limit.
  ScriptedServer server({reply(200, {{"Content-Length", "1000"}, {"Upload-Offset", "3"}})});
  Request req("HEAD", server.base() + "/files/a");
  // This limit only matters on failure: a client waiting for the 1000 announced bytes would hit it
  // and come back not ok.
  req.time_limit(20s);
  auto got = client.send(req);
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(*got->header("Upload-Offset"), "3");
}

TEST_F(HttpTest, BodyCutShortKeepsTheStatusAndReportsTheBody) {
  // The reply announces 100 bytes, sends 10 and then closes. The status must still come back, with
  // the body left empty and the cut reported in body_error.
  Reply cut = reply(400, {{"Content-Length", "100"}}, "only ten b");
  cut.close = true;
  ScriptedServer server({cut});
  auto got = client.send(Request("POST", server.base() + "/"));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->status, 400);
  EXPECT_TRUE(got->body.empty());
  ASSERT_TRUE(got->body_error.has_value());
  EXPECT_FALSE(got->body_error->empty());
}

TEST_F(HttpTest, ClosedBeforeAnyAnswerIsAnError) {
  // An empty raw text with close set: the server reads the request, writes nothing and closes the
  // connection.
  Reply nothing{"", true};
  ScriptedServer server({nothing});
  auto got = client.send(Request("POST", server.base() + "/"));
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().text.empty());
}

TEST_F(HttpTest, TimeLimitEndsASlowExchange) {
  Reply slow = reply(200, {}, "late");
  // The server waits 10 s on its condition variable. The server's destructor sets stopping_ and
  // wakes that wait, so the test does not sit out the delay.
  slow.delay = 10s;
  ScriptedServer server({slow});
  Request req("GET", server.base() + "/");
  req.time_limit(200ms);
  auto got = client.send(req);
  // The streamed message is only evaluated when the assertion fails, which means got is ok, so
  // reading got->status there is valid.
  ASSERT_FALSE(got.ok()) << "answered " << got->status;
  EXPECT_NE(got.error().text.find("timed out"), std::string::npos) << got.error().text;
}

// Shutting down must not wait for the network: a raised cancel flag, or the
// runtime's shutdown, ends an exchange long before its own time limit.
TEST_F(HttpTest, CancelEndsASlowExchange) {
  Reply slow = reply(200, {}, "late");
  slow.delay = 10s;
  ScriptedServer server({slow});
  // Shared with the raising thread, so the flag outlives whichever side finishes first.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Request req("GET", server.base() + "/");
  req.time_limit(60s);
  req.cancel = cancel;
  // The flag is raised about 100 ms into a 60 s limit. Only the exact kCancelled text counts, not
  // a timeout text.
  std::thread raise([cancel] {
    std::this_thread::sleep_for(100ms);
    cancel->store(true);
  });
  auto got = client.send(req);
  raise.join();
  ASSERT_FALSE(got.ok()) << "answered " << got->status;
  EXPECT_EQ(got.error().text, kCancelled);
}

// Uses no fixture, because the test has to shut down a runtime of its own while a send is still
// running on it.
TEST(HttpShutdown, RuntimeShutdownCancelsTransfersInFlight) {
  Reply slow = reply(200, {}, "late");
  slow.delay = 10s;
  ScriptedServer server({slow});
  runtime::Runtime rt(1, 1);
  auto client = std::make_shared<Client>(rt.handle());
  std::promise<std::string> outcome;
  auto result = outcome.get_future();
  // send blocks, so it runs on its own thread, and the promise carries its outcome back.
  std::thread sender([&] {
    Request req("GET", server.base() + "/");
    req.time_limit(60s);
    auto got = client->send(req);
    outcome.set_value(got.ok() ? "answered" : got.error().text);
  });
  // Gives the exchange time to start before the runtime is shut down.
  std::this_thread::sleep_for(100ms);
  rt.shutdown();
  // The 5 s bound is well below the 10 s delay and the 60 s limit, so a ready result can only come
  // from the shutdown.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), kCancelled);
  sender.join();
}

TEST_F(HttpTest, ConnectionRefusedGivesAnErrorText) {
  auto got = client.send(Request("GET", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().text.empty());
}

TEST_F(HttpTest, SensitiveValuesNeverAppearInErrorTexts) {
  // The client's own error text names the host; a sensitive header holding
  // that same text must be masked in it.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  Request refused("GET", url);
  // The header value equals the host that the refusal text names. Masking the value therefore also
  // has to hide the host wherever it appears in the text.
  refused.sensitive_header("X-Key", "127.0.0.1");
  auto a = client.send(refused);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text.find("127.0.0.1"), std::string::npos) << a.error().text;

  Request injected("GET", url);
  // The value carries a CRLF, so the request fails one way or another. Either way, the secret part
  // must not leak into the error text.
  injected.sensitive_header("Authorization", "Bearer s3cret\r\nX-Evil: 1");
  auto b = client.send(injected);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text.find("s3cret"), std::string::npos) << b.error().text;
}

// Sets a proxy variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable. name_ keeps only the pointer, so the name must outlive the
  // object; the tests pass string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restores the saved value, or unsets the variable if it had none before.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted so that the restore runs exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(HttpTest, ProxyTunnelAnswerIsNotTheServerAnswer) {
  // The proxy opens the tunnel, then the TLS handshake through it fails: the
  // request never reached the server, so its "200" must not come back as one.
  Reply tunnel{"HTTP/1.1 200 Connection established\r\n\r\n", true};
  ScriptedServer proxy({tunnel});
  ScopedEnv https_proxy("https_proxy", proxy.base().c_str());
  // With these three cleared, the lower-case https_proxy is the only proxy setting left in this
  // test's environment.
  ScopedEnv upper("HTTPS_PROXY", nullptr);
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  // An https target on a port where nothing listens, so no real server can ever answer.
  Request req("POST", "https://127.0.0.1:" + std::to_string(closed_port()) + "/files");
  req.time_limit(20s);
  auto got = client.send(req);
  const auto reqs = proxy.requests();
  // The proxy saw exactly one request, the CONNECT, which shows the client really went through it.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_FALSE(got.ok()) << "answered " << got->status;
}

TEST_F(HttpTest, RefusesWhatCouldChangeTheRequest) {
  // The replies exist only so that a request that slipped through would be answered; the last
  // check expects the server to record nothing.
  ScriptedServer server({reply(200), reply(200), reply(200)});
  struct Case {
    const char* name;
    Request req;
  };
  const std::string base = server.base();
  // Each case tries to add or change request lines: a CRLF or bare LF in a header value, a colon
  // and CRLF in a header name, spaces and a CRLF in the method, a non-HTTP scheme, and a CRLF in
  // the URL.
  const Case cases[] = {
      {"CRLF in a value", Request("GET", base).header("X-A", "1\r\nX-B: 2")},
      {"LF in a value", Request("GET", base).header("X-A", "1\nX-B: 2")},
      {"colon in a name", Request("GET", base).header("X-A: 1\r\nX-B", "2")},
      {"space in the method", Request("GET / HTTP/1.1\r\nX:", base)},
      {"file scheme", Request("GET", "file:///etc/passwd")},
      {"newline in the URL", Request("GET", base + "/\r\nX-B: 2")},
  };
  for (const auto& c : cases) {
    auto got = client.send(c.req);
    EXPECT_FALSE(got.ok()) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, FetchRunsFromACoroutineAndSendsABorrowedBody) {
  ScriptedServer server({reply(200, {}, "pong")});
  // The string piece lives in the coroutine frame. with_body_view only borrows it, and the frame
  // stays alive until the co_await fetch has finished.
  auto task = [](Client& c, std::string url) -> runtime::Task<std::string> {
    const std::string piece(300'000, 'p');
    Request req("PUT", url);
    req.with_body_view(piece);
    auto got = co_await c.fetch(std::move(req));
    co_return got.ok() ? got->body : got.error().text;
  };
  // block_on runs the task on the fixture's runtime and waits for the string it returns.
  EXPECT_EQ(runtime::block_on(rt.handle(), task(client, server.base() + "/")), "pong");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  // All 300,000 borrowed bytes reached the server intact.
  EXPECT_EQ(reqs[0].body, std::string(300'000, 'p'));
}

}  // namespace
}  // namespace plinthora::http
