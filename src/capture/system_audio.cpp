/*
 * Starts the screen-capture stream that carries system audio and turns each delivered audio buffer
 * into mono samples for mixer source 0. start_system checks the permission, picks the first
 * display and configures a minimal video stream with 48 kHz stereo audio. It then registers
 * AudioOut and IgnoreScreen and starts capture, after which Sck owns the stream and stops it on
 * destruction. AudioOut keeps its feed and reused buffers behind a guard.
 */
#include "capture/system_audio.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/dsp.hpp"

namespace plinthora::capture::system_audio {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;

std::string failure(const screencapture::Error& e) { return "system audio: " + e.debug(); }

}  // namespace

Sck::~Sck() {
  // A moved-from Sck holds no stream and stops nothing; the stop result is discarded.
  if (stream_) (void)stream_->stop_capture();
}

AudioOut::AudioOut(mixer::SharedMixer mixer)
    : state_(std::in_place,
             State{mixer::SourceFeed(std::move(mixer), 0, kRate, 1), kRate, kChannels, {}, {}}) {}

void AudioOut::did_output_sample_buffer(screencapture::SampleBuffer buffer, screencapture::OutputType type) {
  if (type != screencapture::OutputType::Audio || !buffer.audio_buffers) return;
  const auto& list = *buffer.audio_buffers;
  std::uint32_t rate = kRate;
  std::size_t channels = 1;
  if (buffer.format) {
    // Truncated toward zero; anything not above 0 (NaN included) is 48 kHz.
    const double r = buffer.format->sample_rate;
    // For example, 44100.9 gives 44100, and larger rates clamp to the 32-bit maximum. A format
    // with 0 channels counts as 1.
    rate = r > 0 ? static_cast<std::uint32_t>(std::min(r, 4294967295.0)) : kRate;
    channels = buffer.format->channels == 0 ? 1 : buffer.format->channels;
  }
  try {
    // A poisoned lock refuses the call: every buffer from then on is dropped.
    (void)state_.lock([&](State& s) {
      if (rate != s.rate || channels != s.channels) {
        // The feed is always reset to one channel because every path below feeds mono. The channel
        // count is tracked only to notice a format change.
        s.feed.reset_format(rate, 1);
        s.rate = rate;
        s.channels = channels;
      }
      const std::size_t n = list.size();
      if (n == 0) return;
      if (s.sequences.size() < n) s.sequences.resize(n);
      for (std::size_t b = 0; b < n; ++b) {
        auto& seq = s.sequences[b];
        const auto& data = list[b].data;
        // Bytes past the last whole float are dropped (10 bytes give 2 floats), and a missing
        // buffer gives an empty sequence.
        seq.resize(data ? data->size() / sizeof(float) : 0);
        if (!seq.empty()) std::memcpy(seq.data(), data->data(), seq.size() * sizeof(float));
      }
      if (n == 1) {
        const std::uint32_t c = list[0].number_channels;
        if (c >= 2) {
          // A single buffer holding c >= 2 channels is downmixed into mono, while one of 0 or 1
          // channels is fed as is.
          audio::downmix_into(s.sequences[0], c, s.mono);
          s.feed.feed_mono(s.mono);
        } else {
          s.feed.feed_mono(s.sequences[0]);
        }
        return;
      }
      // Several buffers are averaged index by index over the shortest one: [0.2, 0.4] and [0.6]
      // give [0.4].
      std::size_t m = s.sequences[0].size();
      for (std::size_t b = 1; b < n; ++b) m = std::min(m, s.sequences[b].size());
      s.mono.resize(m);
      for (std::size_t i = 0; i < m; ++i) {
        float sum = 0.0f;
        for (std::size_t b = 0; b < n; ++b) sum += s.sequences[b][i];
        s.mono[i] = sum / static_cast<float>(n);
      }
      s.feed.feed_mono(s.mono);
    });
  } catch (...) {
    // The guard is poisoned now; nothing may escape into the delivery thread.
  }
}

Result<Sck> start_system(mixer::SharedMixer mixer, permissions::Permissions& permissions,
                         screencapture::Service& service) {
  if (!permissions.preflight_screen_capture()) {
    // Without the permission, the call asks for it but still returns kPermissionMessage, so this
    // attempt fails either way.
    if (!permissions.preflight_screen_capture()) permissions.request_screen_capture();
    return err(kPermissionMessage);
  }
  auto content = service.shareable_content();
  if (!content) return err(failure(content.error()));
  if (content->displays.empty()) return err("system audio: no display found");
  const screencapture::ContentFilter filter{content->displays.front()};

  screencapture::StreamConfiguration config;
  // The video part is 2x2 pixels at most once a second, and its frames go to IgnoreScreen.
  config.width = 2;
  config.height = 2;
  config.minimum_frame_interval = std::chrono::seconds(1);
  config.captures_audio = true;
  config.sample_rate = kRate;
  config.channel_count = kChannels;
  config.excludes_current_process_audio = true;

  auto stream = service.create_stream(filter, config);
  if (!stream) return err(failure(stream.error()));
  auto& s = **stream;
  if (auto added =
          s.add_stream_output(std::make_shared<AudioOut>(std::move(mixer)), screencapture::OutputType::Audio);
      !added) {
    return err(failure(added.error()));
  }
  if (auto added = s.add_stream_output(std::make_shared<IgnoreScreen>(), screencapture::OutputType::Screen);
      !added) {
    return err(failure(added.error()));
  }
  if (auto started = s.start_capture(); !started) return err(failure(started.error()));
  return Sck(std::move(stream).value());
}

}  // namespace plinthora::capture::system_audio
