#pragma once
// Meeting ids and the offset-based file names of a meeting directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace plinthora::queue {

// 1 to 128 bytes of ASCII letters, digits, '-' and '_': such an id can name
// nothing but one directory directly under the queue root.
Result<std::string> safe_id(std::string_view id);

// The offset written in decimal, zero-padded to at least 12 digits.
std::string offset_stem(std::uint64_t offset_ms);

// The number between `prefix` and `suffix` of `name`: decimal digits with an
// optional leading '+', within 64 bits; anything else is not ours.
std::optional<std::uint64_t> parse_offset_name(std::string_view name, std::string_view prefix,
                                               std::string_view suffix);

}  // namespace plinthora::queue
