#include "textrecognition/lines.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace plinthora::textrecognition {
namespace {

// Sizes at the page's scale (at most 1440 pixels wide), where a label of
// 12 to 16 points is 12 to 22 pixels high.
constexpr int kEdgeAbove = 24;      // grey levels of difference that make an edge
constexpr int kShortest = 8;        // the edges of a line at least this high
constexpr int kTallest = 44;        // and at most this
constexpr int kLongestPiece = 400;  // a connected piece of edges wider is no letter or word
constexpr int kJoin = 7;            // letters and words closer than this make one piece
// Narrower than twice its height, a piece holds three letters or fewer: no
// name, and no name with a role glued to it.
constexpr double kNarrowest = 2.0;

bool contains(const cv::Rect& outer, const cv::Rect& inner) {
  return outer != inner && (outer & inner) == inner;
}

cv::Rect box_of(const cv::Mat& stats, int piece) {
  return {stats.at<int>(piece, cv::CC_STAT_LEFT), stats.at<int>(piece, cv::CC_STAT_TOP),
          stats.at<int>(piece, cv::CC_STAT_WIDTH), stats.at<int>(piece, cv::CC_STAT_HEIGHT)};
}

cv::Mat text_edges(const cv::Mat& grey) {
  cv::Mat gradient, edges;
  cv::morphologyEx(grey, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::threshold(gradient, edges, kEdgeAbove, 255, cv::THRESH_BINARY);
  // Tile borders, faces, panel edges and rules are larger than any letter.
  keep_pieces(edges, [](const cv::Rect& r) {
    return r.height <= kTallest && r.width <= kLongestPiece && !(r.height <= 3 && r.width > 4 * kTallest);
  });
  return edges;
}

// Two pieces of one line: much the same height, side by side on the same
// baseline band, no further apart than a space is wide.
bool same_line(const cv::Rect& a, const cv::Rect& b) {
  const int low = std::min(a.height, b.height), high = std::max(a.height, b.height);
  if (high > low * 13 / 10 + 1) return false;
  const int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (overlap * 10 < low * 7) return false;
  const int gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  return gap <= high;
}

}  // namespace

void keep_pieces(cv::Mat& binary, const std::function<bool(const cv::Rect&)>& keep) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(n), 0);
  for (int i = 1; i < n; ++i) kept[static_cast<std::size_t>(i)] = keep(box_of(stats, i));
  for (int y = 0; y < binary.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    std::uint8_t* out = binary.ptr<std::uint8_t>(y);
    for (int x = 0; x < binary.cols; ++x) out[x] = kept[static_cast<std::size_t>(label[x])] ? 255 : 0;
  }
}

std::vector<cv::Rect> find_lines(const cv::Mat& grey) {
  const cv::Mat edges = text_edges(grey);
  // Horizontally only: a vertical closing merges caption lines set close.
  cv::Mat joined;
  cv::morphologyEx(edges, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {kJoin, 1}));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> pieces;
  for (int i = 1; i < n; ++i) {
    const cv::Rect r = box_of(stats, i);
    if (r.height >= kShortest && r.height <= kTallest) pieces.push_back(r);
  }
  // A label's outline has the height of text and holds the name: keep the
  // name, or it reads as the outline cut through. Where the name comes
  // closer to the outline than the closing joins, the two are one piece;
  // reading the line then drops the outline as ink that touches the crop's
  // border.
  std::vector<cv::Rect> kept;
  for (const cv::Rect& r : pieces) {
    const bool outline =
        std::any_of(pieces.begin(), pieces.end(), [&](const cv::Rect& o) { return contains(r, o); });
    if (!outline) kept.push_back(r);
  }
  // Words that the closing left apart become one line.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < kept.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < kept.size() && !merged; ++j) {
        if (same_line(kept[i], kept[j])) {
          kept[i] |= kept[j];
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  std::vector<cv::Rect> lines;
  for (const cv::Rect& r : kept) {
    if (r.width >= kNarrowest * r.height) lines.push_back(r);
  }
  std::sort(lines.begin(), lines.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return lines;
}

}  // namespace plinthora::textrecognition
