#pragma once
// Case folding of ASCII letters alone, for identifiers and host names that
// compare without regard to case whatever the locale.

#include <string>
#include <string_view>

namespace plinthora {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace plinthora
