#pragma once
// One recognised line of a captured frame, and the filter that keeps the
// lines the recogniser is sure enough of.

#include <string>
#include <vector>

#include "textrecognition/textrecognition.hpp"

namespace plinthora::capture::screen_text {

// The recogniser's own line: its best candidate as UTF-8, and a confidence
// from 0 to 1.
using TextLine = textrecognition::Line;

// The texts of the lines with a confidence of at least 0.5, in order; a
// confidence that is not a number counts as too low.
std::vector<std::string> confident(const std::vector<TextLine>& lines);

}  // namespace plinthora::capture::screen_text
