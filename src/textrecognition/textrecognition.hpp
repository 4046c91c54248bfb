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

// The same with `model`, the bytes of a Tesseract traineddata file, read
// once while the recogniser is made. Bytes that are no model give a
// recogniser whose every frame fails.
std::unique_ptr<Recogniser> recogniser_with_model(std::string_view model);

// The text model the program carries: the bytes of
// src/textrecognition/model/names.traineddata as it was built.
std::string_view names_model();

}  // namespace plinthora::textrecognition
