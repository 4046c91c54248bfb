#pragma once
// The two kinds of pattern in the permission tables: glob patterns over
// window and webview labels, and remote URL patterns over page addresses.

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"
#include "util/result.hpp"

namespace plinthora::acl {

// '*' matches any run of characters, '?' one character, "[...]" one
// character of a set ("a-z" ranges, a leading '!' negates); everything else
// matches itself. Characters are bytes: labels are ASCII.
class Glob {
 public:
  // Fails on an unclosed '['.
  static Result<Glob> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit Glob(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A literal absolute URL that accepts page addresses: scheme, host and port
// must be equal; a path that is empty or "/" accepts any path; a missing
// query or fragment accepts any; credentials in the pattern must be equal.
// Hosts are compared in their serialized form, so a look-alike
// internationalised host, a trailing dot or a numeric form of the same
// address is another host.
class RemotePattern {
 public:
  // Fails when the text is no absolute URL with a host, or uses wildcard
  // syntax, which these patterns do not have (a '*' would otherwise be taken
  // literally and silently match nothing the author meant).
  static Result<RemotePattern> parse(std::string_view pattern);
  bool matches(const url::Url& page) const;
  const std::string& text() const { return text_; }

 private:
  RemotePattern(std::string text, url::Url url, bool any_path)
      : text_(std::move(text)), url_(std::move(url)), any_path_(any_path) {}
  std::string text_;
  url::Url url_;
  bool any_path_;
};

}  // namespace plinthora::acl
