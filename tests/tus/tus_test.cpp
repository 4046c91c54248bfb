/*
 * Checks the tus client in two ways. Its pure helpers (metadata encoding, Upload-Offset parsing
 * and error texts) are called directly. Its requests go to a ScriptedServer that answers each
 * incoming request with the next canned Reply and records what it received. Each table row gets a
 * fresh server and client and runs one call to completion. The row then compares the result,
 * rendered as text by `expect`, and often the recorded requests. The fixture swaps the client's
 * pause for a coroutine that only records the delay, so retry schedules run instantly and can be
 * compared; the last test keeps the real pause.
 */
#include "tus/tus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/scripted_server.hpp"
#include "tus/tus_peer.hpp"

namespace plinthora::tus {
namespace {

using namespace std::chrono_literals;
using testing::reply;
using testing::Reply;
using testing::ScriptedServer;

constexpr auto kRefused = TusError::Kind::Refused;

// An error as the table rows state it: the kind and its display text.
std::string shown(const TusError& e) { return e.display(); }

TEST(TusEncoding, MetadataIsKeySpaceBase64JoinedByComma) {
  struct Case {
    const char* name;
    Metadata pairs;
    std::string want;
  };
  const Case cases[] = {
      {"one byte pads twice", {{"k", "a"}}, "k YQ=="},
      {"two bytes pad once", {{"k", "ab"}}, "k YWI="},
      {"three bytes need no pad", {{"k", "abc"}}, "k YWJj"},
      {"empty value keeps the space", {{"k", ""}}, "k "},
      {"bytes above 0x7f and the '+/' alphabet", {{"b", "\xfb\xff\xbf"}}, "b +/+/"},
      {"pairs in order with a bare comma",
       {{"meetingId", "m-1"}, {"offsetMs", "0"}, {"filetype", "audio/wav"}},
       "meetingId bS0x,offsetMs MA==,filetype YXVkaW8vd2F2"},
      {"no pairs", {}, ""},
  };
  // Pairs are joined by a bare comma in the order given, so the encoder must keep the order of the
  // Metadata it receives. No pairs yields an empty string rather than a lone key.
  for (const auto& c : cases) EXPECT_EQ(encode_metadata(c.pairs), c.want) << c.name;
}

// parse_offset accepts an optional single '+' followed by ASCII decimal digits, with leading zeros
// allowed. It rejects any value that does not fit in 64 bits: 18446744073709551615 is UINT64_MAX,
// and one more must give nullopt rather than wrap. Whitespace anywhere, a minus sign, hex,
// exponents and non-ASCII digits are all refused.
TEST(TusEncoding, UploadOffsetValues) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {" 12", std::nullopt},
      {"12\t", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit
  };
  // Printing the value inside quotes makes the whitespace cases readable when a row fails.
  for (const auto& c : cases) EXPECT_EQ(parse_offset(c.value), c.want) << '"' << c.value << '"';
}

// The display text depends on the kind of error. Transport errors start with "upload interrupted:
// ", refusals carry "(status): text", and an unauthorized error has a fixed text. status_text adds
// a reason phrase only for codes it knows, so 599 stays bare.
TEST(TusEncoding, ErrorTexts) {
  EXPECT_EQ(shown(TusError::transport("HTTP 503 Service Unavailable")),
            "upload interrupted: HTTP 503 Service Unavailable");
  EXPECT_EQ(shown(TusError::unauthorized()), "not signed in (token missing or expired)");
  EXPECT_EQ(shown(TusError::refused(400, "bad metadata")), "upload refused (400): bad metadata");
  EXPECT_EQ(to_string(TusError::refused(0, "x")), "upload refused (0): x");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599");
  // transport() wraps an http::Error's message exactly as a literal transport text is wrapped.
  EXPECT_EQ(shown(transport(http::Error{"Connection refused"})), "upload interrupted: Connection refused");
}

// Fixture for the scripted tests. `pauses` collects every delay the client asks for, in the order
// asked.
class TusScripted : public ::testing::Test {
 protected:
  runtime::Runtime rt{2, 2};
  std::shared_ptr<http::Client> http = std::make_shared<http::Client>(rt.handle());
  std::vector<std::chrono::milliseconds> pauses;

