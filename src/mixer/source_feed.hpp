#pragma once
// The feeding end of one capture source: converts whatever rate and channel
// count the source delivers to 16 kHz mono and appends it to its queue in the
// shared mixer. Called on real-time audio threads: it never reports failures,
// never waits for more than the short mixer lock, and allocates nothing once
// its scratch storage has grown.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mixer/mixer.hpp"
#include "mixer/resampler.hpp"

namespace plinthora::mixer {

class SourceFeed {
 public:
  // channels 0 counts as 1.
  SourceFeed(SharedMixer mixer, std::size_t index, std::uint32_t rate, std::size_t channels);

  // Interleaved samples at the feed's rate and channel count; a trailing
  // incomplete frame is dropped.
  void feed_interleaved(std::span<const float> samples);

  // Mono samples at the feed's rate. When the mixer's lock is poisoned or
  // `index` names no queue, the converted samples are dropped.
  void feed_mono(std::span<const float> samples);

  // For a source whose format changes mid-recording: a fresh resampler for
  // the new rate and a new channel count (0 counts as 1).
  void reset_format(std::uint32_t rate, std::size_t channels);

  std::size_t channels() const { return channels_; }
  std::size_t index() const { return index_; }
  const Resampler& resampler() const { return resampler_; }

 private:
  Resampler resampler_;
  std::vector<float> out_;   // converted samples of the current call
  std::vector<float> mono_;  // down-mixed input of the current call
  SharedMixer mixer_;
  std::size_t index_;
  std::size_t channels_;
};

}  // namespace plinthora::mixer
