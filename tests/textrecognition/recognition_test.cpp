#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "../support/browser_scene.hpp"
#include "../support/meeting_scene.hpp"
#include "names/watcher.hpp"
#include "screencapture/x11_service.hpp"
#include "textrecognition/lines.hpp"
#include "textrecognition/one_thread.hpp"
#include "textrecognition/textrecognition.hpp"
#include "textrecognition/words.hpp"

namespace plinthora::textrecognition {
namespace {

screencapture::PixelBuffer frame_of(const testing::Bgra& image) {
  return {image.width, image.height, image.stride, image.pixels};
}

class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override { testing::release_font_caches(); }
};
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

class Recognition : public ::testing::TestWithParam<bool> {};

// Every name of the tiles comes back as a confident line of its own, on
// light tiles and on dark ones.
TEST_P(Recognition, ReadsEveryTileName) {
  const bool dark = GetParam();
  // With the accents that a second, English model used to read wrongly
  // and surely: "Lefévre", "Elodie", "Muller".
  const std::vector<std::string> names = {"Anna Smith",      "Jean-Pierre Martin", "Élodie Dubois",
                                          "Thomas Müller",   "Jan van der Berg",   "Chloé Lefèvre",
                                          "Pieter de Vries", "Hannah Schmidt",     "Lucas Bernard"};
  const auto recogniser = system_recogniser();
  const auto lines = recogniser->recognise(frame_of(testing::render_meeting(2000, names, dark)));
  ASSERT_TRUE(lines.ok()) << lines.error();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string expected = i == 0 ? names[i] + " (Host)" : names[i];
    bool found = false;
    for (const Line& line : *lines) found = found || (line.text == expected && line.confidence >= 0.5f);
    EXPECT_TRUE(found) << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, Recognition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// Tesseract's parallel loops would start a team of threads on the first
// frame; the recogniser keeps them on the calling thread, as plain calls
// through the entry points that stand in for the runtime's. Were a
// Tesseract built otherwise to bypass those, the regions would still run
// on this thread, but each would pay the runtime's system call again.
std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(RecognitionThreads, ReadingAFrameStartsNoThreads) {
  // A limit in the environment would hide the recogniser's own.
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr);
  const auto recogniser = system_recogniser();
  const testing::Bgra image =
      testing::render_meeting(1440, {"Anna Smith", "Sofia Garcia", "Liam Johnson", "Maria Rossi"}, false);
  const std::size_t before = threads_of_this_process();
  const std::uint64_t inline_before = OneThreadRegions::regions_run_inline();
  const auto lines = recogniser->recognise({image.width, image.height, image.stride, image.pixels});
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_FALSE(lines->empty());
  EXPECT_EQ(threads_of_this_process(), before);
  EXPECT_GT(OneThreadRegions::regions_run_inline(), inline_before);
}

// The lines find_lines sees on a w×h picture that `draw` paints.
std::vector<cv::Rect> lines_of(int w, int h, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cv::Mat bgra(h, w, CV_8UC4, cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface));
  cv::Mat grey;
  cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
  cairo_surface_destroy(surface);
  return find_lines(grey);
}

// A page of grey `page` with one video tile of colour `tile` on it.
void page_with_tile(cairo_t* cr, double page, const cv::Scalar& tile, const cv::Rect& at) {
  cairo_set_source_rgb(cr, page, page, page);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, tile[0], tile[1], tile[2]);
  cairo_rectangle(cr, at.x, at.y, at.width, at.height);
  cairo_fill(cr);
}

