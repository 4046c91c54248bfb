#pragma once
// System audio as source 0 of a recording, through the screen-capture
// binding: its permission handling, the stream that captures what the
// computer plays, and the handlers that turn each delivered audio buffer into
// mono samples for the mixer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/source_feed.hpp"
#include "permissions/permissions.hpp"
#include "screencapture/screencapture.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace plinthora::capture::system_audio {

inline constexpr const char* kPermissionMessage =
    "System audio needs the Screen Recording permission: allow Plinthora in System Settings › Privacy & "
    "Security › "
    "Screen & System Audio Recording, then restart the app";

// Owns one started system-audio stream; destroying it stops the stream (a
// failed stop is ignored) and releases the handlers registered on it.
class Sck {
 public:
  explicit Sck(std::unique_ptr<screencapture::Stream> stream) : stream_(std::move(stream)) {}
  Sck(Sck&&) = default;
  Sck& operator=(Sck&&) = delete;
  ~Sck();

 private:
  std::unique_ptr<screencapture::Stream> stream_;
};

// The audio output handler: every audio buffer becomes mono samples of the
// feed of source 0. Its own mutex is taken before the mixer's.
class AudioOut final : public screencapture::StreamOutputHandler {
 public:
  explicit AudioOut(mixer::SharedMixer mixer);
  void did_output_sample_buffer(screencapture::SampleBuffer buffer, screencapture::OutputType type) override;

 private:
  struct State {
    mixer::SourceFeed feed;
    std::uint32_t rate;
    std::size_t channels;
    std::vector<std::vector<float>> sequences;  // reused from one buffer to the next
    std::vector<float> mono;
  };
  Guarded<State> state_;
};

// The screen output handler of the same stream: frames are dropped at once.
class IgnoreScreen final : public screencapture::StreamOutputHandler {
 public:
  void did_output_sample_buffer(screencapture::SampleBuffer, screencapture::OutputType) override {}
};

Result<Sck> start_system(mixer::SharedMixer mixer, permissions::Permissions& permissions,
                         screencapture::Service& service);

}  // namespace plinthora::capture::system_audio