  // Points the client at "/files" on the scripted server. The token defaults to "tok", and nullopt
  // means no Authorization header.
  TusClient client_for(const ScriptedServer& server, std::optional<std::string> token = "tok") {
    auto made = TusClient::make(http, server.base() + "/files", std::move(token));
    EXPECT_TRUE(made.ok());
    TusClient c = std::move(made).value();
    // The replacement pause records the requested delay and completes at once, so backoff adds no
    // wall-clock time.
    c.set_pause_for_tests([this](std::chrono::milliseconds d) -> runtime::Task<void> {
      pauses.push_back(d);
      co_return;
    });
    return c;
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::block_on(rt.handle(), std::move(task));
  }
};

// Each endpoint fails inside make itself, before any request is sent: Refused with status 0. The
// text is the URL parser's message after "bad endpoint: ", which is 14 characters long, so a
// longer text proves the parser's part is not empty.
TEST_F(TusScripted, BadEndpointIsRefusedWithTheParserText) {
  for (const char* endpoint : {"", "not a url", "http://[::1/v1/uploads"}) {
    auto made = TusClient::make(http, endpoint, "tok");
    ASSERT_FALSE(made.ok()) << endpoint;
    EXPECT_EQ(made.error().kind(), kRefused);
    EXPECT_EQ(made.error().status(), 0);
    EXPECT_TRUE(made.error().text().starts_with("bad endpoint: ")) << made.error().text();
    EXPECT_GT(made.error().text().size(), 14u);
  }
}

// A creation is a bodiless POST to the endpoint's path. The relative Location "/files/abc" is
// resolved against the server's base.
TEST_F(TusScripted, CreationSendsTheProtocolHeaders) {
  ScriptedServer server({reply(201, {{"Location", "/files/abc"}})});
  TusClient c = client_for(server);
  auto got = run(c.create({{"filename", "a.wav"}, {"empty", ""}}, 1234));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(*got, server.base() + "/files/abc");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/files");
  auto header = [&](const char* name) { return r.header(name) ? *r.header(name) : "<none>"; };
  EXPECT_EQ(header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(header("Authorization"), "Bearer tok");
  EXPECT_EQ(header("Upload-Length"), "1234");
  // "a.wav" encodes to YS53YXY=, and the empty value keeps its trailing space.
  EXPECT_EQ(header("Upload-Metadata"), "filename YS53YXY=,empty ");
  EXPECT_EQ(header("Content-Length"), "0");
  EXPECT_TRUE(r.body.empty());
}

TEST_F(TusScripted, EveryRequestHasTheTimeLimitAndAHiddenToken) {
  auto made = TusClient::make(http, "https://api.example/v1/uploads", "s3cret");
  ASSERT_TRUE(made.ok());
  // req builds a request without sending it, so its headers and time limit can be inspected
  // directly.
  const http::Request r = made->req("HEAD", made->endpoint());
  EXPECT_EQ(r.method, "HEAD");
  EXPECT_EQ(r.url, "https://api.example/v1/uploads");
  EXPECT_EQ(r.timeout, std::chrono::milliseconds(120'000));
  // Counting, rather than finding, checks that each header appears exactly once. Authorization
  // must be flagged sensitive, and Tus-Resumable must not.
  int tus = 0, auth = 0;
  for (const auto& h : r.headers) {
    if (h.name == "Tus-Resumable" && h.value == "1.0.0" && !h.sensitive) ++tus;
    if (h.name == "Authorization" && h.value == "Bearer s3cret" && h.sensitive) ++auth;
  }
  EXPECT_EQ(tus, 1);
  EXPECT_EQ(auth, 1);
}

TEST_F(TusScripted, CreationWithoutMetadataLeavesTheHeaderOut) {
  ScriptedServer server({reply(201, {{"Location", "/files/abc"}})});
  TusClient c = client_for(server);
  auto got = run(c.create({}, 5));
  ASSERT_TRUE(got.ok()) << got.error().display();
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // With no metadata the header is absent, not sent with an empty value.
  EXPECT_EQ(reqs[0].header("Upload-Metadata"), nullptr);
  EXPECT_EQ(*reqs[0].header("Upload-Length"), "5");
}

TEST_F(TusScripted, NoTokenMeansNoAuthorization) {
  ScriptedServer server({reply(200, {{"Upload-Offset", "3"}})});
  // A nullopt token drops Authorization, but Tus-Resumable is still sent. The offset query is a
  // HEAD to the upload's own path.
  TusClient c = client_for(server, std::nullopt);
  auto got = run(c.offset(server.base() + "/files/u"));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(*got, std::optional<std::uint64_t>(3));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[0].target, "/files/u");
  EXPECT_EQ(reqs[0].header("Authorization"), nullptr);
  ASSERT_NE(reqs[0].header("Tus-Resumable"), nullptr);
}

// Expected outcome of one request: either a value (as text) or an error's
// display text; `prefix` compares only the beginning (client and parser
// texts are not ours to fix).
struct Want {
  std::string text;
  // Defaults to an expected failure, so fails() needs only the text; ok() clears it, and
  // fails_with_prefix() also sets `prefix`.
  bool error = true;
  bool prefix = false;
};
Want ok(std::string v) { return {std::move(v), false}; }
Want fails(std::string v) { return {std::move(v)}; }
Want fails_with_prefix(std::string v) { return {std::move(v), true, true}; }

template <class T, class Show>
void expect(const char* name, const Result<T, TusError>& got, const Want& want, Show show) {
  // Both outcomes become one string, a success through `show` and a failure through display(), so
  // a single comparison covers either.
  const std::string text = got.ok() ? show(*got) : got.error().display();
  // The outcome kind is checked separately, so a success whose text happens to equal an expected
  // error text still fails the row.
  EXPECT_EQ(!got.ok(), want.error) << name << ": " << text;
  if (want.prefix) {
    EXPECT_TRUE(text.starts_with(want.text)) << name << ": " << text;
  } else {
    EXPECT_EQ(text, want.text) << name;
  }
}

// One scripted answer to one request and what the client must make of it.
struct AnswerCase {
  const char* name;
  Reply answer;
  Want want;
};

// Declares a 100-byte body, sends 9 bytes and closes. The tables expect the refusal text to be
// empty, so a body that does not arrive in full is not reported.
Reply cut_short(int status) {
  Reply r = reply(status, {{"Content-Length", "100"}}, "only part");
  r.close = true;
  return r;
}
// Closes without any answer bytes. Rows using it compare only a prefix, because the text after it
// comes from the HTTP client.
const Reply kHangUp{"", true};
// Cut inside the header block. (A connection closed before any byte of the
// answer would make curl resend the request once on a fresh connection.)
const Reply kCutInHeaders{"HTTP/1.1 204 No Content\r\nUpload-Off", true};

// Only a 201 with a usable Location succeeds. An empty Location, or one with a non-ASCII or
// control byte, is reported like a missing one; one that fails to parse gets the parser's text.
// 401 and 403 mean not signed in, 429 and 5xx are interruptions, and every other status is a
// refusal carrying the body.
TEST_F(TusScripted, CreationAnswers) {
  const AnswerCase cases[] = {
      {"absolute Location", reply(201, {{"Location", "http://127.0.0.1:9/up/1"}}),
       ok("http://127.0.0.1:9/up/1")},
      {"relative Location", reply(201, {{"Location", "u/2"}}), ok("/u/2")},
      {"no Location", reply(201), fails("upload interrupted: 201 without Location")},
      {"empty Location", reply(201, {{"Location", ""}}), fails("upload interrupted: 201 without Location")},
      {"Location with a byte above 0x7f", reply(201, {{"Location", "/files/\xc3\xa9"}}),
       fails("upload interrupted: 201 without Location")},
      {"Location with a control byte", reply(201, {{"Location", "/files/a\x01"}}),
       fails("upload interrupted: 201 without Location")},
      {"Location that does not parse", reply(201, {{"Location", "http://[::1/x"}}),
       fails_with_prefix("upload interrupted: bad Location: ")},
      {"200 is no creation", reply(200, {}, "already"), fails("upload refused (200): already")},
      {"400 carries the body", reply(400, {}, "bad metadata"), fails("upload refused (400): bad metadata")},
      {"404 carries the body", reply(404, {}, "no such endpoint"),
       fails("upload refused (404): no such endpoint")},
      {"413", reply(413, {}, "too big"), fails("upload refused (413): too big")},
      {"401", reply(401, {}, "who?"), fails("not signed in (token missing or expired)")},
      {"403", reply(403), fails("not signed in (token missing or expired)")},
      {"429", reply(429), fails("upload interrupted: HTTP 429 Too Many Requests")},
      {"503", reply(503, {}, "later"), fails("upload interrupted: HTTP 503 Service Unavailable")},
      {"599", reply(599), fails("upload interrupted: HTTP 599")},
      {"body cut short", cut_short(400), fails("upload refused (400): ")},
      {"hang-up before an answer", kHangUp, fails_with_prefix("upload interrupted: ")},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.answer});
    TusClient client = client_for(server);
    auto got = run(client.create({}, 10));
    Want want = c.want;
    // Relative Locations resolve against the request path. For example, "u/2" relative to "/files"
    // replaces the last segment and gives "/u/2". The port differs per server, so the base is
    // added here.
    if (!want.error && want.text.starts_with("/")) want.text = server.base() + want.text;
    expect(c.name, got, want, [](const std::string& s) { return s; });
  }
}

// Either 200 or 204 gives the offset, and the header name matches in any case. A value that
// parse_offset rejects counts as a missing header. 404 and 410 mean the upload is gone, an empty
// optional shown as "none". Other statuses, 201 included, are refusals whose body is not read.
TEST_F(TusScripted, OffsetQueryAnswers) {
  auto with_offset = [](int status, const char* value) {
    return reply(status, {{"Upload-Offset", value}, {"Upload-Length", "100"}});
  };
  const std::string missing = "upload interrupted: HEAD without Upload-Offset";
  const AnswerCase cases[] = {
      {"200", with_offset(200, "7"), ok("7")},
      {"204 with '+'", with_offset(204, "+7"), ok("7")},
      {"lower-case header name", reply(200, {{"upload-offset", "9"}}), ok("9")},
      {"no header", reply(200), fails(missing)},
      {"2^64", with_offset(200, "18446744073709551616"), fails(missing)},
      {"sign only", with_offset(200, "+"), fails(missing)},
      {"negative", with_offset(200, "-1"), fails(missing)},
      {"inner space", with_offset(200, "1 0"), fails(missing)},
      {"byte above 0x7f", with_offset(200, "1\xa0"), fails(missing)},
      {"404 means gone", reply(404), ok("none")},
      {"410 means gone", reply(410), ok("none")},
      {"409 without text", reply(409, {}, "conflict body"), fails("upload refused (409): ")},
      {"418 without text", reply(418), fails("upload refused (418): ")},
      {"201 without text", reply(201), fails("upload refused (201): ")},
      {"401", reply(401), fails("not signed in (token missing or expired)")},
      {"500", reply(500), fails("upload interrupted: HTTP 500 Internal Server Error")},
      {"hang-up", kHangUp, fails_with_prefix("upload interrupted: ")},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.answer});
    TusClient client = client_for(server);
    auto got = run(client.offset(server.base() + "/files/u"));
    expect(c.name, got, c.want, [](const std::optional<std::uint64_t>& v) {
      return v ? std::to_string(*v) : std::string("none");
    });
  }
}

