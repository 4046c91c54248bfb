#include "textrecognition/lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace plinthora::textrecognition {
namespace {

// Sizes at the page's scale (at most 1440 pixels wide), where a label of
// 12 to 16 points is 12 to 22 pixels high.
constexpr int kEdgeAbove = 24;      // grey levels of difference that make an edge
constexpr int kShortest = 8;        // the edges of a line at least this high
constexpr int kTallest = 44;        // and at most this
constexpr int kLongestPiece = 400;  // a connected piece of edges wider is no letter or word
constexpr int kJoin = 7;            // letters and words closer than this make one piece
constexpr int kWidestWord = 4 * kTallest;
// The edge of a flat shape reaches this many rows to either side of its
// step, as the page's scaling blurs it.
constexpr int kRuleReach = 2;
// Where a straight edge ends, this many pixels either side, a box's side or
// a tile's rounded corner begins.
constexpr int kRuleEnd = 3;
// Narrower than twice its height, a piece holds three letters or fewer: no
// name, and no name with a role glued to it.
constexpr double kNarrowest = 2.0;
// The lower quartile of the lines' heights on a page of a 1x window, with
// the typefaces and sizes of meeting windows; measured from fewer lines
// than this it says little.
constexpr double kTypicalHeight = 13.5;
constexpr std::size_t kFewestLinesToMeasure = 8;
constexpr int kLooksAgain = 2;
// A mark at a line's end is more than 1.3 times as tall as the line's
// middle piece and at most 1.3 times as wide as it is tall (in tenths).
constexpr int kMarkTaller = 13;
constexpr int kMarkWidest = 13;
// A row of a box of edges is sparse, a gap between two rows of text, with
// fewer than a quarter of the edges of its densest row.
constexpr int kSparseRow = 4;
constexpr double kQuarterOctave = 1.189207115;
// A step is taken once the wanted scale passes the middle of it.
constexpr double kQuarterOctaveMid = 0.917;

// A crop is cleaned at kWorkHeight pixels and read at kLineHeight, its
// letters a third of their height clear of the edges. kLineHeight is the
// height the model takes, so Tesseract scales no line again; a model for
// taller lines reads no better and costs the network more columns. Less
// margin loses accents.
constexpr int kWorkHeight = 64;
constexpr int kLineHeight = 36;
constexpr int kMarginOf = 3;
// Ink and paper of a page closer than this many grey levels are left as
// they are: the page holds no letters to darken.
constexpr double kFaintest = 8;

bool contains(const cv::Rect& outer, const cv::Rect& inner) {
  return outer != inner && (outer & inner) == inner;
}

// The 8-connected pieces of a binary image, found from its runs of set
// pixels: the edges of a meeting frame are sparse, and a label per pixel
// of a 2880-pixel page took 18 MB and most of the time spent finding its
// lines. Pieces are numbered in the order of their first pixel, row by row.
struct Pieces {
  struct Run {
    int y, begin, end;  // [begin, end) of row y
    int piece;
  };
  std::vector<Run> runs;
  std::vector<cv::Rect> boxes;
};

Pieces find_pieces(const cv::Mat& binary) {
  Pieces out;
  std::vector<int> parent;
  const auto root = [&parent](int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
      const int up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
      parent[static_cast<std::size_t>(i)] = up;
      i = up;
    }
    return i;
  };
  std::size_t above_begin = 0, above_end = 0;  // the runs of the row above
  for (int y = 0; y < binary.rows; ++y) {
    const std::uint8_t* row = binary.ptr<std::uint8_t>(y);
    const std::size_t row_begin = out.runs.size();
    std::size_t above = above_begin;
    for (int x = 0; x < binary.cols;) {
      // Eight clear pixels at a step while the row is clear.
      while (x + 8 <= binary.cols) {
        std::uint64_t word;
        std::memcpy(&word, row + x, sizeof word);
        if (word != 0) break;
        x += 8;
      }
      while (x < binary.cols && row[x] == 0) ++x;
      if (x == binary.cols) break;
      const int begin = x;
      while (x < binary.cols && row[x] != 0) ++x;
      const int run = static_cast<int>(out.runs.size());
      out.runs.push_back({y, begin, x, run});
      parent.push_back(run);
      // Runs of the row above that touch this one, corners included.
      while (above < above_end && out.runs[above].end < begin) ++above;
      for (std::size_t a = above; a < above_end && out.runs[a].begin <= x; ++a) {
        const int ra = root(static_cast<int>(a)), rb = root(run);
        if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
      }
    }
    above_begin = row_begin;
    above_end = out.runs.size();
  }
  // A piece's root is its first run: roots are numbered as they come.
  std::vector<int> number(out.runs.size(), -1);
  for (std::size_t i = 0; i < out.runs.size(); ++i) {
    Pieces::Run& run = out.runs[i];
    const auto r = static_cast<std::size_t>(root(static_cast<int>(i)));
    if (number[r] < 0) {
      number[r] = static_cast<int>(out.boxes.size());
      out.boxes.emplace_back(run.begin, run.y, run.end - run.begin, 1);
    }
    run.piece = number[r];
    cv::Rect& box = out.boxes[static_cast<std::size_t>(run.piece)];
    const int right = std::max(box.x + box.width, run.end);
    box.x = std::min(box.x, run.begin);
    box.width = right - box.x;
    box.height = run.y + 1 - box.y;
  }
  return out;
}