// An icon read as a lone, unsure letter is no text: it goes, and where it
// stood between words, the words on either side are lines of their own.
TEST(LinesOfWords, AnIconReadAsALoneLetterPartsTheLine) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a crown between a name and its role",
       {{"Nuria", 0.99f}, {"Yáñez", 0.97f}, {"Į", 0.46f}, {"Moderator", 0.99f}},
       {"Nuria Yáñez", "Moderator"}},
      {"a muted microphone before a name",
       {{"X", 0.0f}, {"Rocío", 0.99f}, {"Valdepeñas", 0.98f}},
       {"Rocío Valdepeñas"}},
      {"a pin after a name", {{"Leonor", 0.99f}, {"Figueiró", 0.97f}, {"ų", 0.14f}}, {"Leonor Figueiró"}},
      {"a lone letter read surely is a name's",
       {{"Aisling", 0.99f}, {"Ó", 0.82f}, {"Dálaigh", 0.99f}},
       {"Aisling Ó Dálaigh"}},
      {"a separator read unsurely is still one",
       {{"Anna", 0.99f}, {"Smith", 0.99f}, {"|", 0.0f}, {"Host", 0.99f}},
       {"Anna Smith | Host"}},
      {"a short word read unsurely stays", {{"Al", 0.2f}, {"Jones", 0.9f}}, {"Al Jones"}},
      {"nothing but an icon", {{"Ħ", 0.3f}}, {}},
      {"an icon glued to the first name", {{"XCalogero", 0.8f}, {"Bonfiglio", 0.9f}}, {"Calogero Bonfiglio"}},
      {"read as more than one capital", {{"ŞṢŞükrü", 0.6f}, {"Karaağaçlı", 0.9f}}, {"Şükrü Karaağaçlı"}},
      {"read as a small letter", {{"tĽubica", 0.2f}, {"Ďuriková", 0.9f}}, {"Ľubica Ďuriková"}},
      {"a crown read as a digit",
       {{"Nuria", 0.8f}, {"0", 0.0f}, {"Moderator", 0.9f}},
       {"Nuria", "Moderator"}},
      {"after an icon that parts the line",
       {{"Anna", 0.9f}, {"Į", 0.1f}, {"XModerator", 0.9f}},
       {"Anna", "Moderator"}},
      {"a pin glued to a name's end", {{"Ljiljana", 0.9f}, {"KovačevićŪ", 0.5f}}, {"Ljiljana Kovačević"}},
      {"read as two capitals, before a role",
       {{"Hiltrud", 0.9f}, {"MihaljevićĮŪ", 0.1f}, {"(Host)", 0.9f}},
       {"Hiltrud Mihaljević (Host)"}},
      {"the Dutch IJ, capitals and words further on stay",
       {{"IJsselmuiden", 0.9f}, {"NATO", 0.9f}, {"McDonald", 0.9f}, {"XCa", 0.9f}},
       {"IJsselmuiden NATO McDonald XCa"}},
      {"the IJ read with a small j, in any word; Ij before a vowel stays",
       {{"Maarten", 0.9f}, {"Ijsselmuiden", 0.9f}, {"Ijzerman", 0.9f}, {"Ijeoma", 0.9f}, {"Ij", 0.9f}},
       {"Maarten IJsselmuiden IJzerman Ijeoma Ij"}},
      {"small first words stay", {{"van", 0.9f}, {"der", 0.9f}, {"Berg", 0.9f}}, {"van der Berg"}},
      {"a digit read surely stays", {{"Room", 0.9f}, {"4", 0.9f}}, {"Room 4"}},
      {"capitals that end a short word or follow capitals stay",
       {{"Anna", 0.9f}, {"Berg", 0.9f}, {"PhD", 0.9f}, {"GmbH", 0.9f}, {"McDONALD", 0.9f}, {"ÅSA", 0.9f}},
       {"Anna Berg PhD GmbH McDONALD ÅSA"}},
      {"no words", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    for (const Line& line : lines_of_words(c.words)) texts.push_back(line.text);
    EXPECT_EQ(texts, c.lines);
  }
  const auto parted = lines_of_words({{"Nuria", 0.9f}, {"Yáñez", 0.8f}, {"Į", 0.5f}, {"Moderator", 0.6f}});
  ASSERT_EQ(parted.size(), 2u);
  EXPECT_FLOAT_EQ(parted[0].confidence, 0.85f);
  EXPECT_FLOAT_EQ(parted[1].confidence, 0.6f);
}

