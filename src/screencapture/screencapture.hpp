#pragma once
// The screen-capture binding: what the capture code asks of the platform's
// screen and system-audio capture service. Every call blocks until the
// service has answered (at most kServiceTimeout). The capture logic above it
// is the same whatever backend runs: the Linux one (X11 windows and frames,
// the PulseAudio monitor of the default sink) or a fake in tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace plinthora::screencapture {

inline constexpr std::chrono::seconds kServiceTimeout{30};

// A failure of the service: what failed and its details.
struct Error {
  std::string kind;    // e.g. "shareable content", "start", "timed out"
  std::string detail;  // the service's own text
  // The diagnostic form shown after a message's prefix.
  std::string debug() const { return detail.empty() ? kind : kind + ": " + detail; }
};

template <class T>
using Outcome = Result<T, Error>;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct RunningApplication {
  std::string bundle_identifier;
  std::string application_name;
  std::int32_t process_id = 0;
};

struct Display {
  std::uint32_t display_id = 0;
  Rect frame;
};

struct Window {
  std::uint32_t window_id = 0;
  std::optional<std::string> title;
  Rect frame;                     // root coordinates, in points
  std::int64_t window_layer = 0;  // 0 for normal application windows
  bool on_screen = false;
  std::optional<RunningApplication> owning_application;
};

struct ShareableContent {
  std::vector<Display> displays;
  std::vector<Window> windows;  // desktop and off-screen windows included
  std::vector<RunningApplication> applications;
};

// What a stream captures: one display (with nothing excluded) or one window.
struct ContentFilter {
  std::variant<Display, Window> target;
};

struct StreamConfiguration {
  std::uint32_t width = 0, height = 0;  // output size in pixels; 0 leaves the service's default
  std::chrono::duration<double> minimum_frame_interval{0};
  std::uint32_t pixel_format = 0;  // four-character code; 0 leaves the default
  bool shows_cursor = true;
  bool captures_audio = false;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channel_count = 2;
  bool excludes_current_process_audio = false;
};

// 'BGRA': 32-bit pixels, blue first.
inline constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;

enum class OutputType : std::uint8_t { Screen = 0, Audio = 1 };

// One buffer of an audio buffer list: interleaved samples of
// `number_channels` channels, or one channel of a planar list. The data are
// native-order 32-bit floats as raw bytes; no data at all is a null buffer.
struct AudioBuffer {
  std::uint32_t number_channels = 1;
  std::optional<std::vector<std::byte>> data;
};

struct AudioFormat {
  double sample_rate = 0;
  std::uint32_t channels = 0;
};

// A captured frame: `height` rows of `bytes_per_row` bytes, BGRA.
struct PixelBuffer {
  std::uint32_t width = 0, height = 0, bytes_per_row = 0;
  std::vector<std::uint8_t> pixels;
};

// What a stream delivers to a handler. An audio buffer carries its buffer
// list (absent when the list cannot be read) and its format description
// (absent, or not an audio format); a screen buffer carries its pixels.
struct SampleBuffer {
  std::optional<std::vector<AudioBuffer>> audio_buffers;
  std::optional<AudioFormat> format;
  std::shared_ptr<const PixelBuffer> pixel_buffer;
};

// Registered on a stream for one output type. The stream calls a handler on
// one serial thread of its own per output type, so a handler is never
// called concurrently with itself; the handler owns the buffer.
class StreamOutputHandler {
 public:
  virtual ~StreamOutputHandler() = default;
  virtual void did_output_sample_buffer(SampleBuffer buffer, OutputType type) = 0;
};

class Stream {
 public:
  // Destroying a stream that still runs stops it first.
  virtual ~Stream() = default;
  virtual Outcome<std::monostate> add_stream_output(std::shared_ptr<StreamOutputHandler> handler,
                                                    OutputType type) = 0;
  virtual Outcome<std::monostate> start_capture() = 0;
  virtual Outcome<std::monostate> stop_capture() = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Outcome<ShareableContent> shareable_content() = 0;
  virtual Outcome<std::unique_ptr<Stream>> create_stream(const ContentFilter& filter,
                                                         const StreamConfiguration& config) = 0;
};

}  // namespace plinthora::screencapture
