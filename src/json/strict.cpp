#include "json/strict.hpp"

#include <set>
#include <vector>

namespace plinthora::json {

Result<nlohmann::json> parse_watched(std::string_view text, const nlohmann::json::parser_callback_t& watch) {
  // nlohmann takes a NUL byte for the end of its input and would accept
  // anything after it; no JSON text can hold a raw NUL anywhere.
  if (text.find('\0') != std::string_view::npos) return err("malformed JSON");
  // nlohmann also skips a leading UTF-8 byte-order mark, which is not white
  // space and so not part of a record this program writes.
  if (text.starts_with("\xEF\xBB\xBF")) return err("malformed JSON");
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false,
                                               /*ignore_comments=*/false);
  if (value.is_discarded()) return err("malformed JSON");
  return value;
}

Result<nlohmann::json> parse_strict(std::string_view text) {
  // nlohmann keeps the last of two equal keys without telling; the parser
  // callback sees every key as it is read, so the duplicates are caught here.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto watch = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        open_objects.emplace_back();
        break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case E::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get_ref<const std::string&>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  auto value = parse_watched(text, watch);
  if (value.ok() && duplicate) return err("duplicate key");
  return value;
}

Result<Fields> Fields::of(const nlohmann::json& value) {
  if (!value.is_object()) return err("expected a JSON object");
  return Fields(value);
}

const nlohmann::json* Fields::find(std::string_view key) const {
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

namespace {
// Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on chains of
// string concatenation.
Err<std::string> about_key(std::string_view key, std::string_view problem) {
  std::string message;
  message.reserve(key.size() + problem.size() + 3);
  message.append(1, '"').append(key).append("\" ").append(problem);
  return err(std::move(message));
}
Err<std::string> wrong_type(std::string_view key, std::string_view expected) {
  return about_key(key, std::string("must be ").append(expected));
}
Err<std::string> missing(std::string_view key) { return about_key(key, "is missing"); }
}  // namespace

Result<std::string> Fields::required_string(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return wrong_type(key, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> Fields::nullable_string(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(key, "a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint64_t> Fields::required_u64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return missing(key);
  // Integers beyond 64 bits arrive as floating point and are refused with them.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() == 0) return std::uint64_t{0};  // "-0"
  return wrong_type(key, "an unsigned 64-bit integer");
}

Result<bool> Fields::optional_bool(std::string_view key, bool fallback) const {
  const nlohmann::json* v = find(key);
  if (!v) return fallback;
  if (!v->is_boolean()) return wrong_type(key, "a boolean");
  return v->get<bool>();
}

std::string dump_compact(const nlohmann::ordered_json& value) {
  // Strings reach here from our own records; replacing invalid UTF-8 keeps the
  // writer from throwing, and the strict reader would refuse such bytes anyway.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace plinthora::json
