// The engine's record, status and token, and the pieces of a live upload.

#include <gtest/gtest.h>

#include "support.hpp"

namespace plinthora::engine::testing {
namespace {

// Status serialises to one compact JSON object with a fixed key order. An empty optional becomes
// null and quotes inside the error are escaped, so the test compares whole strings.
TEST(Status, JsonHasTheEightKeysInOrderCompactly) {
  Status idle;
  EXPECT_EQ(idle.to_json(),
            R"({"recording":false,"meetingId":null,"elapsedMs":0,"pendingChunks":0,"offline":false,)"
            R"("meetingEnded":false,"lastError":null,"sources":[]})");
  // Aggregate order: recording, meeting id, elapsed ms, pending chunks, offline, meeting ended,
  // last error, sources.
  Status busy{true, "m-1", 6000, 3, true, true, "HTTP 503 \"down\"", {"system", "microphone"}};
  EXPECT_EQ(busy.to_json(),
            R"({"recording":true,"meetingId":"m-1","elapsedMs":6000,"pendingChunks":3,"offline":true,)"
            R"("meetingEnded":true,"lastError":"HTTP 503 \"down\"","sources":["system","microphone"]})");
  // A server's detail that is not UTF-8 must not break the status.
  Status odd;
  // A lone 0xff byte is not valid UTF-8, so to_json is expected to put the replacement character
  // U+FFFD (EF BF BD) in its place.
  odd.last_error = std::string("bad \xff byte");
  EXPECT_NE(odd.to_json().find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(ChunkUrl, PathOffsetAndOnlyPlainLabels) {
  struct Case {
    const char* name;
    const char* base;
    std::optional<std::string> labels;
    const char* want;
  };
  // Trailing slashes on the base are dropped before the path is joined. The sources parameter
  // appears only for a label like "sm-b"; an empty, newline, space or capital label drops the
  // parameter but still yields a URL.
  const Case cases[] = {
      {"plain", "http://h/api", "sm-b", "http://h/api/v1/meetings/m1/audio?offsetMs=60000&sources=sm-b"},
      {"trailing slashes", "http://h/api///", std::nullopt,
       "http://h/api/v1/meetings/m1/audio?offsetMs=60000"},
      {"empty labels", "http://h", std::string(), "http://h/v1/meetings/m1/audio?offsetMs=60000"},
      {"newline", "http://h", std::string("ss\n"), "http://h/v1/meetings/m1/audio?offsetMs=60000"},
      {"space", "http://h", std::string("s s"), "http://h/v1/meetings/m1/audio?offsetMs=60000"},
      {"capital", "http://h", std::string("S"), "http://h/v1/meetings/m1/audio?offsetMs=60000"},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_url(c.base, "m1", 60000, c.labels), c.want) << c.name;
}

TEST(ErrorDetail, DetailThenTitleThenTheBody) {
  struct Case {
    const char* body;
    const char* want;
  };
  // The expected order is a string detail, then a string title, and otherwise the body unchanged.
  // That covers the empty body, non-string values and top-level arrays or strings.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {R"({"detail":"too short"})", "too short"},
      {R"({"title":"Bad Request"})", "Bad Request"},
      {R"({"detail":"d","title":"t"})", "d"},
      {R"({"detail":["x"],"title":"t"})", R"({"detail":["x"],"title":"t"})"},
      {R"({"detail":{"a":1}})", R"({"detail":{"a":1}})"},
      {R"({"title":5})", R"({"title":5})"},
      {R"(["detail"])", R"(["detail"])"},
      {R"("detail")", R"("detail")"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_detail(c.body), c.want) << c.body;
}

TEST(Token, ControlCharactersAreRefused) {
  for (const char* bad : {"a\rb", "a\nb", "tab\there", "del\x7f"}) EXPECT_FALSE(valid_token(bad)) << bad;
  // The explicit length of 5 keeps the embedded NUL; a plain C string would end at it.
  EXPECT_FALSE(valid_token(std::string("nul\0x", 5)));
  // Dot, dash, underscore, tilde, plus, slash and equals are all accepted.
  EXPECT_TRUE(valid_token("eyJhbGciOi.J9-_~+/="));
}

TEST_F(EngineTest, FreshEngineStatusCountsQueuedFiles) {
  EXPECT_EQ(engine().status(), Status{});
  // pending_chunks counts files already queued, so two saves for "old" at offsets 0 and 500 give 2
  // with no recording running.
  ASSERT_TRUE(engine().queue().save("old", 0, std::vector<std::int16_t>(16), "s").ok());
  ASSERT_TRUE(engine().queue().save("old", 500, std::vector<std::int16_t>(16), "s").ok());
  EXPECT_EQ(engine().status().pending_chunks, 2u);
}

TEST_F(EngineTest, SetTokenStoresClearsAndRefuses) {
  Engine& e = engine();
  EXPECT_EQ(e.token(), std::nullopt);
  ASSERT_TRUE(e.set_token("abc").ok());
  EXPECT_EQ(e.token(), "abc");
  // A token carrying CR LF is refused with "invalid token", and the previously stored token stays
  // in place.
  auto bad = e.set_token("abc\r\nX-Evil: 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid token");
  EXPECT_EQ(e.token(), "abc");
  // An empty string clears the stored token to nullopt rather than storing it.
  ASSERT_TRUE(e.set_token(std::string()).ok());
  EXPECT_EQ(e.token(), std::nullopt);
}

TEST_F(EngineTest, StartRefusesBadArgumentsBeforeChangingAnything) {
  Engine& e = engine();
  ASSERT_TRUE(e.set_token("kept").ok());
  struct Case {
    StartParams p;
    const char* want;
  };
  // Each case breaks exactly one argument: a path-like meeting id, an upper-case, space-prefixed
  // or non-http scheme, or a newline in the token.
  const Case cases[] = {
      {{"../x", api_url(), "new", 0}, "invalid meeting id"},
      {{"m", "HTTP://127.0.0.1", "new", 0}, "apiUrl must be an http(s) URL"},
      {{"m", " http://127.0.0.1", "new", 0}, "apiUrl must be an http(s) URL"},
      {{"m", "ftp://127.0.0.1", "new", 0}, "apiUrl must be an http(s) URL"},
      {{"m", api_url(), std::string("a\nb"), 0}, "invalid token"},
  };
  for (const auto& c : cases) {
    auto got = e.start(c.p);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error(), c.want);
  }
  // After all five refusals, nothing has changed: the earlier token remains, no queue directory
  // for "m" exists, capture never started and the sink received no event.
  EXPECT_EQ(e.token(), "kept");
  EXPECT_FALSE(std::filesystem::exists(queue_root() / "m"));
  EXPECT_EQ(capture_.starts.load(), 0);
  EXPECT_TRUE(sink_->events().empty());
}

}  // namespace
}  // namespace plinthora::engine::testing
