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
constexpr int kWidestWord = 4 * kTallest;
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

// The pieces of a binary image with their boxes. Grana's block-based
// labelling gives the labels and boxes of OpenCV's default and, with the
// boxes, takes a third of its time on a meeting frame: three labellings a
// frame were most of the time spent finding its lines.
int label_pieces(const cv::Mat& binary, cv::Mat& labels, cv::Mat& stats) {
  cv::Mat centroids;
  return cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S, cv::CCL_GRANA);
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
  const auto no_larger = [](const cv::Rect& r) {
    return r.height <= kTallest && r.width <= kLongestPiece && !(r.height <= 3 && r.width > kWidestWord);
  };
  cv::Mat large = edges.clone();
  keep_pieces(edges, no_larger);
  // A word set closer to a tile's side than an edge is wide is one piece
  // with that side and would go with it: a label that starts at the edge
  // of its tile lost its first name. The large pieces are looked at again
  // without their upright runs taller than any letter, and what is left of
  // the size of a word is kept. Faces and the tops and bottoms of tiles
  // stay too large.
  large -= edges;
  cv::Mat sides;
  cv::morphologyEx(large, sides, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_RECT, {1, kTallest + 1}));
  large -= sides;
  keep_pieces(large, [&](const cv::Rect& r) {
    return no_larger(r) && r.height >= kShortest && r.width <= kWidestWord;
  });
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

// The boxes of the edges' own pieces, before anything joins them: letters,
// words, and the avatars and icons set beside them.
std::vector<cv::Rect> edge_pieces(const cv::Mat& edges) {
  cv::Mat labels, stats;
  const int n = label_pieces(edges, labels, stats);
  std::vector<cv::Rect> out;
  for (int i = 1; i < n; ++i) out.push_back(box_of(stats, i));
  return out;
}

// A line less the marks at either end that stand taller than its words and
// no wider than they are tall: an initials avatar or a round icon set close
// to a name joins it, and the crop, cut to the mark's height, shrinks the
// name to a few rows of the page the model reads.
cv::Rect without_end_marks(const cv::Rect& line, const std::vector<cv::Rect>& marks) {
  std::vector<cv::Rect> within;
  for (const cv::Rect& m : marks) {
    if ((m & line) == m) within.push_back(m);
  }
  // The initial inside an avatar, the hole of a bold letter: they go with
  // what holds them.
  std::vector<cv::Rect> inside;
  for (const cv::Rect& m : within) {
    if (std::none_of(within.begin(), within.end(), [&](const cv::Rect& o) { return contains(o, m); }))
      inside.push_back(m);
  }
  if (inside.size() < 2) return line;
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
    return m.height * 10 > words * kMarkTaller && m.width * 10 <= m.height * kMarkWidest;
  };
  std::size_t first = 0, last = inside.size();
  while (last - first > 1 && is_mark(first, first, last)) ++first;
  while (last - first > 1 && is_mark(last - 1, first, last)) --last;
  if (first == 0 && last == inside.size()) return line;
  cv::Rect rest = inside[first];
  for (std::size_t i = first + 1; i < last; ++i) rest |= inside[i];
  return rest;
}

}  // namespace

void keep_pieces(cv::Mat& binary, const std::function<bool(const cv::Rect&)>& keep) {
  cv::Mat labels, stats;
  const int n = label_pieces(binary, labels, stats);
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
  cv::Mat labels, stats;
  const int n = label_pieces(joined, labels, stats);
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
  const std::vector<cv::Rect> marks = edge_pieces(edges);
  for (const cv::Rect& found : kept) {
    const cv::Rect r = without_end_marks(found, marks);
    if (r.width >= kNarrowest * r.height) lines.push_back(r);
  }
  std::sort(lines.begin(), lines.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return lines;
}

namespace {

// The page at `scale` of the frame, area-averaged when smaller.
cv::Mat page_at(const cv::Mat& full, double scale) {
  if (scale >= 1) return full;
  cv::Mat page;
  cv::resize(full, page, {}, scale, scale, cv::INTER_AREA);
  return page;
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
