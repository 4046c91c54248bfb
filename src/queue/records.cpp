/*
 * Converts meeting metadata and upload state between their structs and compact JSON text. Each
 * parser requires strict JSON, then checks each field's presence and type, returning the first
 * error it finds.
 */
#include "queue/records.hpp"

#include "json/strict.hpp"

namespace plinthora::queue {

Result<MeetingMeta> parse_meeting_meta(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc.ok()) return err(std::move(doc).error());
  auto fields = json::Fields::of(*doc);
  if (!fields.ok()) return err(std::move(fields).error());
  auto api_url = fields->required_string("apiUrl");
  if (!api_url.ok()) return err(std::move(api_url).error());
  // A missing "ended" reads as false, so a meta file without the key still parses.
  auto ended = fields->optional_bool("ended", false);
  if (!ended.ok()) return err(std::move(ended).error());
  return MeetingMeta{std::move(api_url).value(), *ended};
}

std::string to_json(const MeetingMeta& meta) {
  // ordered_json keeps insertion order, so the text always has "apiUrl" before "ended".
  nlohmann::ordered_json o;
  o["apiUrl"] = meta.api_url;
  o["ended"] = meta.ended;
  return json::dump_compact(o);
}

Result<TusState> parse_tus_state(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc.ok()) return err(std::move(doc).error());
  auto fields = json::Fields::of(*doc);
  if (!fields.ok()) return err(std::move(fields).error());
  auto offset = fields->required_u64("offsetMs");
  if (!offset.ok()) return err(std::move(offset).error());
  auto location = fields->nullable_string("location");
  if (!location.ok()) return err(std::move(location).error());
  return TusState{*offset, std::move(location).value()};
}

std::string to_json(const TusState& state) {
  nlohmann::ordered_json o;
  o["offsetMs"] = state.offset_ms;
  if (state.location) {
    o["location"] = *state.location;
  } else {
    // A location not yet known is written as JSON null rather than left out, so the key is always
    // present.
    o["location"] = nullptr;
  }
  return json::dump_compact(o);
}

}  // namespace plinthora::queue
