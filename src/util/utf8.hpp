#pragma once
// Text from outside (the screen, a server, a file name) travels on as JSON,
// which takes nothing but UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace plinthora {

namespace utf8_detail {

// The length of the sequence at the start of `s` (Unicode table 3-7) and
// whether it is well formed; an ill-formed one is its maximal subpart, the
// bytes that could still have begun a character.
inline std::pair<std::size_t, bool> sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size() || byte(i) < low || byte(i) > high) return {i, false};
    low = 0x80, high = 0xBF;
  }
  return {length, true};
}

}  // namespace utf8_detail

inline bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto [length, valid] = utf8_detail::sequence_length(bytes);
    if (!valid) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD, as
// decoders do.
inline std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto [length, valid] = utf8_detail::sequence_length(bytes);
    if (valid) {
      out.append(bytes.substr(0, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace plinthora
