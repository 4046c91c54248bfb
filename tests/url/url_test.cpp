#include "url/url.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace plinthora::url {
namespace {

// What a page script would read from a URL object: the components of the
// conformance data, derived from this parser's accessors.
nlohmann::json components(const Url& u) {
  std::string host = u.host().value_or("");
  std::string port = u.port() ? std::to_string(*u.port()) : "";
  auto q = u.query();
  auto f = u.fragment();
  return {
      {"href", u.href()},
      {"protocol", u.scheme() + ":"},
      {"username", u.username()},
      {"password", u.password()},
      {"host", port.empty() ? host : host + ":" + port},
      {"hostname", host},
      {"port", port},
      {"pathname", u.pathname()},
      {"search", q && !q->empty() ? "?" + *q : ""},
      {"hash", f && !f->empty() ? "#" + *f : ""},
  };
}

// Cases of the conformance data this parser does not pass, keyed by input
// and base ("" for none), each with the reason.
const std::map<std::pair<std::string, std::string>, std::string> kKnownFailures = {};

nlohmann::json load_cases() {
  std::ifstream file(PLINTHORA_SOURCE_DIR "/tests/url/data/urltestdata.json");
  EXPECT_TRUE(file) << "cannot open urltestdata.json";
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(UrlConformance, EveryCaseOfTheDataSet) {
  const auto cases = load_cases();
  int checked = 0, excluded = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c.at("input");
    const bool has_base = c.contains("base") && c.at("base").is_string();
    const std::string base_text = has_base ? c.at("base").get<std::string>() : "";
    if (kKnownFailures.count({input, base_text})) {
      ++excluded;
      continue;
    }
    SCOPED_TRACE("input <" + input + "> base <" + (has_base ? base_text : "null") + ">");
    ++checked;

    std::optional<Result<Url>> parsed;
    if (has_base) {
      auto base = Url::parse(base_text);
      if (!base.ok()) {
        // A base that does not parse makes the whole case a failure.
        EXPECT_TRUE(c.value("failure", false));
        continue;
      }
      parsed.emplace(Url::parse(input, *base));
    } else {
      parsed.emplace(Url::parse(input));
    }

    if (c.value("failure", false)) {
      EXPECT_FALSE(parsed->ok()) << "parsed as " << (parsed->ok() ? (*parsed)->href() : "");
      continue;
    }
    ASSERT_TRUE(parsed->ok()) << parsed->error();
    const Url& u = parsed->value();
    const auto got = components(u);
    for (const auto& [key, value] : got.items()) {
      EXPECT_EQ(value, c.at(key)) << key;
    }
    if (c.contains("origin")) {
      EXPECT_EQ(u.origin(), c.at("origin").get<std::string>());
    }

    // The serialization is a fixed point: parsing it gives it back.
    auto again = Url::parse(u.href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href(), u.href());
  }
  EXPECT_EQ(excluded, static_cast<int>(kKnownFailures.size()))
      << "an exclusion names no case of the data set";
  EXPECT_GT(checked, 800);
}

TEST(Url, FailureTexts) {
  struct Case {
    const char* name;
    const char* input;
    const char* base;  // nullptr: no base
    const char* error;
  };
  const Case cases[] = {
      {"scheme and slashes alone", "https://", nullptr, "empty host"},
      {"credentials without host", "http://user:pass@/x", nullptr, "empty host"},
      {"port without host", "sc://:8080/", nullptr, "empty host"},
      {"host that UTS #46 rejects",
       "https://a\xE2\x80\x8D"
       "b.example/",
       nullptr, "invalid international domain name"},
      {"host mapped to nothing", "https://%C2%AD/", nullptr, "invalid international domain name"},
      {"broken Punycode", "https://xn--a.example/", nullptr, "invalid international domain name"},
      {"percent-decoded bytes not UTF-8", "https://%ff.example/", nullptr,
       "invalid international domain name"},
      {"port above 65535", "http://example.com:65536/", nullptr, "invalid port number"},
      {"port with a letter", "http://example.com:8o/", nullptr, "invalid port number"},
      {"IPv4 part above 255", "http://1.2.300.4/", nullptr, "invalid IPv4 address"},
      {"IPv4 with five parts", "http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"IPv4 last part too large", "http://1.2.65536/", nullptr, "invalid IPv4 address"},
      {"unclosed IPv6", "http://[::1/", nullptr, "invalid IPv6 address"},
      {"IPv6 with two compressions", "http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"IPv6 with nine pieces", "http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"space in a domain", "http://exa mple.com/", nullptr, "invalid domain character"},
      {"percent in a domain", "http://exa%25mple.com/", nullptr, "invalid domain character"},
      {"forbidden char in an opaque host", "sc://a<b/", nullptr, "invalid domain character"},
      {"bare host name", "example.com", nullptr, "relative URL without a base"},
      {"empty text", "", nullptr, "relative URL without a base"},
      {"blank text", " \t\n ", nullptr, "relative URL without a base"},
      {"relative reference on an opaque base", "x", "mailto:a@b",
       "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Result<Url>> r;
    if (c.base) {
      auto base = Url::parse(c.base);
      ASSERT_TRUE(base.ok()) << base.error();
      r.emplace(Url::parse(c.input, *base));
    } else {
      r.emplace(Url::parse(c.input));
    }
    ASSERT_FALSE(r->ok()) << (*r)->href();
    EXPECT_EQ(r->error(), c.error);
  }
}

TEST(Url, InputOver4GiBIsRefusedBeforeItIsRead) {
  // Reserved, never touched: the length alone must decide.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* mem = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto r = Url::parse(std::string_view(static_cast<const char*>(mem), size));
  munmap(mem, size);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "URLs more than 4 GB are not supported");
}

// Absent and empty are different for host, query and fragment even where
// the serialized components look alike.
TEST(Url, ComponentsKeepAbsentApartFromEmpty) {
  struct Case {
    const char* input;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string pathname;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool opaque;
  };
  const Case cases[] = {
      {"http://h/p?#", "h", std::nullopt, "/p", "", "", false},
      {"http://h/p", "h", std::nullopt, "/p", std::nullopt, std::nullopt, false},
      {"HTTP://192.168.0.10:80", "192.168.0.10", std::nullopt, "/", std::nullopt, std::nullopt, false},
      {"https://h:8443/a?b=c#d", "h", 8443, "/a", "b=c", "d", false},
      {"file:///C:/x", "", std::nullopt, "/C:/x", std::nullopt, std::nullopt, false},
      {"mailto:a@b?subject=x", std::nullopt, std::nullopt, "a@b", "subject=x", std::nullopt, true},
      {"sc:/.//p", std::nullopt, std::nullopt, "//p", std::nullopt, std::nullopt, false},
      {"sc://h", "h", std::nullopt, "", std::nullopt, std::nullopt, false},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]", 8080, "/", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->pathname(), c.pathname);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
    EXPECT_EQ(u->has_opaque_path(), c.opaque);
  }
}

TEST(Url, CredentialsAndOrigin) {
  auto u = Url::parse("https://us%65r:p@ss:w@Example.COM:443/x");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->href(), "https://us%65r:p%40ss%3Aw@example.com/x");
  EXPECT_EQ(u->username(), "us%65r");
  EXPECT_EQ(u->password(), "p%40ss%3Aw");
  EXPECT_EQ(u->origin(), "https://example.com");
  EXPECT_TRUE(u->is_special());