// keep_pieces, telling `keep` also whether a piece touches a pixel set in
// `touching` (of the image's size, or empty for none).
void keep_touching_pieces(cv::Mat& binary, const std::function<bool(const cv::Rect&, bool)>& keep,
                          const cv::Mat& touching) {
  const Pieces pieces = find_pieces(binary);
  std::vector<std::uint8_t> touches(pieces.boxes.size(), 0);
  if (!touching.empty()) {
    for (const Pieces::Run& run : pieces.runs) {
      const std::uint8_t* mark = touching.ptr<std::uint8_t>(run.y);
      if (std::any_of(mark + run.begin, mark + run.end, [](std::uint8_t m) { return m != 0; })) {
        touches[static_cast<std::size_t>(run.piece)] = 1;
      }
    }
  }
  std::vector<std::uint8_t> kept(pieces.boxes.size(), 0);
  for (std::size_t i = 0; i < pieces.boxes.size(); ++i) kept[i] = keep(pieces.boxes[i], touches[i] != 0);
  for (const Pieces::Run& run : pieces.runs) {
    if (kept[static_cast<std::size_t>(run.piece)] == 0) {
      std::memset(binary.ptr<std::uint8_t>(run.y) + run.begin, 0,
                  static_cast<std::size_t>(run.end - run.begin));
    }
  }
}

// Opening a binary image by a line `length` pixels long, across or
// upright, keeps only runs of set pixels at least that long and, as the
// image's sides count as set, those that touch a side and reach at least
// the line's far half. This is what cv::morphologyEx gives with a
// rectangle one pixel thick, found from the runs themselves: its erosion
// and dilation with a line as long as the tallest text took a fifth of the
// time spent finding a page's lines.
bool run_stays(int start, int end, int size, int length) {
  return end - start >= length || ((start == 0 || end == size) && end - start >= length - length / 2);
}

void keep_runs_across(cv::Mat& binary, int length) {
  for (int y = 0; y < binary.rows; ++y) {
    std::uint8_t* row = binary.ptr<std::uint8_t>(y);
    for (int x = 0; x < binary.cols;) {
      const void* set = std::memchr(row + x, 255, static_cast<std::size_t>(binary.cols - x));
      if (set == nullptr) break;
      const int start = static_cast<int>(static_cast<const std::uint8_t*>(set) - row);
      x = start;
      while (x < binary.cols && row[x] != 0) ++x;
      if (!run_stays(start, x, binary.cols, length)) {
        std::memset(row + start, 0, static_cast<std::size_t>(x - start));
      }
    }
  }
}

