#pragma once
// Host parsing and serialization: domains (through UTS #46), IPv4 in every
// number form browsers accept, IPv6, and the opaque hosts of other schemes.

#include <string>
#include <string_view>

namespace plinthora::url::detail {

// Parses `input` as the host of a special URL (`special` true) or as an
// opaque host, and appends its serialization to `out`. Returns nullptr on
// success, otherwise the failure text; `out` is then unspecified.
const char* parse_host(std::string_view input, bool special, std::string& out);

// Replaces every ill-formed UTF-8 sequence with U+FFFD the way a decoder of
// the Encoding Standard does. Returns false when `in` was already valid and
// `out` was left untouched.
bool repair_utf8(std::string_view in, std::string& out);

}  // namespace plinthora::url::detail
