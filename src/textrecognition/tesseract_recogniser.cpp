// Tesseract 5 (LSTM) reads each text line that find_lines gives on its own,
// as one line, with a model of our own: the network of Debian's Latin-script
// model, taking lines 36 rows high instead of 48, trained further on lines
// of meeting windows (names of many Latin-script languages, in interface
// typefaces at screen sizes, as prepare_line gives them). The script model
// alone reads their small accents as others: ł as t, ő as õ, ę as ẹ; and
// its taller lines cost a third more time. Where the network reads a letter
// nearly as surely with another mark, the word list decides
// (letters.hpp).

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "textrecognition/dashes.hpp"
#include "textrecognition/letters.hpp"
#include "textrecognition/lines.hpp"
#include "textrecognition/one_thread.hpp"
#include "textrecognition/textrecognition.hpp"
#include "textrecognition/words.hpp"
#include "util/utf8.hpp"

namespace plinthora::textrecognition {
namespace {

constexpr const char* kModel = "names";
// Crops and pages remembered per recogniser: a few frames' worth of lines.
constexpr std::size_t kRemembered = 2048;

// Tesseract's OpenMP teams read no faster than one thread, and they keep
// busy threads on several cores while the meeting needs them. Its regions
// run as plain calls on the thread that recognises (one_thread.hpp). Should
// another OpenMP runtime serve Tesseract, no nested parallel levels keep
// them there too: a setting of the calling thread. Looked up rather than
// linked: a Tesseract built without OpenMP brings no runtime.
void recognise_on_this_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels =
      reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels != nullptr) set_levels(0);
}

// Where a model in memory does not load, Tesseract looks for one of the
// same name in the working directory: the recogniser reads the model it
// was given or none.
bool read_no_file(const char* /*name*/, std::vector<char>* /*data*/) { return false; }

class TesseractRecogniser final : public Recogniser {
 public:
  explicit TesseractRecogniser(std::string_view model) {
    api_.SetVariable("debug_file", "/dev/null");
    // Tesseract takes an empty buffer for the name of a folder to load from.
    ready_ = !model.empty() && model.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
             api_.Init(model.data(), static_cast<int>(model.size()), kModel, tesseract::OEM_LSTM_ONLY,
                       nullptr, 0, nullptr, nullptr, false, read_no_file) == 0;
    if (ready_) {
      // A page holds one line, cut to its letters: Tesseract's own search
      // for the line's rows and blobs in it finds nothing new and costs
      // about a tenth of the time.
      api_.SetPageSegMode(tesseract::PSM_RAW_LINE);
      // prepare_line already made the letters dark: a doubtful line read
      // again inverted only costs time.
      api_.SetVariable("tessedit_do_invert", "0");
      // Each letter's close readings, for choose_letters. One pass of the
      // search for them gives the close ones; Tesseract's five made a
      // first pass cost about a tenth more for as many names.
      api_.SetVariable("lstm_choice_mode", "2");
      api_.SetVariable("lstm_choice_iterations", "1");
    }
    // One core: OpenCV's own threads would take the others.
    cv::setNumThreads(0);
  }
  ~TesseractRecogniser() override { api_.End(); }

