#pragma once
// The default microphone as source 1 of a recording: opened in the device's
// own default format, every sample converted to a 32-bit float and fed to
// the mixer.

#include <cstdint>
#include <memory>
#include <string>

#include "audioinput/audioinput.hpp"
#include "engine/capture_factory.hpp"
#include "mixer/source_feed.hpp"
#include "util/result.hpp"

namespace plinthora::capture::mic_input {

inline constexpr const char* kLabel = "microphone";

// One input sample as a 32-bit float.
inline float to_float(float x) { return x; }
inline float to_float(double x) { return static_cast<float>(x); }
inline float to_float(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float to_float(std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; }
inline float to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) / 32768.0f;
}

// Builds and starts the typed input stream whose data feed `feed` and whose
// errors reach `on_error` as "{label}: {error}". T is one of float, double,
// std::int16_t, std::int32_t, std::uint16_t.
template <class T>
Result<std::unique_ptr<audioinput::Stream>> build(audioinput::Device& device,
                                                  const audioinput::StreamConfig& config,
                                                  mixer::SourceFeed feed, engine::ErrorCallback on_error,
                                                  const std::string& label);

// The factory's microphone step on the host's default input device.
Result<std::unique_ptr<audioinput::Stream>> start(audioinput::Host& host, mixer::SharedMixer mixer,
                                                  engine::ErrorCallback on_error);

}  // namespace plinthora::capture::mic_input
