#include "mixer/source_feed.hpp"

#include <algorithm>
#include <utility>

#include "audio/dsp.hpp"

namespace plinthora::mixer {

SourceFeed::SourceFeed(SharedMixer mixer, std::size_t index, std::uint32_t rate, std::size_t channels)
    : resampler_(rate),
      mixer_(std::move(mixer)),
      index_(index),
      channels_(std::max<std::size_t>(channels, 1)) {}

void SourceFeed::reset_format(std::uint32_t rate, std::size_t channels) {
  resampler_ = Resampler(rate);
  channels_ = std::max<std::size_t>(channels, 1);
}

void SourceFeed::feed_interleaved(std::span<const float> samples) {
  if (channels_ == 1) {
    feed_mono(samples);
    return;
  }
  audio::downmix_into(samples, channels_, mono_);
  feed_mono(mono_);
}

void SourceFeed::feed_mono(std::span<const float> samples) {
  out_.clear();
  resampler_.convert(samples, out_);
  if (!mixer_) return;
  try {
    // A refused (poisoned) lock leaves nothing to do: the samples are
    // dropped and the pump reports the failure.
    (void)mixer_->lock([&](Mixer& m) {
      if (index_ < m.queues.size()) m.queues[index_].append(out_);
    });
  } catch (...) {
    // The append itself failed (out of memory): the guard is poisoned now,
    // and an exception must not escape into the audio callback.
  }
}

}  // namespace plinthora::mixer
