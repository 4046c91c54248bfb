#pragma once
// A strict reader for the small records this program keeps on disk. A file
// that a crash, a bug or a hand edit has damaged must read as "no record"
// rather than as a record with guessed fields, so anything ambiguous is an
// error: a key named twice, trailing content, a value of the wrong type.
// Keys the reader does not ask for are ignored, so newer files stay readable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace plinthora::json {

// The whole text must be one JSON value, optionally surrounded by white
// space. Rejects duplicate keys in any object, comments and invalid UTF-8.
Result<nlohmann::json> parse_strict(std::string_view text);

// The same reading without the duplicate-key rule: `watch` sees every parse
// event, for readers with rules of their own. Fails with "malformed JSON".
Result<nlohmann::json> parse_watched(std::string_view text, const nlohmann::json::parser_callback_t& watch);

// Typed access to the members of a parsed object. Every getter fails with a
// message naming the key when the member has the wrong type.
class Fields {
 public:
  // Fails unless `value` is an object.
  static Result<Fields> of(const nlohmann::json& value);

  Result<std::string> required_string(std::string_view key) const;
  // Absent or null gives no value.
  Result<std::optional<std::string>> nullable_string(std::string_view key) const;
  // A non-negative integer that fits 64 bits; fractions and numbers beyond
  // the range are refused rather than rounded.
  Result<std::uint64_t> required_u64(std::string_view key) const;
  // Absent gives `fallback`; null is a wrong type.
  Result<bool> optional_bool(std::string_view key, bool fallback) const;

 private:
  explicit Fields(const nlohmann::json& object) : object_(&object) {}
  const nlohmann::json* find(std::string_view key) const;

  const nlohmann::json* object_;
};

// Compact text (no spaces, no line breaks) of an ordered object, so that keys
// come out in the order they were inserted.
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace plinthora::json