  auto only_user = Url::parse("ftp://me@h:2121/");
  ASSERT_TRUE(only_user.ok());
  EXPECT_EQ(only_user->username(), "me");
  EXPECT_EQ(only_user->password(), "");
  EXPECT_EQ(only_user->origin(), "ftp://h:2121");
}

// Hosts that go through UTS #46 are checked without the hyphen and DNS
// length rules: those must not turn a valid address into a failure.
TEST(Url, InternationalHostsIgnoreHyphenAndLengthRules) {
  struct Case {
    const char* name;
    const char* input;
    const char* href;
  };
  const std::string long_label(70, 'a');
  const std::string long_input = "http://" + long_label + "\xC3\xBC/";
  const std::string long_href = "http://xn--" + long_label + "-tih/";
  const Case cases[] = {
      {"leading and trailing hyphen", "http://-\xC3\xBC-.example/", "http://xn-----xka.example/"},
      {"hyphens in third and fourth place", "http://ab--\xC3\xBC.example/", "http://xn--ab---3ra.example/"},
      {"empty label", "http://a..\xC3\xBC/", "http://a..xn--tda/"},
      {"label over 63 bytes", long_input.c_str(), long_href.c_str()},
      {"trailing dot", "http://\xC3\xBC.example./", "http://xn--tda.example./"},
      {"upper-case Punycode label", "http://XN--TDA.example/", "http://xn--tda.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->href(), c.href);
  }
}

// How the upload client turns a "Location" answer into the upload's URL.
TEST(Url, LocationResolvesAgainstTheEndpoint) {
  auto endpoint = Url::parse("http://127.0.0.1:41234/api/v1/uploads");
  ASSERT_TRUE(endpoint.ok());
  struct Case {
    const char* location;
    const char* href;
  };
  const Case cases[] = {
      {"/files/abc", "http://127.0.0.1:41234/files/abc"},
      {"abc", "http://127.0.0.1:41234/api/v1/abc"},
      {"uploads/abc?x=1", "http://127.0.0.1:41234/api/v1/uploads/abc?x=1"},
      {"//other:9/z", "http://other:9/z"},
      {"https://up.example/u/1", "https://up.example/u/1"},
      {"../../x", "http://127.0.0.1:41234/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto r = Url::parse(c.location, *endpoint);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->href(), c.href);
  }
}

TEST(Url, InvalidUtf8IsReadAsReplacementCharacters) {
  auto u = Url::parse(
      "http://h/a\xFF"
      "b?\xC3#\xE2\x82");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->href(), "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
}

}  // namespace
}  // namespace plinthora::url