// What the upright opening takes away: the runs it keeps are cleared and
// the rest stay, in place, where the opening itself would have needed a
// copy of the page beside the one it is taken from. Upright runs are
// followed down all columns at once, row by row.
void drop_runs_upright(cv::Mat& binary, int length) {
  std::vector<int> starts(static_cast<std::size_t>(binary.cols), -1);
  const auto close = [&](int x, int end) {
    int& start = starts[static_cast<std::size_t>(x)];
    if (run_stays(start, end, binary.rows, length)) {
      for (int y = start; y < end; ++y) binary.ptr<std::uint8_t>(y)[x] = 0;
    }
    start = -1;
  };
  for (int y = 0; y < binary.rows; ++y) {
    const std::uint8_t* row = binary.ptr<std::uint8_t>(y);
    for (int x = 0; x < binary.cols; ++x) {
      if (row[x] != 0) {
        if (starts[static_cast<std::size_t>(x)] < 0) starts[static_cast<std::size_t>(x)] = y;
      } else if (starts[static_cast<std::size_t>(x)] >= 0) {
        close(x, y);
      }
    }
  }
  for (int x = 0; x < binary.cols; ++x) {
    if (starts[static_cast<std::size_t>(x)] >= 0) close(x, binary.rows);
  }
}

// The straight horizontal edges of a page, with the rows around them: a
// step between two rows longer than any letter is the top or bottom of a
// box, a tile or a rule, and no part of a word, whose middle band, as long
// in the edges, has no such step.
cv::Mat straight_rules(const cv::Mat& grey) {
  cv::Mat rules = cv::Mat::zeros(grey.size(), CV_8U);
  if (grey.rows < 3) return rules;
  // Steps from one row to the next, and where there is none close by,
  // over two rows, as the edges see them: a thin line, or a step the
  // page's scaling spread over two rows, is as much an edge as a sharp
  // step. The two-row step of a sharp one would end at a letter's accent
  // set close under it, and make an end of a box's top there.
  const auto long_steps = [&](int span) {
    cv::Mat steps;
    cv::absdiff(grey.rowRange(span, grey.rows), grey.rowRange(0, grey.rows - span), steps);
    cv::threshold(steps, steps, kEdgeAbove, 255, cv::THRESH_BINARY);
    keep_runs_across(steps, kTallest + 1);
    return steps;
  };
  long_steps(1).copyTo(rules.rowRange(0, grey.rows - 1));
  // Row r of `spread` is the step from row r to row r + 2, drawn on row
  // r + 1. Each of its pixels is looked up in the sharp steps two rows
  // either side: a dilated copy of them would be one more page held at
  // the busiest moment of finding the lines.
  cv::Mat spread = long_steps(2);
  for (int r = 0; r < spread.rows; ++r) {
    std::uint8_t* row = spread.ptr<std::uint8_t>(r);
    const int top = std::max(0, r - 1), bottom = std::min(grey.rows - 1, r + 3);
    for (int x = 0; x < spread.cols; ++x) {
      const void* set = std::memchr(row + x, 255, static_cast<std::size_t>(spread.cols - x));
      if (set == nullptr) break;
      x = static_cast<int>(static_cast<const std::uint8_t*>(set) - row);
      for (int y = top; y <= bottom; ++y) {
        if (rules.ptr<std::uint8_t>(y)[x] != 0) {
          row[x] = 0;
          break;
        }
      }
    }
  }
  cv::Mat below_top = rules.rowRange(1, grey.rows - 1);
  cv::bitwise_or(below_top, spread, below_top);
  spread.release();
  cv::dilate(rules, rules,
             cv::getStructuringElement(cv::MORPH_RECT, {1, 2 * kRuleReach + 2}, {0, kRuleReach}));
  return rules;
}

