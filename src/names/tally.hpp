#pragma once
// Turns recognised lines into participant names. Each line gives at most one
// plausible personal name; a name counts once per pass (one captured frame)
// and is confirmed once seen in two passes, so a chat line, a caption or a
// misread that shows up in a single frame never reaches the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "names/words.hpp"

namespace plinthora::names {

// The display name hidden in one line, or nothing when the line is not a name.
std::optional<std::string> clean_name(std::string_view line);

// Whether `text`, trimmed and lower-cased, is one of ROLE_WORDS.
bool is_role(std::string_view text);

// Full Unicode lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);

class NameTally {
 public:
  static constexpr std::size_t kMaxReported = 60;
  static constexpr std::size_t kPruneAbove = 480;

  // Counts the names of one pass; true when the confirmed list changed.
  bool observe(const std::vector<std::string>& texts);
  // The confirmed names, most often seen first, at most kMaxReported.
  std::vector<std::string> confirmed() const;

 private:
  // Lower-cased display name -> (display name as first accepted, passes).
  std::unordered_map<std::string, std::pair<std::string, std::uint32_t>> counts_;
  std::uint32_t min_count_ = 2;
};

}  // namespace plinthora::names
