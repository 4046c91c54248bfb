/*
 * Tests dashes_by_width by drawing a made-up line of letter boxes and bars, pairing it with word
 * readings in which the dash alone is in doubt between en and em, and checking which dash is read
 * best afterwards. page_of lays the pieces out left to right, line_of joins groups of pieces into
 * one line, and sure_letters gives the words around the dash their sure readings.
 */
#include "textrecognition/dashes.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace plinthora::textrecognition {
namespace {

// A line's page drawn with boxes for letters, 36 rows as prepare_line
// makes it: letters stand on row 27, x-height 12, ascenders 18.
struct Piece {
  int width, top, height;
};
constexpr Piece kLetter{8, 15, 12};
constexpr Piece kTall{8, 9, 18};
// The hyphen and both dash bars sit on rows 20 and 21, inside the x-height band of rows 15 to 26,
// so only width tells them apart: 5, 10 and 20 pixels, which is 0.42, 0.83 and 1.67 x-heights.
constexpr Piece kHyphen{5, 20, 2};
constexpr Piece kEnBar{10, 20, 2};  // 0.83 x-heights
constexpr Piece kEmBar{20, 20, 2};  // 1.67 x-heights
constexpr Piece kMacron{8, 5, 2};   // over a letter, above the x-height

// Each piece takes its width plus a 3-pixel gap, after a 4-pixel margin on the left, with 4 more
// on the right; kName, kEnBar and kRole give 4 + 77 + 13 + 44 = 138, so the page is 142 columns
// wide.
cv::Mat page_of(const std::vector<Piece>& pieces) {
  int width = 4;
  for (const Piece& piece : pieces) width += piece.width + 3;
  cv::Mat page(36, width + 4, CV_8UC1, cv::Scalar(255));
  int x = 4;
  for (const Piece& piece : pieces) {
    cv::rectangle(page, cv::Rect(x, piece.top, piece.width, piece.height), cv::Scalar(0), cv::FILLED);
    x += piece.width + 3;
  }
  return page;
}

const std::vector<Piece> kName = {kTall, kLetter, kLetter, kLetter, kTall, kLetter, kLetter};
const std::vector<Piece> kRole = {kTall, kLetter, kLetter, kTall};

std::vector<Piece> line_of(std::vector<std::vector<Piece>> parts) {
  std::vector<Piece> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<LetterChoices> sure_letters(const std::string& word) {
  std::vector<LetterChoices> letters;
  // Each byte becomes one letter, so only ASCII words belong here, each read at 95.
  for (const char c : word) letters.push_back({{{std::string(1, c), 95.0f}}});
  return letters;
}

TEST(DashesByWidth, ADoubtfulDashTakesTheDashItsWidthGives) {
  const std::string en = "\u2013", em = "\u2014";
  struct Case {
    const char* name;
    std::vector<Piece> page;
    std::vector<std::vector<LetterChoices>> words;
    std::string dash;  // what the line's en or em dash reads afterwards
  };
  // When the second reading is not the other dash, as with Ő, nothing is weighed and the em stays
  // even on an en-width bar.
  const std::vector<Case> cases = {
      {"an en dash read as an em dash",
       line_of({kName, {kEnBar}, kRole}),
       {sure_letters("Anna"), {{{{em, 80.0f}, {en, 76.0f}}}}, sure_letters("Host")},
       en},
      {"an em dash read as an en dash",
       line_of({kName, {kEmBar}, kRole}),
       {sure_letters("Anna"), {{{{en, 85.0f}, {em, 60.0f}}}}, sure_letters("Guest")},
       em},
      {"a dash read the way its width gives stays",
       line_of({kName, {kEmBar}, kRole}),
       {sure_letters("Anna"), {{{{em, 90.0f}, {en, 70.0f}}}}, sure_letters("Guest")},
       em},
      {"no doubt in the network: nothing to settle",
       line_of({kName, {kEnBar}, kRole}),
       {sure_letters("Anna"), {{{{em, 94.0f}, {"Ő", 53.0f}}}}, sure_letters("Host")},
       em},
      // The hyphen's bar comes first: the dash is the second.
      {"a hyphen before the dash",
       line_of({{kTall, kLetter}, {kHyphen}, kName, {kEmBar}, kRole}),
       {sure_letters("Jo-Ann"), {{{{en, 85.0f}, {em, 60.0f}}}}, sure_letters("Guest")},
       em},
      {"a macron above the x-height is no dash",
       line_of({{kMacron}, kName, {kEnBar}, kRole}),
       {sure_letters("Anna"), {{{{em, 80.0f}, {en, 76.0f}}}}, sure_letters("Host")},
       en},
      // Two bars for one dash: which is it?
      {"bars and dashes that do not pair off",
       line_of({{kEnBar}, kName, {kEnBar}, kRole}),
       {sure_letters("Anna"), {{{{em, 80.0f}, {en, 76.0f}}}}, sure_letters("Host")},
       em},
  };
  for (const Case& c : cases) {
    // The cases are const and dashes_by_width changes the readings in place, so it works on a
    // copy.
    auto words = c.words;
    dashes_by_width(page_of(c.page), words);
    std::string dash;
    // Keeps the last en or em dash read best; if no letter reads as either, dash stays empty and
    // the check fails.
    for (const auto& word : words) {
      for (const auto& letter : word) {
        if (letter.choices.front().first == en || letter.choices.front().first == em) {
          dash = letter.choices.front().first;
        }
      }
    }
    EXPECT_EQ(dash, c.dash) << c.name;
  }
}

}  // namespace
}  // namespace plinthora::textrecognition