cv::Mat text_edges(const cv::Mat& grey) {
  cv::Mat gradient, edges;
  cv::morphologyEx(grey, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::threshold(gradient, edges, kEdgeAbove, 255, cv::THRESH_BINARY);
  gradient.release();
  // A label's box has a top and a bottom that its name's accents and the
  // icon before it can touch, or that join its sides to the tile's outline:
  // the name then went with the box as one shape, or with the tile's as
  // one too large for text. Without the straight edges, what was joined to
  // one at its end is a line's words only when it is as wide as a line:
  // the sides of a box and the rounded corners of a tile are no wider than
  // tall. A letter whose accent touched one is no end of it.
  cv::Mat rules = straight_rules(grey);
  edges -= rules;
  cv::Mat rule_ends;
  cv::erode(rules, rule_ends, cv::getStructuringElement(cv::MORPH_RECT, {2 * kRuleEnd + 1, 1}));
  cv::subtract(rules, rule_ends, rule_ends);
  rules.release();
  cv::dilate(rule_ends, rule_ends, cv::Mat());
  const auto kept_free = [](const cv::Rect& r, bool freed) {
    return !freed || r.width >= kNarrowest * r.height;
  };
  // Tile borders, faces, panel edges and rules are larger than any letter.
  const auto no_larger = [](const cv::Rect& r) {
    return r.height <= kTallest && r.width <= kLongestPiece && !(r.height <= 3 && r.width > kWidestWord);
  };
  cv::Mat large = edges.clone();
  keep_touching_pieces(
      edges, [&](const cv::Rect& r, bool freed) { return no_larger(r) && kept_free(r, freed); }, rule_ends);
  // A word set closer to a tile's side than an edge is wide is one piece
  // with that side and would go with it: a label that starts at the edge
  // of its tile lost its first name. The large pieces are looked at again
  // without their upright runs taller than any letter, and what is left of
  // the size of a word is kept. Faces stay too large.
  large -= edges;
  drop_runs_upright(large, kTallest + 1);
  keep_touching_pieces(
      large,
      [&](const cv::Rect& r, bool freed) {
        return no_larger(r) && r.height >= kShortest && r.width <= kWidestWord && kept_free(r, freed);
      },
      rule_ends);
  edges |= large;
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

// Ink of one polarity: the pixels on the ink side of `cut`, less every
// piece that touches the crop's border (the edge of a label box, a
// neighbour's letters). Gives the number of letter-sized pieces it keeps.
int clean_ink(const cv::Mat& grey, double cut, bool dark_ink, cv::Mat& ink) {
  cv::threshold(grey, ink, cut, 255, dark_ink ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY);
  int letters = 0;
  keep_pieces(ink, [&](const cv::Rect& r) {
    const bool border = r.x == 0 || r.y == 0 || r.x + r.width == grey.cols || r.y + r.height == grey.rows;
    if (!border && r.height >= grey.rows / 4 && r.height <= grey.rows * 9 / 10 && r.width <= 2 * grey.rows) {
      ++letters;
    }
    return !border;
  });
  return letters;
}

// The boxes of a binary image's pieces. Of the edges' own pieces, before
// anything joins them: letters, words, and the avatars and icons set beside
// them.
std::vector<cv::Rect> edge_pieces(const cv::Mat& edges) { return find_pieces(edges).boxes; }

// A box of edges as the rows of text it holds: a name and the role or
// status line set close beneath it touch where a descender meets a capital,
// and come as one box twice as tall as either. Two rows show as two bands
// of dense edges with a sparse one between them, in the box's middle half;
// one line's middle half is its dense x-height band.
std::vector<cv::Rect> rows_of(const cv::Mat& edges, const cv::Rect& box) {
  const cv::Mat area = edges(box);
  std::vector<int> profile(static_cast<std::size_t>(area.rows));
  for (int y = 0; y < area.rows; ++y) profile[static_cast<std::size_t>(y)] = cv::countNonZero(area.row(y));
  const int densest = *std::max_element(profile.begin(), profile.end());
  const auto valley = std::min_element(profile.begin() + area.rows / 4, profile.begin() + area.rows * 3 / 4);
  if (densest == 0 || *valley * kSparseRow > densest) return {box};
  // The second line is often smaller and lighter: a status, a role.
  const auto dense = [&](int v) { return v * 10 >= densest * 3; };
  if (std::none_of(profile.begin(), valley, dense) || std::none_of(valley + 1, profile.end(), dense)) {
    return {box};
  }
  const int cut = static_cast<int>(valley - profile.begin());
  std::vector<cv::Rect> rows;
  for (const cv::Rect band :
       {cv::Rect(0, 0, area.cols, cut), cv::Rect(0, cut + 1, area.cols, area.rows - cut - 1)}) {
    const cv::Rect ink = cv::boundingRect(area(band));
    if (!ink.empty()) rows.push_back(ink + band.tl() + box.tl());
  }
  return rows;
}

// A line less the marks at either end that stand taller than its words and
// no wider than they are tall: an initials avatar or a round icon set close
// to a name joins it, and the crop, cut to the mark's height, shrinks the
// name to a few rows of the page the model reads.
std::vector<cv::Rect> without_end_marks(const cv::Rect& line, const cv::Mat& edges) {
  // The edges' pieces within the line, labelled on a crop a pixel larger
  // than it all round: a piece that reaches that ring reaches out of the
  // line, and is none of its own.
  const cv::Rect around = cv::Rect(line.x - 1, line.y - 1, line.width + 2, line.height + 2) &
                          cv::Rect(0, 0, edges.cols, edges.rows);
  std::vector<cv::Rect> within;
  for (cv::Rect m : edge_pieces(edges(around))) {
    m += around.tl();
    if ((m & line) == m) within.push_back(m);
  }
  // The initial inside an avatar, the hole of a bold letter: they go with
  // what holds them.
  std::vector<cv::Rect> inside;
  for (const cv::Rect& m : within) {
    if (std::none_of(within.begin(), within.end(), [&](const cv::Rect& o) { return contains(o, m); }))
      inside.push_back(m);
  }
  if (inside.size() < 2) return {line};
  std::sort(inside.begin(), inside.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  // Measured against the middle height of the pieces between the ends,
  // without the one in question: a line of an avatar and one word has no
  // other middle.
  const auto is_mark = [&](std::size_t at, std::size_t from, std::size_t to) {
    std::vector<int> heights;
    for (std::size_t i = from; i < to; ++i) {
      if (i != at) heights.push_back(inside[i].height);
    }
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                     heights.end());
    const int words = heights[heights.size() / 2];
    const cv::Rect& m = inside[at];
    if (m.width * 10 > m.height * kMarkWidest) return false;
    // An avatar holds its initial: beside a name with a second line under
    // it, it is no taller than the two.
    const bool holds =
        std::any_of(within.begin(), within.end(), [&](const cv::Rect& o) { return contains(m, o); });
    return m.height * 10 > words * kMarkTaller || (holds && m.height >= words);
  };
  std::size_t first = 0, last = inside.size();
  while (last - first > 1 && is_mark(first, first, last)) ++first;
  while (last - first > 1 && is_mark(last - 1, first, last)) --last;
  if (first == 0 && last == inside.size()) return {line};
  // An avatar as tall as a name and the role or status line beneath it
  // joins the two: without it, they are two lines.
  cv::Rect rest = inside[first];
  for (std::size_t i = first + 1; i < last; ++i) rest |= inside[i];
  return rows_of(edges, rest);
}

}  // namespace

void keep_pieces(cv::Mat& binary, const std::function<bool(const cv::Rect&)>& keep) {
  keep_touching_pieces(
      binary, [&](const cv::Rect& r, bool) { return keep(r); }, cv::Mat());
}

std::vector<cv::Rect> find_lines(const cv::Mat& grey) {
  const cv::Mat edges = text_edges(grey);
  // Horizontally only: a vertical closing merges caption lines set close.
  cv::Mat joined;
  cv::morphologyEx(edges, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {kJoin, 1}));
  // Only the boxes are wanted; the joined page goes before the lines'
  // own pieces are looked at.
  std::vector<cv::Rect> pieces = edge_pieces(joined);
  joined.release();
  std::erase_if(pieces, [](const cv::Rect& r) { return r.height < kShortest || r.height > kTallest; });
  // A label's outline has the height of text and holds the name: keep the
  // name, or it reads as the outline cut through. Where the name comes
  // closer to the outline than the closing joins, the two are one piece;
  // reading the line then drops the outline as ink that touches the crop's
  // border.
  // What an outline holds is as wide as a line: an avatar's initial, held
  // by the avatar that the closing joined to a name, makes no outline of
  // the two.
  std::vector<cv::Rect> kept;
  for (const cv::Rect& r : pieces) {
    const bool outline = std::any_of(pieces.begin(), pieces.end(), [&](const cv::Rect& o) {
      return contains(r, o) && o.width >= kNarrowest * o.height;
    });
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
  for (const cv::Rect& found : kept) {
    for (const cv::Rect& r : without_end_marks(found, edges)) {
      if (r.width >= kNarrowest * r.height) lines.push_back(r);
    }
  }
  std::sort(lines.begin(), lines.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return lines;
}

namespace {

// What each pixel of a row or column `to` long takes of one `from` long,
// scaled by `scale` (below 1), by the area it covers: its first pixel and
// `taps` weights from there, the missing ones 0. The weights are those
// cv::resize's area averaging uses, in its order.
struct AreaTaps {
  int taps = 0;
  std::vector<int> first;
  std::vector<float> weights;
};

AreaTaps area_taps(int from, int to, double scale) {
  struct Tap {
    int out, in;
    float weight;
  };
  const double cell = 1 / scale;
  std::vector<Tap> list;
  for (int out = 0; out < to; ++out) {
    const double start = out * cell, end = start + cell;
    const double width = std::min(cell, from - start);
    int whole_end = static_cast<int>(std::floor(end));
    whole_end = std::min(whole_end, from - 1);
    const int whole_start = std::min(static_cast<int>(std::ceil(start)), whole_end);
    if (whole_start - start > 1e-3) {
      list.push_back({out, whole_start - 1, static_cast<float>((whole_start - start) / width)});
    }
    for (int in = whole_start; in < whole_end; ++in) list.push_back({out, in, static_cast<float>(1 / width)});
    if (end - whole_end > 1e-3) {
      list.push_back(
          {out, whole_end, static_cast<float>(std::min(std::min(end - whole_end, 1.0), width) / width)});
    }
  }
  AreaTaps t;
  std::vector<int> count(static_cast<std::size_t>(to), 0);
  for (const Tap& tap : list) t.taps = std::max(t.taps, ++count[static_cast<std::size_t>(tap.out)]);
  t.first.assign(static_cast<std::size_t>(to), -1);
  t.weights.assign(static_cast<std::size_t>(to) * static_cast<std::size_t>(t.taps), 0.f);
  std::fill(count.begin(), count.end(), 0);
  for (const Tap& tap : list) {
    const auto out = static_cast<std::size_t>(tap.out);
    if (t.first[out] < 0) t.first[out] = tap.in;
    t.weights[out * static_cast<std::size_t>(t.taps) + static_cast<std::size_t>(count[out]++)] = tap.weight;
  }
  // A last pixel whose taps would run past the end starts earlier, its
  // weights moved along behind zeros.
  for (int out = 0; out < to; ++out) {
    const auto o = static_cast<std::size_t>(out);
    const int over = t.first[o] + t.taps - from;
    if (over <= 0) continue;
    float* w = &t.weights[o * static_cast<std::size_t>(t.taps)];
    std::copy_backward(w, w + t.taps - over, w + t.taps);
    std::fill(w, w + over, 0.f);
    t.first[o] -= over;
  }
  return t;
}

// Area averaging by a factor that is no whole fraction, pixel for pixel as
// cv::resize's, whose own way with such factors took as long as finding
// the page's lines: each source row is summed across once, with a fixed
// number of weights per pixel, and added into the page's rows it covers.
cv::Mat area_scaled(const cv::Mat& full, double scale) {
  const int width = cvRound(full.cols * scale), height = cvRound(full.rows * scale);
  const AreaTaps across = area_taps(full.cols, width, scale), down = area_taps(full.rows, height, scale);
  const auto n = static_cast<std::size_t>(width);
  const auto taps = static_cast<std::size_t>(across.taps);
  cv::Mat page(height, width, CV_8U);
  std::vector<float> row(n), sum(n);
  int summed = -1;
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.f);
    for (std::size_t k = 0; k < static_cast<std::size_t>(down.taps); ++k) {
      const float weight =
          down.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(down.taps) + k];
      if (weight == 0.f) continue;
      const int source = down.first[static_cast<std::size_t>(y)] + static_cast<int>(k);
      if (source != summed) {
        const std::uint8_t* in = full.ptr<std::uint8_t>(source);
        for (std::size_t x = 0; x < n; ++x) {
          const std::uint8_t* from = in + across.first[x];
          const float* w = &across.weights[x * taps];
          float r = 0.f;
          for (std::size_t t = 0; t < taps; ++t) r += static_cast<float>(from[t]) * w[t];
          row[x] = r;
        }
        summed = source;
      }
      for (std::size_t x = 0; x < n; ++x) sum[x] += row[x] * weight;
    }
    std::uint8_t* out = page.ptr<std::uint8_t>(y);
    for (std::size_t x = 0; x < n; ++x) out[x] = cv::saturate_cast<std::uint8_t>(sum[x]);
  }
  return page;
}

