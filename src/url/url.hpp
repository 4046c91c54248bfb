#pragma once
// URLs as the WHATWG URL Standard parses and serializes them. Addresses that
// the program stores, compares or navigates to are always the serialization
// of a parsed Url, never the text the user typed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace plinthora::url {

class Url {
 public:
  // Parses an absolute URL. Errors are short descriptions such as
  // "empty host", "invalid port number" or "relative URL without a base".
  static Result<Url> parse(std::string_view input);
  // Parses `input` as a reference resolved against `base`.
  static Result<Url> parse(std::string_view input, const Url& base);

  // The full serialization (the "href").
  const std::string& href() const { return href_; }
  // The ASCII serialization of the origin; "null" for opaque origins.
  std::string origin() const;

  std::string scheme() const;  // without the trailing ':'
  std::string username() const;
  std::string password() const;
  // The serialized host (IPv6 in brackets); none when the URL has no host.
  std::optional<std::string> host() const;
  // The port when it is given and not the scheme's default.
  std::optional<std::uint16_t> port() const;
  std::string pathname() const;                 // serialized path
  std::optional<std::string> query() const;     // without '?'
  std::optional<std::string> fragment() const;  // without '#'
  bool has_opaque_path() const;
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  Url() = default;
  friend class Parser;

  std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  std::string_view scheme_view() const { return slice(0, scheme_end_); }
  std::string_view username_view() const;
  std::string_view password_view() const;
  std::string_view host_view() const { return slice(host_start_, host_end_); }
  std::string_view path_view() const;
  std::optional<std::string_view> query_view() const;

  // Component offsets into href_ keep accessors cheap and the object small.
  // Without a host, username_end_, host_start_ and host_end_ all sit just
  // after the ':'.
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t pathname_start_ = 0;
  std::optional<std::uint32_t> query_start_;     // index of '?'
  std::optional<std::uint32_t> fragment_start_;  // index of '#'
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

}  // namespace plinthora::url
