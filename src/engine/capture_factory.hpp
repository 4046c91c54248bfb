#pragma once
// What the engine needs of audio capture: a function that starts the sources
// of one recording and feeds them into the recording's mixer.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mixer/mixer.hpp"
#include "util/result.hpp"

namespace plinthora::engine {

// Callable from any thread with one message text.
using ErrorCallback = std::shared_ptr<const std::function<void(std::string)>>;

// Keeps the started sources running; destroying it stops them.
class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
};

struct CaptureStarted {
  std::unique_ptr<CaptureHandle> handle;
  std::vector<std::string> sources;  // "system", "microphone", in start order
};

// Called on the recording's capture thread; blocks while the sources start.
using CaptureFactory =
    std::shared_ptr<const std::function<Result<CaptureStarted>(mixer::SharedMixer, ErrorCallback)>>;

}  // namespace plinthora::engine