// keep_pieces keeps whole 8-connected pieces, the ones its test accepts by
// their boxes: on noise of several densities, with pieces that meet only
// at a corner, in a crop of a larger image, against OpenCV's labelling.
TEST(KeepPieces, KeepsWhatEightConnectedLabellingKeeps) {
  std::mt19937 random(7);
  for (const double density : {0.05, 0.3, 0.5, 0.7}) {
    SCOPED_TRACE(density);
    cv::Mat whole(90, 131, CV_8U);
    std::bernoulli_distribution set(density);
    for (int y = 0; y < whole.rows; ++y) {
      for (int x = 0; x < whole.cols; ++x) whole.at<std::uint8_t>(y, x) = set(random) ? 255 : 0;
    }
    cv::Mat image = whole(cv::Rect(3, 2, 120, 80));
    const auto accept = [](const cv::Rect& r) { return (r.width + 2 * r.height + r.x) % 3 != 0; };

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(image, labels, stats, centroids, 8, CV_32S);
    cv::Mat expected = cv::Mat::zeros(image.size(), CV_8U);
    for (int y = 0; y < image.rows; ++y) {
      for (int x = 0; x < image.cols; ++x) {
        const int piece = labels.at<int>(y, x);
        const cv::Rect box(stats.at<int>(piece, cv::CC_STAT_LEFT), stats.at<int>(piece, cv::CC_STAT_TOP),
                           stats.at<int>(piece, cv::CC_STAT_WIDTH), stats.at<int>(piece, cv::CC_STAT_HEIGHT));
        if (piece > 0 && accept(box)) expected.at<std::uint8_t>(y, x) = 255;
      }
    }
    int asked = 0;
    keep_pieces(image, [&](const cv::Rect& r) {
      ++asked;
      return accept(r);
    });
    EXPECT_EQ(asked, n - 1);
    EXPECT_EQ(cv::countNonZero(image != expected), 0);
  }
}

// A name on a label box over a video tile is one line, at most as large as
// its box; the tile's edges and the face on it are no text.
TEST(FindLines, ANameOnALabelBoxIsOneLine) {
  const auto lines = lines_of(480, 200, [](cairo_t* cr) {
    page_with_tile(cr, 0.93, {0.25, 0.45, 0.30}, {10, 10, 300, 180});
    cairo_set_source_rgb(cr, 0.75, 0.65, 0.55);  // the face
    cairo_arc(cr, 160, 80, 40, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);  // the label box
    cairo_rectangle(cr, 18, 150, 170, 28);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    testing::text_at(cr, 26, 169, 14, "Anna Smith (Host)");
    testing::text_at(cr, 340, 100, 14, "Participants");
  });

  ASSERT_EQ(lines.size(), 2u);
  const cv::Rect label = lines[1], word = lines[0];
  EXPECT_GE(label.x, 16);
  EXPECT_LT(label.x, 30);
  EXPECT_GT(label.width, 110);
  EXPECT_LE(label.x + label.width, 190);
  EXPECT_GE(label.y, 148);
  EXPECT_LE(label.y + label.height, 180);
  EXPECT_GT(word.x, 335);
  EXPECT_LT(word.y, 100);
  EXPECT_GT(word.y + word.height, 100);
}

// A name set against its tile's side: the edges of the side and of the
// first name touch, and the name must not go with the side as too large.
TEST(FindLines, ANameAgainstItsTilesSideKeepsItsFirstWord) {
  const auto lines = lines_of(400, 200, [](cairo_t* cr) {
    page_with_tile(cr, 0.12, {0.55, 0.20, 0.25}, {20, 10, 300, 180});
    cairo_set_source_rgb(cr, 1, 1, 1);
    testing::text_at(cr, 22, 175, 13, "Jérémie Féval");
  });

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].x, 24);
  EXPECT_GT(lines[0].width, 80);
  EXPECT_LT(lines[0].height, 30);
}

