#include "acl/patterns.hpp"

#include <gtest/gtest.h>

namespace plinthora::acl {
namespace {

TEST(Glob, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "anything", true},
      {"*", "", true},
      {"main*", "main-2", true},
      {"*-dev", "main-dev", true},
      {"*-dev", "main-dev-2", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[ms]ain", "sain", true},
      {"[!ms]ain", "main", false},
      {"[!ms]ain", "rain", true},
      {"win-[0-9]", "win-7", true},
      {"win-[0-9]", "win-x", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[]]x", "]x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    auto g = Glob::parse(c.pattern);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->matches(c.label), c.match);
  }
  EXPECT_FALSE(Glob::parse("win-[0-9").ok());
  EXPECT_FALSE(Glob::parse("[!").ok());
}

TEST(RemotePattern, AcceptsEveryPageOfItsOriginOnly) {
  struct Case {
    const char* pattern;
    const char* page;
    bool match;
  };
  const Case cases[] = {
      {"https://app.example", "https://app.example/", true},
      {"https://app.example", "https://app.example/platform/x?y=1#z", true},
      {"https://app.example/", "https://APP.example:443/deep/path", true},
      {"https://app.example", "https://app.example.evil.example/", false},
      {"https://app.example", "https://app.example@evil.example/", false},
      {"https://app.example", "https://user:pw@app.example/", true},
      {"https://app.example", "http://app.example/", false},
      {"https://app.example", "https://app.example:444/", false},
      {"https://app.example", "https://app.example./", false},
      {"https://app.example", "https://\xD0\xB0pp.example/", false},  // Cyrillic a
      {"https://app.example", "https://evil.example/https://app.example", false},
      {"http://localhost:5173", "http://localhost:5173/src/main.ts?t=1#top", true},
      {"http://localhost:5173", "http://localhost:5174/", false},
      {"http://localhost:5173", "https://localhost:5173/", false},
      {"http://localhost:5173", "http://127.0.0.1:5173/", false},
      {"http://localhost:5173", "http://localhost/", false},
      {"https://app.example/only", "https://app.example/only?q#f", true},
      {"https://app.example/only", "https://app.example/only/more", false},
      {"https://app.example/?q=1", "https://app.example/x?q=1", true},
      {"https://app.example/?q=1", "https://app.example/x?q=2", false},
      {"https://app.example/#f", "https://app.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.page);
    auto p = RemotePattern::parse(c.pattern);
    ASSERT_TRUE(p.ok()) << p.error();
    auto page = url::Url::parse(c.page);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(p->matches(*page), c.match);
  }
}

TEST(RemotePattern, RefusesWhatItCannotMeanLiterally) {
  for (const char* bad : {"", "app.example", "https://*.app.example", "https://app.example/*", "mailto:x@y",
                          "https://", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RemotePattern::parse(bad).ok());
  }
}

}  // namespace
}  // namespace plinthora::acl
