/*
 * Validates meeting ids and converts between millisecond offsets and the decimal numbers in a
 * meeting directory's file names, so a name written with offset_stem parses back with
 * parse_offset_name to the same offset.
 */
#include "queue/names.hpp"

#include <charconv>
#include <cstdio>

namespace plinthora::queue {

Result<std::string> safe_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return err("invalid meeting id");
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return err("invalid meeting id");
  }
  return std::string(id);
}

std::string offset_stem(std::uint64_t offset_ms) {
  char buf[32];
  // 1500 gives "000000001500"; a 64-bit value has at most 20 digits, so the 32-byte buffer never
  // truncates and n is the whole length.
  const int n = std::snprintf(buf, sizeof buf, "%012llu", static_cast<unsigned long long>(offset_ms));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> parse_offset_name(std::string_view name, std::string_view prefix,
                                               std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Only digits reach this call, but a value beyond 64 bits, such as twenty nines, still fails
  // here with result_out_of_range.
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace plinthora::queue