// A dark label box in the corner of a light tile, its top a pixel above the
// name's accents: the box's edge, joined to the tile's outline, must not
// take the name with it as one shape too large for text.
TEST(FindLines, ANameWhoseAccentsTouchItsBoxStaysALine) {
  constexpr double kSize = 13, kLeft = 24, kBaseline = 172;
  double text_end = 0, accent_top = 0;
  const auto lines = lines_of(400, 200, [&](cairo_t* cr) {
    page_with_tile(cr, 0.10, {0.62, 0.66, 0.40}, {20, 10, 300, 170});
    const cairo_text_extents_t extents = testing::text_extents(cr, kSize, "Rózsahegyi Ákos");
    accent_top = kBaseline + extents.y_bearing;
    text_end = kLeft + extents.x_advance;
    // The box shares the tile's side and bottom edge, as corner labels do.
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
    cairo_rectangle(cr, 20, std::floor(accent_top) - 1, text_end + 8 - 20,
                    180 - (std::floor(accent_top) - 1));
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    testing::text_at(cr, kLeft, kBaseline, kSize, "Rózsahegyi Ákos");
  });

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].x, kLeft + 2);
  EXPECT_GE(lines[0].x + lines[0].width, text_end - 3);
  EXPECT_LE(lines[0].y, kBaseline - 8);
  EXPECT_GE(lines[0].y + lines[0].height, kBaseline);
}

// A label in a small tile's corner, its box's top a half-pixel line that
// the drawing spreads over two rows, a pin close to its rounded end: the
// box's top, its end and the tile's bottom beyond it are no text, and must
// not join the pin and the name's last word into a second, taller line.
TEST(FindLines, ALabelsThinBoxTopStaysOutOfItsLine) {
  constexpr double kSize = 12, kLeft = 25, kBaseline = 168;
  double text_end = 0;
  const auto lines = lines_of(400, 200, [&](cairo_t* cr) {
    page_with_tile(cr, 0.09, {0.45, 0.20, 0.40}, {20, 10, 300, 170});
    const cairo_text_extents_t extents = testing::text_extents(cr, kSize, "Conceição Valadares");
    text_end = kLeft + extents.x_advance;
    const double pin = text_end + 4, box_end = pin + 15, top = 151.5, radius = 5;
    cairo_set_source_rgb(cr, 0.27, 0.12, 0.24);
    cairo_move_to(cr, 20, top);
    cairo_arc(cr, box_end - radius, top + radius, radius, -M_PI / 2, 0);
    cairo_line_to(cr, box_end, 180);
    cairo_line_to(cr, 20, 180);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    testing::text_at(cr, kLeft, kBaseline, kSize, "Conceição Valadares");
    // A pin, turned as meeting windows draw it.
    cairo_move_to(cr, pin + 3, kBaseline - 9);
    cairo_line_to(cr, pin + 9, kBaseline - 3);
    cairo_line_to(cr, pin + 6, kBaseline - 2);
    cairo_line_to(cr, pin + 1, kBaseline + 1);
    cairo_line_to(cr, pin + 3, kBaseline - 4);
    cairo_close_path(cr);
    cairo_fill(cr);
  });

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].x, kLeft + 2);
  EXPECT_GE(lines[0].x + lines[0].width, text_end - 3);
  EXPECT_LE(lines[0].height, 2 * kSize);
}