// The page at `scale` of the frame, area-averaged when smaller.
cv::Mat page_at(const cv::Mat& full, double scale) {
  if (scale >= 1) return full;
  const double cell = 1 / scale;
  if (std::abs(cell - std::round(cell)) < 1e-9) {
    cv::Mat page;
    cv::resize(full, page, {}, scale, scale, cv::INTER_AREA);
    return page;
  }
  return area_scaled(full, scale);
}

// How much larger than on `lines`' page the text must be drawn to stand at
// the size the line finder is made for; 1 when too few lines say. The
// lower quartile of the lines' heights follows the labels and buttons,
// which stay much the same size whatever the layout, and not the few large
// titles.
double wanted_scale(const std::vector<cv::Rect>& lines) {
  if (lines.size() < kFewestLinesToMeasure) return 1;
  std::vector<int> heights;
  for (const cv::Rect& r : lines) heights.push_back(r.height);
  std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 4),
                   heights.end());
  return kTypicalHeight / heights[heights.size() / 4];
}

// The wanted scale in steps of a quarter octave, from 1 to 2: the same
// text gives the same page, and so the same crops, from frame to frame.
double larger_step(double wanted) {
  double step = 1;
  while (step < 2 && wanted >= step * kQuarterOctave * kQuarterOctaveMid) step *= kQuarterOctave;
  return std::min(step, 2.0);
}