// A 409 on a piece is an interruption, not a refusal, and its body is ignored. 404 and 410 are
// refusals carrying the body here, unlike the offset query, where they mean the upload is gone.
TEST_F(TusScripted, PatchAnswers) {
  const std::string missing = "upload interrupted: PATCH without Upload-Offset";
  const AnswerCase cases[] = {
      {"204", reply(204, {{"Upload-Offset", "8"}}), ok("8")},
      {"200 with '+'", reply(200, {{"Upload-Offset", "+8"}}), ok("8")},
      {"no header", reply(204), fails(missing)},
      {"2^64", reply(204, {{"Upload-Offset", "18446744073709551616"}}), fails(missing)},
      {"negative", reply(204, {{"Upload-Offset", "-8"}}), fails(missing)},
      {"409 body not read", reply(409, {}, "expected 3"), fails("upload interrupted: offset mismatch (409)")},
      {"404 carries the body", reply(404, {}, "gone"), fails("upload refused (404): gone")},
      {"410 carries the body", reply(410, {}, "expired"), fails("upload refused (410): expired")},
      {"400", reply(400, {}, "bad"), fails("upload refused (400): bad")},
      {"403", reply(403, {}, "no"), fails("not signed in (token missing or expired)")},
      {"502", reply(502), fails("upload interrupted: HTTP 502 Bad Gateway")},
      {"body cut short", cut_short(460), fails("upload refused (460): ")},
      {"hang-up", kHangUp, fails_with_prefix("upload interrupted: ")},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.answer});
    TusClient client = client_for(server);
    // Sent at offset 3, so each recorded request must echo offset 3 and exactly these five bytes,
    // whatever the answer was.
    const std::string bytes("abcde", 5);
    auto got = run(client.patch(server.base() + "/files/u", 3, bytes));
    expect(c.name, got, c.want, [](std::uint64_t v) { return std::to_string(v); });

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, "PATCH");
    EXPECT_EQ(reqs[0].target, "/files/u");
    EXPECT_EQ(reqs[0].body, bytes);
    ASSERT_NE(reqs[0].header("Content-Type"), nullptr);
    EXPECT_EQ(*reqs[0].header("Content-Type"), "application/offset+octet-stream");
    EXPECT_EQ(*reqs[0].header("Upload-Offset"), "3");
    EXPECT_EQ(*reqs[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(*reqs[0].header("Tus-Resumable"), "1.0.0");
  }
}

