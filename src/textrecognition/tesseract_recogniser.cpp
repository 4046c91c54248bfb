// Tesseract 5 with its LSTM model for French, in sparse-text mode: a meeting
// window is tiles and buttons scattered over the frame, not a page of
// paragraphs. The French model reads the Latin alphabet of English, Dutch
// and German names as well, accents included. English is not added as a
// second language: a word is then read by both models and the better score
// wins, and the English model, which knows few accents, wins with "é" for
// "è" or "E" for "É" at high confidence, a wrong name that looks sure.

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <string>
#include <vector>

#include "textrecognition/binarise.hpp"
#include "textrecognition/textrecognition.hpp"
#include "util/utf8.hpp"

namespace plinthora::textrecognition {
namespace {

constexpr const char* kLanguages = "fra";
// Frames come at up to twice the window's size in points.
constexpr int kResolution = 144;
// Finding the text on the page costs time in proportion to its pixels,
// reading a line does not. A 2880-pixel frame of a window on a high-density
// screen shows tile labels some 30 pixels high; at three quarters of that
// width they still read as well, accents included, in 56 % of the pixels.
// Narrower pages (1440 or 2000 pixels wide) lost the parentheses of
// "(Host)" to braces and more names to doubtful letters.
constexpr std::uint32_t kWidestPage = 2160;

// A misread letter costs a line little of its confidence: "Lindavist" for
// "Lindqvist" or a hallucinated "ä" still scores 84-90 % as a line, above
// any line filter, while the letter itself scores 95-98 % where the
// letters read right score 98.5-99.6 %. A name with one doubtful letter
// is a wrong name: such a line is reported with no confidence at all.
constexpr float kDoubtfulLetterBelow = 97.0f;

// Tesseract's OpenMP teams read no faster than one thread, and they keep
// busy threads on several cores while the meeting needs them. The number
// of nested parallel levels is a setting of the calling thread in the
// OpenMP runtime Tesseract loads; with none, its parallel loops run on the
// thread that recognises. Looked up rather than linked: a Tesseract built
// without OpenMP brings no such runtime.
void recognise_on_this_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels =
      reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels != nullptr) set_levels(0);
}

float line_confidence(const tesseract::ResultIterator& line) {
  tesseract::ResultIterator symbol(line);
  do {
    if (symbol.Confidence(tesseract::RIL_SYMBOL) < kDoubtfulLetterBelow) return 0.0f;
  } while (!symbol.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL) &&
           symbol.Next(tesseract::RIL_SYMBOL));
  return line.Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
}

class TesseractRecogniser final : public Recogniser {
 public:
  TesseractRecogniser() {
    api_.SetVariable("debug_file", "/dev/null");
    // Names are not dictionary words: no language correction.
    const std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"}, values = {"0", "0"};
    ready_ =
        api_.Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0;
    if (ready_) {
      api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
      // The page is always dark ink on white: never retry a line inverted.
      api_.SetVariable("tessedit_do_invert", "0");
    }
  }
  ~TesseractRecogniser() override { api_.End(); }

  Result<std::vector<Line>> recognise(const screencapture::PixelBuffer& frame) override {
    if (!ready_) return err(std::string("Vision: cannot load the text models ") + kLanguages);
    if (frame.width == 0 || frame.height == 0 || frame.bytes_per_row < 4ull * frame.width ||
        frame.pixels.size() < static_cast<std::size_t>(frame.bytes_per_row) * frame.height) {
      return err("Vision: image handler");
    }
    Grey page = shrink(luminance(frame), kWidestPage);
    binarise(page);
    const std::vector<std::uint8_t> bits = pack_bits(page);
    api_.SetImage(bits.data(), static_cast<int>(page.width), static_cast<int>(page.height), 0,
                  static_cast<int>((page.width + 7) / 8));
    api_.SetSourceResolution(kResolution * static_cast<int>(page.width) / static_cast<int>(frame.width));
    recognise_on_this_thread();
    if (api_.Recognize(nullptr) != 0) {
      api_.Clear();
      return err("Vision: the text could not be recognised");
    }
    std::vector<Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        std::string line = to_valid_utf8(text.get());
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        lines.push_back({std::move(line), line_confidence(*it)});
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api_.Clear();
    return lines;
  }

 private:
  tesseract::TessBaseAPI api_;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<Recogniser> system_recogniser() { return std::make_unique<TesseractRecogniser>(); }

}  // namespace plinthora::textrecognition