// The boxes of a page at `scale` as areas of the frame, with a margin.
std::vector<cv::Rect> areas_of(const std::vector<cv::Rect>& boxes, double scale, const cv::Mat& full) {
  const double to_full = 1 / scale;
  std::vector<cv::Rect> areas;
  for (const cv::Rect& box : boxes) {
    const int pad = std::max(2, box.height / 4);
    const cv::Rect area =
        cv::Rect(cvRound((box.x - pad) * to_full), cvRound((box.y - pad) * to_full),
                 cvRound((box.width + 2 * pad) * to_full), cvRound((box.height + 2 * pad) * to_full)) &
        cv::Rect(0, 0, full.cols, full.rows);
    areas.push_back(area);
  }
  return areas;
}

}  // namespace

std::vector<cv::Rect> line_areas(const cv::Mat& full, double* page_scale) {
  // Lines are found on a page where text stands at the size the line
  // finder is made for, and read from the frame's own pixels: the letters
  // of a frame larger than its window keep the detail that tells one
  // accent from another. The first look is at a page at most kWidestPage
  // wide; where its text is smaller than it should be (a wide window on a
  // screen of ordinary density, which the capture scaled up less than a
  // high-density one) the lines are looked for again on a larger page.
  const double first = std::min(1.0, static_cast<double>(kWidestPage) / full.cols);
  // The page that served the last frame is looked at first, and kept while
  // its text stays within a step of the size wanted: taking further steps
  // from there would move the page, and with it every crop, from one frame
  // of an unchanged window to the next. Text that changed size by more (the
  // page zoomed) starts the looks over.
  if (page_scale != nullptr && *page_scale > first && *page_scale <= 1) {
    const std::vector<cv::Rect> boxes = find_lines(page_at(full, *page_scale));
    const double wanted = wanted_scale(boxes);
    const bool grown = wanted * kQuarterOctave < kQuarterOctaveMid;
    const bool shrunk = wanted >= kQuarterOctave / kQuarterOctaveMid && *page_scale < 1;
    if (!grown && !shrunk) return areas_of(boxes, *page_scale, full);
  }
  double scale = first;
  std::vector<cv::Rect> boxes = find_lines(page_at(full, scale));
  // Text too small on the first page is partly lost there, and what is
  // left of it looks larger than the text is: the size is measured again on
  // the larger page.
  for (int look = 0; look < kLooksAgain; ++look) {
    const double larger = std::min(larger_step(wanted_scale(boxes)), 1 / scale);
    if (larger < 1.001) break;
    scale *= larger;
    boxes = find_lines(page_at(full, scale));
  }
  if (page_scale != nullptr) *page_scale = scale;
  return areas_of(boxes, scale, full);
}

