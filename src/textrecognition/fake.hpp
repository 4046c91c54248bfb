#pragma once
// A recogniser that answers with whatever a test tells it, for logic that
// sits above the binding.

#include <functional>
#include <utility>

#include "textrecognition/textrecognition.hpp"

namespace plinthora::textrecognition {

class FakeRecogniser final : public Recogniser {
 public:
  using Script = std::function<Result<std::vector<Line>>(const screencapture::PixelBuffer&)>;
  explicit FakeRecogniser(Script script) : script_(std::move(script)) {}
  Result<std::vector<Line>> recognise(const screencapture::PixelBuffer& frame) override {
    return script_(frame);
  }

 private:
  Script script_;
};

}  // namespace plinthora::textrecognition