// A URL that does not parse fails as a refusal with status 0, and nothing reaches the server.
TEST_F(TusScripted, UnparsableUploadUrlIsRefusedLocally) {
  ScriptedServer server({});
  TusClient c = client_for(server);
  auto q = run(c.offset("no scheme here"));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().kind(), kRefused);
  EXPECT_EQ(q.error().status(), 0);
  EXPECT_FALSE(q.error().text().empty());
  auto p = run(c.patch("", 0, std::string("x")));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind(), kRefused);
  EXPECT_EQ(p.error().status(), 0);
  EXPECT_TRUE(server.requests().empty());
}

// Whole uploads of the 10-byte file "0123456789" in 4-byte pieces against a
// script; each row lists the requests the client must send, as "METHOD path"
// with " @offset" for a PATCH, and the pauses it must ask for.
TEST_F(TusScripted, Uploads) {
  const std::string file_bytes = "0123456789";
  const auto dir = testing::make_temp_dir("plinthora-tus-scripted");
  const auto file = dir / "merged.wav";
  std::ofstream(file, std::ios::binary) << file_bytes;

  auto created = [] { return reply(201, {{"Location", "/files/u"}}); };
  auto at = [](const char* offset) { return reply(204, {{"Upload-Offset", offset}}); };
  auto head = [](const char* offset) { return reply(200, {{"Upload-Offset", offset}}); };
  const Reply busy = reply(503);

  // Each row scripts the answers in order and sets the attempt budget. It then lists the expected
  // result, requests and pauses, and the number of times the creation callback fires.
  struct Case {
    const char* name;
    bool saved;  // resume "/files/old"
    // Tries allowed in one run of failures without progress; a piece that advances the offset
    // starts a fresh count.
    unsigned attempts;
    std::vector<Reply> script;
    Want want;
    std::vector<std::string> requests;
    std::vector<std::chrono::milliseconds> pauses;
    int created_calls;
  };
  // The text used when the upload disappears during a retry, as opposed to an ordinary refusal.
  const std::string expired = "upload interrupted: upload expired on the server";
  // After a failed piece the client pauses, HEADs for the offset and resends from there. Pauses
  // start at 400 ms and double up to a 12800 ms cap: 400, 800, 1600, 3200, 6400, 12800, 12800. A
  // failed or unreadable query is ignored and the old offset reused; 404 ends with `expired`, and
  // 401/403 end at once. A refused piece ends at once. A reported offset must exceed the one sent
  // and not pass the file size, or a status-0 refusal names both.
  const Case cases[] = {
      {"fresh upload in three pieces",
       false,
       4,
       {created(), at("4"), at("8"), at("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "PATCH /files/u @4", "PATCH /files/u @8"},
       {},
       1},
      {"server takes less than a piece",
       false,
       4,
       {created(), at("2"), at("6"), at("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "PATCH /files/u @2", "PATCH /files/u @6"},
       {},
       1},
      {"saved upload resumes at the server's offset",
       true,
       4,
       {head("6"), at("10")},
       ok("/files/old"),
       {"HEAD /files/old", "PATCH /files/old @6"},
       {},
       0},
      {"saved upload already complete", true, 4, {head("10")}, ok("/files/old"), {"HEAD /files/old"}, {}, 0},
      {"saved upload gone is created again",
       true,
       4,
       {reply(404), created(), at("10")},
       ok("/files/u"),
       {"HEAD /files/old", "POST /files", "PATCH /files/u @0"},
       {},
       1},
      {"saved upload query fails",
       true,
       4,
       {busy},
       fails("upload interrupted: HTTP 503 Service Unavailable"),
       {"HEAD /files/old"},
       {},
       0},
      {"creation refused",
       false,
       4,
       {reply(401)},
       fails("not signed in (token missing or expired)"),
       {"POST /files"},
       {},
       0},
      {"four failures end with the fourth",
       false,
       4,
       {created(), busy, head("0"), busy, head("0"), busy, head("0"), reply(502)},
       fails("upload interrupted: HTTP 502 Bad Gateway"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "HEAD /files/u",
        "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0"},
       {400ms, 800ms, 1600ms},
       1},
      {"a piece that advances restarts the count",
       false,
       4,
       {created(), busy, head("0"), at("4"), busy, head("4"), busy, head("4"), busy, head("4"), at("8"),
        at("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "PATCH /files/u @4",
        "HEAD /files/u", "PATCH /files/u @4", "HEAD /files/u", "PATCH /files/u @4", "HEAD /files/u",
        "PATCH /files/u @4", "PATCH /files/u @8"},
       {400ms, 400ms, 800ms, 1600ms},
       1},
      {"the query after a failure moves the offset",
       false,
       4,
       {created(), reply(409, {}, "offset is 2"), head("2"), at("6"), at("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @2", "PATCH /files/u @6"},
       {400ms},
       1},
      {"connection lost during a piece is retried",
       false,
       4,
       {created(), kCutInHeaders, head("0"), at("4"), at("8"), at("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "PATCH /files/u @4",
        "PATCH /files/u @8"},
       {400ms},
       1},
      {"the server already has everything",
       false,
       4,
       {created(), busy, head("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u"},
       {400ms},
       1},
      {"upload gone during a retry",
       false,
       4,
       {created(), busy, reply(404)},
       fails(expired),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u"},
       {400ms},
       1},
      {"failed query during a retry is ignored",
       false,
       4,
       {created(), busy, busy, at("4"), at("8"), at("10")},
       ok("/files/u"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "PATCH /files/u @4",
        "PATCH /files/u @8"},
       {400ms},
       1},
      {"unauthorised query during a retry ends it",
       false,
       4,
       {created(), busy, reply(403)},
       fails("not signed in (token missing or expired)"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u"},
       {400ms},
       1},
      {"refused piece ends at once",
       false,
       4,
       {created(), reply(400, {}, "bad piece")},
       fails("upload refused (400): bad piece"),
       {"POST /files", "PATCH /files/u @0"},
       {},
       1},
      {"offset that does not advance",
       false,
       4,
       {created(), at("0")},
       fails("upload refused (0): server reported offset 0 after 0"),
       {"POST /files", "PATCH /files/u @0"},
       {},
       1},
      {"offset that goes back",
       false,
       4,
       {created(), at("4"), at("3")},
       fails("upload refused (0): server reported offset 3 after 4"),
       {"POST /files", "PATCH /files/u @0", "PATCH /files/u @4"},
       {},
       1},
      {"offset beyond the file",
       false,
       4,
       {created(), at("11")},
       fails("upload refused (0): server reported offset 11 after 0"),
       {"POST /files", "PATCH /files/u @0"},
       {},
       1},
      {"unreadable offsets end after the attempts",
       false,
       2,
       {created(), at("+"), head("-1"), at("1 2")},
       fails("upload interrupted: PATCH without Upload-Offset"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0"},
       {400ms},
       1},
      {"a pause never grows beyond 12.8 s",
       false,
       9,
       {created(), busy, head("0"), busy, head("0"), busy, head("0"), busy, head("0"), busy, head("0"), busy,
        head("0"), busy, head("0"), busy, head("0"), busy},
       fails("upload interrupted: HTTP 503 Service Unavailable"),
       {"POST /files", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "HEAD /files/u",
        "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0",
        "HEAD /files/u", "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0", "HEAD /files/u",
        "PATCH /files/u @0", "HEAD /files/u", "PATCH /files/u @0"},
       {400ms, 800ms, 1600ms, 3200ms, 6400ms, 12800ms, 12800ms, 12800ms},
       1},
  };

  // Each row gets its own server and client, so script positions and recorded requests never carry
  // over between rows.
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    TusClient client = client_for(server);
    // Pieces of 4 bytes split the 10-byte file into bytes 0-3, 4-7 and 8-9.
    client.set_chunk_size_for_tests(4);
    // The fixture outlives the loop, so the pauses of earlier rows must be cleared.
    pauses.clear();
    std::vector<std::string> announced;
    const std::optional<std::string> saved =
        c.saved ? std::optional<std::string>(server.base() + "/files/old") : std::nullopt;
    auto got = run(client.upload(file, {{"filename", "merged.wav"}}, saved, c.attempts,
                                 [&](const std::string& url) { announced.push_back(url); }));

    Want want = c.want;
    // Every success in this table ends at a path on the row's own server.
    if (!want.error) want.text = server.base() + want.text;
    expect(c.name, got, want, [](const Uploaded& u) { return u.url; });
    if (got.ok()) {
      EXPECT_EQ(got->offset, 10u) << c.name;
    }

    std::vector<std::string> seen;
    for (const auto& r : server.requests()) {
      std::string line = r.method + " " + r.target;
      if (r.method == "PATCH") {
        const std::uint64_t offset = std::stoull(*r.header("Upload-Offset"));
        line += " @" + std::to_string(offset);
        // Every piece is the file's bytes at its offset, a whole piece or the rest.
        EXPECT_EQ(r.body, file_bytes.substr(offset, 4)) << c.name << ": " << line;
      }
      if (r.method == "POST") {
        EXPECT_EQ(*r.header("Upload-Length"), "10") << c.name;
      }
      EXPECT_EQ(*r.header("Authorization"), "Bearer tok") << c.name;
      seen.push_back(line);
    }
    EXPECT_EQ(seen, c.requests) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    // Rows that resume a saved upload expect zero calls. A row that creates expects exactly one,
    // even after retries.
    EXPECT_EQ(static_cast<int>(announced.size()), c.created_calls) << c.name;
    if (!announced.empty()) {
      EXPECT_EQ(announced[0], server.base() + "/files/u") << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

// An empty file completes at creation: one POST with Upload-Length 0 and no PATCH.
TEST_F(TusScripted, EmptyFileIsCreatedWithoutAPatch) {
  const auto dir = testing::make_temp_dir("plinthora-tus-empty");
  const auto file = dir / "empty.wav";
  // Opening and flushing the stream creates the file with no bytes.
  std::ofstream(file, std::ios::binary).flush();
  ScriptedServer server({reply(201, {{"Location", "/files/e"}})});
  TusClient c = client_for(server);
  auto got = run(c.upload(file, {}, std::nullopt, 4, nullptr));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->url, server.base() + "/files/e");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(*reqs[0].header("Upload-Length"), "0");
  std::filesystem::remove_all(dir);
}

TEST_F(TusScripted, MissingFileIsRefusedBeforeAnyRequest) {
  const auto dir = testing::make_temp_dir("plinthora-tus-missing");
  const auto file = dir / "absent.wav";
  ScriptedServer server({});
  TusClient c = client_for(server);
  // The file is read before any request is sent, so the failure is a status-0 refusal naming the
  // path and the system's error text.
  auto got = run(c.upload(file, {}, std::nullopt, 4, nullptr));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(),
            "upload refused (0): read " + file.string() + ": No such file or directory");
  EXPECT_TRUE(server.requests().empty());
  std::filesystem::remove_all(dir);
}

// A saved upload that already holds more than the file is not this file's
// upload: the result says so with the server's offset, and nothing is sent.
TEST_F(TusScripted, ResumedUploadLongerThanTheFileGivesTheServerOffset) {
  const auto dir = testing::make_temp_dir("plinthora-tus-longer");
  const auto file = dir / "f.wav";
  std::ofstream(file, std::ios::binary) << "abc";
  ScriptedServer server({reply(200, {{"Upload-Offset", "7"}})});
  TusClient c = client_for(server);
  auto got = run(c.upload(file, {}, server.base() + "/files/old", 4, nullptr));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->url, server.base() + "/files/old");
  EXPECT_EQ(got->offset, 7u);
  EXPECT_EQ(server.requests().size(), 1u);
  std::filesystem::remove_all(dir);
}

// The real pause, once: one failed piece, then success.
TEST_F(TusScripted, DefaultPauseWaitsAndGoesOn) {
  const auto dir = testing::make_temp_dir("plinthora-tus-pause");
  const auto file = dir / "f.wav";
  std::ofstream(file, std::ios::binary) << "abc";
  ScriptedServer server({reply(201, {{"Location", "/files/p"}}), reply(500),
                         reply(200, {{"Upload-Offset", "0"}}), reply(204, {{"Upload-Offset", "3"}})});
  auto made = TusClient::make(http, server.base() + "/files", std::nullopt);
  ASSERT_TRUE(made.ok());
  auto got = run(made->upload(file, {}, std::nullopt, 4, nullptr));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(server.requests().size(), 4u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plinthora::tus
