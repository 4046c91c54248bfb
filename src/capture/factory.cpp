/*
 * Builds the engine's capture factory, a shared immutable function that on each call starts system
 * audio and then the default microphone on the stored platform services. Whatever started is
 * wrapped in one handle. A recording proceeds if at least one source starts, and the other's
 * failure is reported through the error callback. Destroying the handle stops system audio before
 * the microphone.
 */
#include <optional>
#include <utility>
#include <vector>

#include "capture/capture.hpp"
#include "capture/mic_input.hpp"
#include "capture/system_audio.hpp"
#include "screencapture/pulse_service.hpp"

namespace plinthora::capture {
namespace {

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& p : parts) {
    // The separator goes only between parts: {"system", "microphone"} with " + " gives "system +
    // microphone".
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

class Handle final : public engine::CaptureHandle {
 public:
  Handle(std::optional<system_audio::Sck> system, std::unique_ptr<audioinput::Stream> microphone)
      : system_(std::move(system)), microphone_(std::move(microphone)) {}
  // System audio stops before the microphone.
  ~Handle() override {
    // The explicit resets fix the stop order. Left to member destruction, microphone_ would go
    // first, since members are destroyed in reverse declaration order.
    system_.reset();
    microphone_.reset();
  }

 private:
  std::optional<system_audio::Sck> system_;
  std::unique_ptr<audioinput::Stream> microphone_;
};

Result<engine::CaptureStarted> start(const Platform& platform, mixer::SharedMixer mixer,
                                     engine::ErrorCallback on_error) {
  std::vector<std::string> started, failures;
  std::optional<system_audio::Sck> system;
  if (auto s = system_audio::start_system(mixer, *platform.permissions, *platform.system_audio)) {
    system.emplace(std::move(s).value());
    started.emplace_back("system");
  } else {
    failures.push_back(std::move(s).error());
  }
  std::unique_ptr<audioinput::Stream> microphone;
  if (auto m = mic_input::start(*platform.audio_input, std::move(mixer), on_error)) {
    microphone = std::move(m).value();
    started.emplace_back(mic_input::kLabel);
  } else {
    failures.push_back(std::move(m).error());
  }
  // When both fail, the error joins both messages, e.g. "system audio: no display found;
  // microphone: no input device".
  if (started.empty()) return err(join(failures, "; "));
  // When one fails, the recording goes on and the callback hears, e.g., "Recording only
  // microphone: system audio: ...".
  if (!failures.empty()) (*on_error)("Recording only " + join(started, " + ") + ": " + join(failures, "; "));
  return engine::CaptureStarted{std::make_unique<Handle>(std::move(system), std::move(microphone)),
                                std::move(started)};
}

}  // namespace

Platform system_platform() {
  return Platform{screencapture::system_audio_service(), permissions::system_permissions(),
                  audioinput::default_host()};
}

engine::CaptureFactory factory() { return factory(system_platform()); }

engine::CaptureFactory factory(Platform platform) {
  return std::make_shared<
      const std::function<Result<engine::CaptureStarted>(mixer::SharedMixer, engine::ErrorCallback)>>(
      [platform = std::move(platform)](mixer::SharedMixer mixer, engine::ErrorCallback on_error) {
        return start(platform, std::move(mixer), std::move(on_error));
      });
}

}  // namespace plinthora::capture