// A participants panel's row: an initials avatar as tall as the name and
// the status line set close beneath it, whose capital meets the name's
// descender. The avatar goes, and the name and the status are two lines.
TEST(FindLines, ANameAndTheStatusBeneathItBesideAnAvatarAreTwoLines) {
  constexpr double kText = 52;
  double name_end = 0;
  const auto lines = lines_of(320, 60, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.55, 0.45, 0.20);
    cairo_arc(cr, 28, 28, 17, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    testing::text_at(cr, 22, 33, 13, "M");
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    testing::text_at(cr, kText, 24, 14, "Maarten IJsselmuiden");
    double y = 0;
    cairo_get_current_point(cr, &name_end, &y);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    testing::text_at(cr, kText, 37, 11, "Presenteert");
  });

  ASSERT_EQ(lines.size(), 2u);
  for (const cv::Rect& line : lines) {
    EXPECT_GE(line.x, kText - 3);
    EXPECT_LT(line.height, 20);
  }
  EXPECT_GE(lines[0].x + lines[0].width, name_end - 3);
  EXPECT_LE(lines[0].y + lines[0].height / 2, 20);
  EXPECT_GE(lines[1].y + lines[1].height / 2, 28);
}

// A participants panel's rows: an initials avatar, and a round icon at the
// row's end, set closer to the name than words are apart at smaller zooms.
// Joined to the name, a mark made the crop its own height and shrank the
// name on the page the model reads. A name's own first or last word, a
// single capital among them, stays.
TEST(FindLines, AMarkBesideANameIsNoPartOfItsLine) {
  struct Row {
    const char* name;
    const char* text;
    bool avatar, icon;
  };
  const Row rows[] = {
      {"an avatar before", "Lena Schäfer (Host, me)", true, false},
      {"an icon after", "Tiago Conceição", false, true},
      {"both", "Agnieszka Żmuda", true, true},
      {"a single capital first", "Ó Gallchóir Pádraig", false, false},
      {"a single capital last", "Pádraig Ó", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    constexpr double kText = 40, kSize = 13, kDiameter = 22, kGap = 6;
    double text_end = 0;
    const auto lines = lines_of(360, 60, [&](cairo_t* cr) {
      cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      testing::text_at(cr, kText, 35, kSize, row.text);
      double x = 0, y = 0;
      cairo_get_current_point(cr, &x, &y);
      text_end = x;
      const auto mark = [&](double left, const char* initial) {
        cairo_set_source_rgb(cr, 0.62, 0.25, 0.30);
        cairo_arc(cr, left + kDiameter / 2, 30, kDiameter / 2, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        testing::text_at(cr, left + 7, 35, 11, initial);
      };
      if (row.avatar) mark(kText - kGap - kDiameter, "L");
      if (row.icon) mark(text_end + kGap, "i");
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(lines[0].x, kText - 3);
    EXPECT_LE(lines[0].x, kText + 2);
    EXPECT_LE(lines[0].x + lines[0].width, text_end + 3);
    EXPECT_GE(lines[0].x + lines[0].width, text_end - 3);
  }
}

// A line of icons alone (a muted microphone beside a microphone, cut from a
// meeting window's panel) is a page Tesseract finds no word on: it is read
// as nothing, and the frame around it as a whole is read.
TEST(Recognition, ALineOfIconsAloneIsReadAsNothing) {
  const std::string pgm = testing::read_file(std::filesystem::path(PLINTHORA_SOURCE_DIR) / "tests" /
                                             "textrecognition" / "icons-only-line.pgm");
  int w = 0, h = 0, depth = 0, header = 0;
  ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &depth, &header), 3);
  const auto icons = reinterpret_cast<const std::uint8_t*>(pgm.data()) + header + 1;
  ASSERT_EQ(pgm.size(), static_cast<std::size_t>(header + 1 + w * h));
  testing::Bgra frame;
  frame.width = 1440;
  frame.height = 900;
  frame.stride = 4 * frame.width;
  frame.pixels.assign(static_cast<std::size_t>(frame.stride) * frame.height, 255);
  for (int row = 0; row < 4; ++row) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* px = &frame.pixels[static_cast<std::size_t>(100 + 150 * row + y) * frame.stride +
                                         4 * static_cast<std::size_t>(200 + 40 * row + x)];
        px[0] = px[1] = px[2] = icons[y * w + x];
      }
    }
  }
  const auto recogniser = system_recogniser();
  const auto lines = recogniser->recognise(frame_of(frame));
  ASSERT_TRUE(lines.ok()) << lines.error();
  for (const Line& line : *lines) ADD_FAILURE() << "read \"" << line.text << "\" in icons";
}

