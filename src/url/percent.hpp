#pragma once
// Percent-encode sets of the URL Standard as one bit per set in a byte table,
// so that one lookup answers "must this byte be escaped here?".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plinthora::url::detail {

enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t all = kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
  for (int c = 0; c < 0x20; ++c) t[c] = all;
  for (int c = 0x7F; c < 0x100; ++c) t[c] = all;
  add(" \"<>", kFragment | kQuery | kSpecialQuery | kPath | kUserinfo);
  add("`", kFragment | kPath | kUserinfo);
  add("#", kQuery | kSpecialQuery | kPath | kUserinfo);
  add("'", kSpecialQuery);
  add("?^{}", kPath | kUserinfo);
  add("/:;=@[\\]|", kUserinfo);
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

inline bool needs_encoding(unsigned char c, EncodeSet set) { return (kEncodeTable[c] & set) != 0; }

inline void append_encoded_byte(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// Input bytes are valid UTF-8 by the time they get here, so escaping byte by
// byte is the same as escaping each code point's UTF-8 form.
inline void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (needs_encoding(c, set)) {
      out.append(s.data() + run, i - run);
      append_encoded_byte(out, c);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace plinthora::url::detail
