#pragma once
// An en dash and an em dash differ in width only, and at label sizes the
// network tells them apart poorly: it read "Radosław Pietrzykowski – Host"
// with an em dash in one typeface at every window size, though the names
// thread takes an en dash, not an em dash, for what parts a name from its
// role. The dash's width on the page tells them apart more surely: an en
// dash is about half an em wide, an em dash a whole em in most typefaces
// and still well over half an em in the narrow ones, and a line's x-height
// is about half an em.

#include <opencv2/core.hpp>
#include <vector>

#include "textrecognition/letters.hpp"

namespace plinthora::textrecognition {

// An em dash is wider than this many x-heights of its line, an en dash no
// wider. On labels Chromium drew in the sans-serif typefaces of the
// training pages, at 11 to 16 px, regular and bold, the two part there with
// the fewest errors; bench/names/dash_widths.py measures it: 4.3 labels in
// 100 end with the wrong name or none, where 6.1 did with the network's
// own reading.
inline constexpr double kEmDashWidth = 1.1;

// Each reading of an en or em dash on a line's `page` (dark letters on
// white, as prepare_line makes it) that the network also read as the other
// dash becomes the dash its width gives. The bars lying flat between the
// line's baseline and x-height, left to right, are taken for its dashes and
// hyphens in reading order; a line where the two do not pair off, or whose
// x-height cannot be told, is left as read.
void dashes_by_width(const cv::Mat& page, std::vector<std::vector<LetterChoices>>& words);

}  // namespace plinthora::textrecognition
