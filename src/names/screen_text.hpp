#pragma once
// One recognised line of a captured frame, and the filter that keeps the
// lines the recogniser is sure enough of.

#include <string>
#include <vector>

namespace plinthora::capture::screen_text {

struct TextLine {
  std::string text;      // UTF-8, the recogniser's best candidate
  float confidence = 0;  // 0 to 1
};

// The texts of the lines with a confidence of at least 0.5, in order; a
// confidence that is not a number counts as too low.
std::vector<std::string> confident(const std::vector<TextLine>& lines);

}  // namespace plinthora::capture::screen_text
