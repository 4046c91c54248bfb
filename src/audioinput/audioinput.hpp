#pragma once
// The audio input layer: the default input device of the audio server and
// typed input streams on it. The microphone code above it is the same
// whatever backend runs: the Linux one (PulseAudio's default source) or a
// fake in tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace plinthora::audioinput {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// The short name used in messages: "i16", "u8", "f32", "dsdu8", ...
std::string_view short_name(SampleFormat format);

template <class T>
constexpr SampleFormat sample_format_of();
template <>
constexpr SampleFormat sample_format_of<std::int16_t>() {
  return SampleFormat::I16;
}
template <>
constexpr SampleFormat sample_format_of<std::int32_t>() {
  return SampleFormat::I32;
}
template <>
constexpr SampleFormat sample_format_of<std::uint16_t>() {
  return SampleFormat::U16;
}
template <>
constexpr SampleFormat sample_format_of<float>() {
  return SampleFormat::F32;
}
template <>
constexpr SampleFormat sample_format_of<double>() {
  return SampleFormat::F64;
}

// What a device records when nothing else is asked.
struct SupportedStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;  // absent: the layer's default
};

// Interleaved samples of one delivery, as raw memory of the stream's format.
using RawDataCallback = std::function<void(const void* data, std::size_t samples)>;
using StreamErrorCallback = std::function<void(std::string)>;

// A built input stream. Destroying it stops the input and releases both
// callbacks; no callback runs once the destructor has returned.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Result<void> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  virtual Result<SupportedStreamConfig> default_input_config() = 0;

  // Builds a stream of samples of type T; refuses 0 channels and rate 0.
  template <class T>
  Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config,
                                                     std::function<void(std::span<const T>)> data,
                                                     StreamErrorCallback error) {
    if (config.channels == 0) return err("stream configuration not supported: 0 channels");
    if (config.sample_rate == 0) return err("stream configuration not supported: sample rate 0");
    return build_raw(
        config, sample_format_of<T>(),
        [data = std::move(data)](const void* p, std::size_t n) {
          data(std::span<const T>(static_cast<const T*>(p), n));
        },
        std::move(error));
  }

 protected:
  // The configuration has been checked; the data callback is called on the
  // layer's input thread, the error callback on any thread (the input thread
  // included, so it must not release the stream itself).
  virtual Result<std::unique_ptr<Stream>> build_raw(const StreamConfig& config, SampleFormat format,
                                                    RawDataCallback data, StreamErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // None when the server offers no capture device.
  virtual std::shared_ptr<Device> default_input_device() = 0;
};

// The audio server of this desktop (PulseAudio, or PipeWire's PulseAudio
// service).
std::shared_ptr<Host> default_host();

}  // namespace plinthora::audioinput