// A line whose pixels changed is read again, even where an earlier frame
// had another name; an unchanged frame reads as it did.
TEST(Recognition, ReadsAChangedLineAgain) {
  const auto recogniser = system_recogniser();
  const auto read = [&](const std::vector<std::string>& names) {
    std::vector<std::string> texts;
    const auto lines = recogniser->recognise(frame_of(testing::render_meeting(1440, names, false)));
    EXPECT_TRUE(lines.ok());
    if (lines.ok()) {
      for (const Line& line : *lines) texts.push_back(line.text);
    }
    return texts;
  };
  const auto has = [](const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  const auto first = read({"Anna Smith", "Sofia Garcia", "Liam Johnson", "Maria Rossi"});
  EXPECT_TRUE(has(first, "Sofia Garcia"));
  EXPECT_EQ(read({"Anna Smith", "Sofia Garcia", "Liam Johnson", "Maria Rossi"}), first);
  const auto second = read({"Anna Smith", "Hugo Lambert", "Liam Johnson", "Maria Rossi"});
  EXPECT_TRUE(has(second, "Hugo Lambert"));
  EXPECT_FALSE(has(second, "Sofia Garcia"));
}

// A meeting as a browser draws it, in windows of several sizes and device
// scales, each captured as the names thread captures it: names on label
// boxes over video tiles and in a panel beside initials avatars, with their
// roles, read whole and with their accents. A wide window on an ordinary
// screen reaches the recogniser scaled up less than a high-density one, and
// its text must still be read at its own size.
TEST(BrowserScene, ReadsTheLabelsOfAParticipantsPanel) {
  struct Window {
    int width, height, scale;
  };
  const auto scratch = testing::make_temp_dir("textrecognition-scene");
  for (const Window w :
       {Window{1440, 900, 1}, Window{1440, 900, 2}, Window{1920, 1080, 1}, Window{2560, 1440, 1}}) {
    const std::string name =
        std::to_string(w.width) + "x" + std::to_string(w.height) + " at " + std::to_string(w.scale) + "x";
    SCOPED_TRACE(name);
    const auto png = scratch / ("panel-" + std::to_string(w.width) + "-" + std::to_string(w.scale) + ".png");
    ASSERT_TRUE(testing::shoot_window(testing::scene_url(testing::scene_dir() / "participants-panel.html", 0),
                                      w.width, w.height, w.scale, png, scratch));
    const auto image = testing::load_png(png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, static_cast<std::uint32_t>(w.width * w.scale));
    screencapture::StreamConfiguration config;
    std::tie(config.width, config.height) = capture::screen_text::capture_size(image->width, image->height);
    const auto frame = screencapture::configured_frame(frame_of(*image), config);
    const auto recogniser = system_recogniser();
    const auto lines = recogniser->recognise(frame);
    ASSERT_TRUE(lines.ok()) << lines.error();
    for (const std::string expected :
         {"Lena Schäfer (Host, me)", "Lukas Hoffmann (Co-host)", "Tiago Conceição", "Jürgen Weiß (Guest)",
          "Mariana Cristea (Extern)", "Fionnuala Mac Giolla"}) {
      bool found = false;
      for (const Line& line : *lines) found = found || (line.text == expected && line.confidence >= 0.5f);
      EXPECT_TRUE(found) << expected;
    }
  }
  std::filesystem::remove_all(scratch);
}

TEST(RecognitionFailure, AFrameWithoutItsPixelsIsRefused) {
  const auto recogniser = system_recogniser();
  screencapture::PixelBuffer frame{100, 50, 400, {}};
  const auto lines = recogniser->recognise(frame);
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error(), "Vision: image handler");
}

