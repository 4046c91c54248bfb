#include "textrecognition/dashes.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <utility>

namespace plinthora::textrecognition {
namespace {

constexpr std::string_view kHyphen = "-";
constexpr std::string_view kEnDash = "\u2013";
constexpr std::string_view kEmDash = "\u2014";

bool is_dash(std::string_view reading) {
  return reading == kHyphen || reading == kEnDash || reading == kEmDash;
}

// The reading of the other dash among `letter`'s, when it is read as an en
// or em dash: where the network had no doubt there is nothing to settle.
std::pair<std::string, float>* other_dash(LetterChoices& letter) {
  if (letter.choices.empty()) return nullptr;
  const std::string_view best = letter.choices.front().first;
  if (best != kEnDash && best != kEmDash) return nullptr;
  const std::string_view other = best == kEnDash ? kEmDash : kEnDash;
  const auto found = std::find_if(letter.choices.begin() + 1, letter.choices.end(),
                                  [&](const auto& choice) { return choice.first == other; });
  return found == letter.choices.end() ? nullptr : &*found;
}

}  // namespace

void dashes_by_width(const cv::Mat& page, std::vector<std::vector<LetterChoices>>& words) {
  std::vector<LetterChoices*> dashes;
  bool doubtful = false;
  for (auto& word : words) {
    for (LetterChoices& letter : word) {
      if (letter.choices.empty() || !is_dash(letter.choices.front().first)) continue;
      dashes.push_back(&letter);
      doubtful = doubtful || other_dash(letter) != nullptr;
    }
  }
  if (!doubtful || page.empty() || page.type() != CV_8UC1) return;

  cv::Mat ink, labels, stats, centroids;
  cv::threshold(page, ink, 127, 255, cv::THRESH_BINARY_INV);
  const int found = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> pieces;
  for (int i = 1; i < found; ++i) {
    const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    // A rule along the page's edge, left of a label's box, is no letter.
    if (2 * box.width < page.cols) pieces.push_back(box);
  }

  // The baseline is where most letters end; the x-height the middle height
  // of those standing on it that are clearly shorter than its capitals and
  // ascenders.
  std::vector<cv::Rect> tall;
  std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(tall),
               [&](const cv::Rect& piece) { return 5 * piece.height >= page.rows; });
  if (tall.empty()) return;
  std::map<int, int> bottoms;
  for (const cv::Rect& piece : tall) ++bottoms[piece.y + piece.height];
  const int baseline = std::max_element(bottoms.begin(), bottoms.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                       })->first;
  std::vector<int> standing;
  for (const cv::Rect& piece : tall) {
    if (std::abs(piece.y + piece.height - baseline) <= 1) standing.push_back(piece.height);
  }
  std::sort(standing.begin(), standing.end());
  const double tallest = standing[standing.size() * 9 / 10];
  std::vector<int> short_letters;
  for (const int height : standing) {
    if (height < 0.85 * tallest) short_letters.push_back(height);
  }
  if (short_letters.empty()) return;
  const int x_height = short_letters[short_letters.size() / 2];

  std::vector<cv::Rect> bars;
  for (const cv::Rect& piece : pieces) {
    const bool flat = 2 * piece.width >= 5 * piece.height && 2 * piece.height <= x_height;
    const bool between = piece.y >= baseline - x_height - 1 && piece.y + piece.height < baseline;
    if (flat && between) bars.push_back(piece);
  }
  if (bars.size() != dashes.size()) return;
  std::sort(bars.begin(), bars.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });

  for (std::size_t i = 0; i < dashes.size(); ++i) {
    auto* other = other_dash(*dashes[i]);
    if (other == nullptr) continue;
    const bool em = bars[i].width > kEmDashWidth * x_height;
    if (em != (other->first == kEmDash)) continue;
    // The dash the width gives takes the place, and the confidence, of the
    // one read.
    std::swap(dashes[i]->choices.front().first, other->first);
  }
}

}  // namespace plinthora::textrecognition
