#pragma once
// Where the text lines of a meeting frame are: small labels over video
// tiles, names in panels, toolbar words. Tesseract's own page layout does
// not see labels over coloured shapes as text, so the lines are found here
// from the frame's edges and each one is read on its own, as the page
// prepare_line makes of its crop.

#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace plinthora::textrecognition {

// Lines are first looked for on a page at most this wide: a frame of a
// high-density screen carries twice the pixels of its window, and its lines
// show as well area-averaged. Smaller text is looked for on a larger page.
inline constexpr int kWidestPage = 1440;

// Keeps of a binary image only the 8-connected pieces whose bounding box
// `keep` accepts.
void keep_pieces(cv::Mat& binary, const std::function<bool(const cv::Rect&)>& keep);

// The boxes of the text lines on a grey page, top to bottom, in its pixels.
std::vector<cv::Rect> find_lines(const cv::Mat& grey);

// The areas of a grey frame, in its own pixels, that hold one text line
// each with a margin around it: the crops that are read. `page_scale`, when
// given, is the scale of the page to look at first (as a fraction of the
// frame, the one an earlier frame of the same window settled on), and is
// set to the one the lines were found at.
std::vector<cv::Rect> line_areas(const cv::Mat& full, double* page_scale = nullptr);

// A line's crop as the model reads it best: dark letters on white paper,
// cut to the letters with a margin and scaled to the height the model
// reads. Empty when the crop holds no letters.
cv::Mat prepare_line(const cv::Mat& crop);

}  // namespace plinthora::textrecognition