// The crop as Tesseract reads it best: its grey pixels with dark letters,
// cut to the letters that stay once the pieces touching the border are
// gone, and scaled to kLineHeight. Otsu's cut, in the polarity that leaves
// more letter-sized pieces, only finds the letters: the grey pixels read
// better than the binarised ones, whose thin strokes and accents break
// apart. Empty when no letters stay.
cv::Mat prepare_line(const cv::Mat& crop) {
  cv::Mat work;
  const double up = static_cast<double>(kWorkHeight) / crop.rows;
  cv::resize(crop, work, {}, up, up, up > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
  cv::Mat scratch;
  const double cut = cv::threshold(work, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  cv::Mat dark, light;
  const int dark_letters = clean_ink(work, cut, true, dark);
  const int light_letters = clean_ink(work, cut, false, light);
  const bool dark_ink = dark_letters >= light_letters;
  const cv::Rect letters = cv::boundingRect(dark_ink ? dark : light);
  if (letters.empty()) return {};
  const int margin = std::max(2, letters.height / kMarginOf);
  const cv::Rect area = cv::Rect(letters.x - margin, letters.y - margin, letters.width + 2 * margin,
                                 letters.height + 2 * margin) &
                        cv::Rect(0, 0, work.cols, work.rows);
  cv::Mat page = dark_ink ? work(area).clone() : 255 - work(area);
  // Thin strokes and accents of small or faint letters come out of the
  // scaling as mid greys, which the network reads less surely than dark
  // ones: grey from halfway between the ink and Otsu's cut goes to black,
  // and the paper to white.
  cv::normalize(page, page, 0, 255, cv::NORM_MINMAX);
  cv::Mat paper;
  const double page_cut = cv::threshold(page, paper, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const double black = (cv::mean(page, 255 - paper)[0] + page_cut) / 2, white = cv::mean(page, paper)[0];
  if (white - black > kFaintest) {
    page.convertTo(page, CV_8U, 255.0 / (white - black), -black * 255.0 / (white - black));
  }
  const double down = static_cast<double>(kLineHeight) / area.height;
  cv::resize(page, page, {}, down, down, cv::INTER_AREA);
  return page;
}

}  // namespace plinthora::textrecognition