  Result<std::vector<Line>> recognise(const screencapture::PixelBuffer& frame) override {
    if (!ready_) return err(std::string("Vision: cannot load the text model ") + kModel);
    if (frame.width == 0 || frame.height == 0 || frame.bytes_per_row < 4ull * frame.width ||
        frame.pixels.size() < static_cast<std::size_t>(frame.bytes_per_row) * frame.height) {
      return err("Vision: image handler");
    }
    const cv::Mat bgra(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()), frame.bytes_per_row);
    cv::Mat full;
    cv::cvtColor(bgra, full, cv::COLOR_BGRA2GRAY);
    // A window that drew nothing since the last frame (a chat, a panel, an
    // audio-only meeting) gives the same frame again: finding its lines on
    // a page of up to 2880 pixels would cost many times what telling the
    // two frames apart does.
    const std::uint64_t frame_key = digest(Image::Frame, full);
    if (last_frame_ && last_frame_->first == frame_key) return last_frame_->second;
    recognise_on_this_thread();
    const OneThreadRegions one_thread;
    std::vector<Line> lines;
    for (const cv::Rect& area : line_areas(full, &page_scale_)) {
      auto read = read_remembered(full(area));
      if (!read) return err("Vision: the text could not be recognised");
      for (Line& line : *read) {
        if (!line.text.empty()) lines.push_back(std::move(line));
      }
    }
    last_frame_.emplace(frame_key, lines);
    return lines;
  }

 private:
  // A crop seen before, byte for byte, is not read again: most labels of a
  // meeting window stay as they are from one frame to the next. Nor is a
  // page prepared before: a label on a translucent box changes with the
  // video behind it, but once its paper has gone to white its page is
  // mostly the same, and Tesseract reads the same page the same way. Both
  // are known by a 64-bit digest of what they are and their size and
  // bytes: the images themselves would hold megabytes, and two that differ
  // share a digest about once in 10^16 lookups.
  std::optional<std::vector<Line>> read_remembered(const cv::Mat& crop) {
    const std::uint64_t crop_key = digest(Image::Crop, crop);
    if (const auto it = remembered_.find(crop_key); it != remembered_.end()) return it->second;
    const cv::Mat page = prepare_line(crop);
    if (page.empty()) {
      remember(crop_key, {});
      return std::vector<Line>{};
    }
    const std::uint64_t page_key = digest(Image::Page, page);
    if (const auto it = remembered_.find(page_key); it != remembered_.end()) {
      const std::vector<Line> lines = it->second;
      remember(crop_key, lines);
      return lines;
    }
    std::optional<std::vector<Line>> lines = read(page);
    if (!lines) return lines;
    remember(page_key, *lines);
    remember(crop_key, *lines);
    return lines;
  }

  enum class Image : std::uint8_t { Crop, Page, Frame };

  // Eight bytes at a step: a frame is megabytes, and a byte at a step took
  // as long as finding its lines.
  static std::uint64_t digest(Image image, const cv::Mat& grey) {
    std::uint64_t key = 0x9E3779B97F4A7C15ull;
    const auto mix = [&key](std::uint64_t word) {
      key ^= word;
      key *= 0xBF58476D1CE4E5B9ull;
      key ^= key >> 31;
    };
    mix(static_cast<std::uint64_t>(image));
    mix((static_cast<std::uint64_t>(grey.cols) << 32) ^ static_cast<std::uint64_t>(grey.rows));
    for (int y = 0; y < grey.rows; ++y) {
      const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
      const auto n = static_cast<std::size_t>(grey.cols);
      std::size_t x = 0;
      for (; x + 8 <= n; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + x, 8);
        mix(word);
      }
      std::uint64_t tail = 0;
      std::memcpy(&tail, row + x, n - x);
      mix(tail ^ (static_cast<std::uint64_t>(y) << 56));
    }
    return key;
  }

  void remember(std::uint64_t key, const std::vector<Line>& lines) {
    if (!remembered_.emplace(key, lines).second) return;
    if (order_.size() >= kRemembered) {
      remembered_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
  }

  // One line's page: its words, as the lines they make (words.hpp).
  std::optional<std::vector<Line>> read(const cv::Mat& page) {
    api_.SetImage(page.data, page.cols, page.rows, 1, static_cast<int>(page.step));
    api_.SetSourceResolution(96);
    if (api_.Recognize(nullptr) != 0) {
      api_.Clear();
      return std::nullopt;
    }
    // Each word's letters and confidence: the line's letters are read
    // together before any word is spelt (dashes_by_width, one_hook_form,
    // one_language).
    std::vector<std::vector<LetterChoices>> letters;
    std::vector<float> confidences;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    // A page Tesseract found no word on gives an iterator at no word, on
    // which a choice iterator fails an assertion and ends the program.
    if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
      do {
        if (it->Empty(tesseract::RIL_SYMBOL)) continue;
        if (it->IsAtBeginningOf(tesseract::RIL_WORD) || letters.empty()) {
          letters.emplace_back();
          confidences.push_back(it->Confidence(tesseract::RIL_WORD) / 100.0f);
        }
        // The letter as read comes first, whatever order its choices
        // come in; a letter with no choices keeps its reading.
        std::unique_ptr<char[]> read(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        LetterChoices letter;
        letter.choices.emplace_back(read ? read.get() : "", it->Confidence(tesseract::RIL_SYMBOL));
        tesseract::ChoiceIterator choice(*it);
        do {
          const char* text = choice.GetUTF8Text();
          if (text == nullptr) continue;
          if (letter.choices.front().first == text) {
            letter.choices.front().second = choice.Confidence();
          } else {
            letter.choices.emplace_back(text, choice.Confidence());
          }
        } while (choice.Next());
        letters.back().push_back(std::move(letter));
      } while (it->Next(tesseract::RIL_SYMBOL));
    }
    api_.Clear();
    dashes_by_width(page, letters);
    one_hook_form(letters);
    one_language(letters, windows_);
    std::vector<Word> words;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      std::string word = to_valid_utf8(choose_letters(std::move(letters[i]), windows_));
      if (!word.empty()) words.push_back({std::move(word), confidences[i]});
    }
    return lines_of_words(words);
  }

  tesseract::TessBaseAPI api_;
  const LetterWindows windows_{letter_table()};
  bool ready_ = false;
  // The scale of the page the last frame's lines were found at: a window
  // keeps its text size from one frame to the next, and looking there
  // first spares the looks that found it.
  double page_scale_ = 0;
  std::unordered_map<std::uint64_t, std::vector<Line>> remembered_;
  // The last frame's digest and the lines read on it.
  std::optional<std::pair<std::uint64_t, std::vector<Line>>> last_frame_;
  std::deque<std::uint64_t> order_;
};

}  // namespace

std::unique_ptr<Recogniser> recogniser_with_model(std::string_view model) {
  return std::make_unique<TesseractRecogniser>(model);
}

std::unique_ptr<Recogniser> system_recogniser() { return recogniser_with_model(names_model()); }

}  // namespace plinthora::textrecognition
