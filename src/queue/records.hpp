#pragma once
// The queue's small JSON records and their exact on-disk text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace plinthora::queue {

// "meta.json" of a meeting.
struct MeetingMeta {
  std::string api_url;
  bool ended = false;

  bool operator==(const MeetingMeta&) const = default;
};

// "tus-<offset>.json" beside a merged file.
struct TusState {
  std::uint64_t offset_ms = 0;
  std::optional<std::string> location;  // none until the upload is created

  bool operator==(const TusState&) const = default;
};

Result<MeetingMeta> parse_meeting_meta(std::string_view text);
std::string to_json(const MeetingMeta& meta);  // {"apiUrl":…,"ended":…}

Result<TusState> parse_tus_state(std::string_view text);
std::string to_json(const TusState& state);  // {"offsetMs":…,"location":…}

}  // namespace plinthora::queue