// Runs the rest of a scope in `dir`, with TESSDATA_PREFIX naming it too:
// the two places Tesseract looks for a model on disk.
class ModelPlacesAt {
 public:
  explicit ModelPlacesAt(const std::filesystem::path& dir) : cwd_(std::filesystem::current_path()) {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX")) prefix_ = prefix;
    std::filesystem::current_path(dir);
    ::setenv("TESSDATA_PREFIX", dir.c_str(), 1);
  }
  ~ModelPlacesAt() {
    std::filesystem::current_path(cwd_);
    if (prefix_) {
      ::setenv("TESSDATA_PREFIX", prefix_->c_str(), 1);
    } else {
      ::unsetenv("TESSDATA_PREFIX");
    }
  }

 private:
  std::filesystem::path cwd_;
  std::optional<std::string> prefix_;
};

// Bytes that are no model fail every frame with the same text, and are
// not replaced by a whole model of the same name that Tesseract would find
// on disk: in the working directory's "names" folder, where it looks after
// a model in memory, and under TESSDATA_PREFIX, where an empty one sends it.
TEST(RecognitionFailure, AModelThatCannotLoadIsAVisionFailure) {
  const auto scratch = testing::make_temp_dir("textrecognition-model");
  std::filesystem::create_directory(scratch / "names");
  for (const auto& place : {scratch / "names.traineddata", scratch / "names" / "names.traineddata"}) {
    std::ofstream(place, std::ios::binary) << names_model();
  }
  const auto image = testing::render_meeting(400, {"Anna Smith"}, false);
  const std::string_view model = names_model();
  const struct {
    const char* what;
    std::string_view bytes;
  } cases[] = {
      {"no bytes", {}},
      {"a text", "names.traineddata"},
      {"half the model", model.substr(0, model.size() / 2)},
  };
  {
    const ModelPlacesAt places(scratch);
    for (const auto& c : cases) {
      const auto lines = recogniser_with_model(c.bytes)->recognise(frame_of(image));
      ASSERT_FALSE(lines.ok()) << c.what;
      EXPECT_EQ(lines.error(), "Vision: cannot load the text model names") << c.what;
    }
  }
  std::filesystem::remove_all(scratch);
}

// The program carries its model: a copy of these tests, run outside the
// build with neither the build tree nor the repository to be seen (each
// hidden under an empty file system in a mount namespace of its own),
// still reads every name of the tiles.
TEST(MovedProgram, ReadsNamesWithoutItsBuildOrRepository) {
  if (testing::run_program({"unshare", "--user", "--map-root-user", "--mount", "true"}) != 0) {
    GTEST_SKIP() << "no user and mount namespaces to hide the build in";
  }
  const auto scratch = testing::make_temp_dir("textrecognition-moved");
  const auto program = scratch / "textrecognition_test";
  std::filesystem::copy_file("/proc/self/exe", program);
  const std::string test = "Themes/Recognition.ReadsEveryTileName/Light";
  const char* const hide_and_run = R"sh(
    program=$1 test=$2
    shift 2
    for dir do
      if [ -d "$dir" ]; then mount -t tmpfs none "$dir" || exit 1; fi
    done
    cd "$(dirname "$program")" && exec "$program" --gtest_filter="$test")sh";
  std::string out;
  const int status =
      testing::run_program({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", hide_and_run, "sh",
                            program.string(), test, PLINTHORA_BUILD_DIR, PLINTHORA_SOURCE_DIR},
                           &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[       OK ] " + test), std::string::npos) << out;
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace plinthora::textrecognition
