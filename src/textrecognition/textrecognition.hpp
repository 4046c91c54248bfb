#pragma once
// The text-recognition binding: the lines of text in a captured frame, each
// with the recogniser's confidence. A recogniser is used by one thread at a
// time; a thread that reads frames makes its own.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screencapture/screencapture.hpp"
#include "util/result.hpp"

namespace plinthora::textrecognition {

struct Line {
  std::string text;      // UTF-8
  float confidence = 0;  // 0 to 1
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // The lines of a BGRA frame, or a failure text that begins "Vision: ".
  virtual Result<std::vector<Line>> recognise(const screencapture::PixelBuffer& frame) = 0;
};

// The platform's recogniser: Latin-alphabet text, accents included, as many
// lines as it finds, each with the mean confidence of its words. It
// remembers the lines it read, so a line whose pixels have not changed
// since an earlier frame costs nothing.
std::unique_ptr<Recogniser> system_recogniser();

// The same with the text model taken from `model_dir`; a directory
// without it gives a recogniser whose every frame fails.
std::unique_ptr<Recogniser> recogniser_with_model(const std::string& model_dir);

}  // namespace plinthora::textrecognition
