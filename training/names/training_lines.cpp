// Makes the line images a text model for meeting windows is trained on,
// from a page Chromium rendered and the boxes and texts of its labels:
//
//   names_training_lines PAGE.png LABELS.tsv SCALE OUT_PREFIX [RESAMPLE]
//
// LABELS.tsv holds one label per line, "x<TAB>y<TAB>width<TAB>height<TAB>text",
// the box of the text itself (not its label's padding) in CSS pixels. With
// RESAMPLE the page is first scaled by that factor as the capture scales a
// window's pixels to its frame (a 1x window of 1920 pixels by 1.5). The
// page is cut into lines exactly as the recogniser cuts a frame, and each
// line that holds one whole label and nothing else is prepared as the
// recogniser prepares it and written as OUT_PREFIX-N.pgm, with its text in
// OUT_PREFIX-N.gt.txt and a one-line box file in OUT_PREFIX-N.box. Prints
// how many lines it wrote.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/support/browser_scene.hpp"
#include "screencapture/x11_service.hpp"
#include "textrecognition/lines.hpp"

namespace {

struct Label {
  cv::Rect box;
  std::string text;
};

std::vector<Label> read_labels(const char* path, double scale) {
  std::vector<Label> labels;
  std::ifstream in(path);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    double x = 0, y = 0, w = 0, h = 0;
    std::string text;
    if (!(fields >> x >> y >> w >> h) || !std::getline(fields >> std::ws, text) || text.empty()) continue;
    labels.push_back(
        {cv::Rect(cvRound(x * scale), cvRound(y * scale), cvRound(w * scale), cvRound(h * scale)), text});
  }
  return labels;
}

bool write_pgm(const std::string& path, const cv::Mat& grey) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << grey.cols << ' ' << grey.rows << "\n255\n";
  for (int y = 0; y < grey.rows; ++y) out.write(grey.ptr<char>(y), grey.cols);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PAGE.png LABELS.tsv SCALE OUT_PREFIX [RESAMPLE]\n", argv[0]);
    return 2;
  }
  const auto png = plinthora::testing::load_png(argv[1]);
  if (!png) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const double resample = argc == 6 ? std::atof(argv[5]) : 1.0;
  if (!(resample > 0.0 && resample <= 4.0)) {
    std::fprintf(stderr, "%s: RESAMPLE must be above 0 and at most 4, not %s\n", argv[0], argv[5]);
    return 2;
  }
  plinthora::screencapture::PixelBuffer image{png->width, png->height, png->stride, png->pixels};
  if (resample != 1.0)
    image = plinthora::screencapture::scale_bgra(
        image, static_cast<std::uint32_t>(std::lround(image.width * resample)),
        static_cast<std::uint32_t>(std::lround(image.height * resample)));
  const std::vector<Label> labels = read_labels(argv[2], std::atof(argv[3]) * resample);
  const cv::Mat bgra(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC4,
                     image.pixels.data(), image.bytes_per_row);
  cv::Mat full;
  cv::cvtColor(bgra, full, cv::COLOR_BGRA2GRAY);
  const std::string prefix = argv[4];
  int written = 0;
  for (const cv::Rect& area : plinthora::textrecognition::line_areas(full)) {
    // The line must hold one label whole, and touch no other: a label cut
    // in two, or two labels found as one line, would teach the model texts
    // its image does not show.
    const Label* only = nullptr;
    int touching = 0;
    for (const Label& label : labels) {
      if ((label.box & area).area() == 0) continue;
      ++touching;
      // The area covers the text's advance boxes but for the letters' side
      // bearings, and reaches past them by no more than its margin.
      const int tol = std::max(2, label.box.height / 4), reach = label.box.height;
      const cv::Point centre(area.x + area.width / 2, area.y + area.height / 2);
      if (label.box.y <= centre.y && centre.y < label.box.y + label.box.height &&
          area.x <= label.box.x + tol && area.x + area.width >= label.box.x + label.box.width - tol &&
          area.x >= label.box.x - reach && area.x + area.width <= label.box.x + label.box.width + reach)
        only = &label;
    }
    if (only == nullptr || touching != 1) continue;
    const cv::Mat page = plinthora::textrecognition::prepare_line(full(area));
    if (page.empty()) continue;
    const std::string base = prefix + "-" + std::to_string(written);
    if (!write_pgm(base + ".pgm", page)) return 1;
    std::ofstream(base + ".gt.txt") << only->text << '\n';
    std::ofstream(base + ".box") << "WordStr 0 0 " << page.cols << ' ' << page.rows << " 0 #" << only->text
                                 << "\n\t " << page.cols << " 0 " << page.cols + 1 << ' ' << page.rows + 1
                                 << " 0\n";
    ++written;
  }
  std::printf("%d\n", written);
  return 0;
}
