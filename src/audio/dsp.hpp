#pragma once
// Small signal-processing helpers of the capture path. Every figure is single
// precision and summed in a fixed order, so results are reproducible bit for
// bit on any machine (the module is built without fused multiply-add).

#include <cstddef>
#include <span>
#include <vector>

namespace plinthora::audio {

// Hann-windowed sinc low-pass of `count` taps, cut-off given as a fraction of
// the input rate, normalised to unit sum.
std::vector<float> lowpass_taps(std::size_t count, float cutoff);

// One mono sample per complete frame of `channels` interleaved samples: the
// frame's sum in channel order divided by the channel count. A trailing
// incomplete frame is dropped. channels must be at least 1
// (std::invalid_argument otherwise); 1 passes the input through.
std::vector<float> downmix(std::span<const float> samples, std::size_t channels);

// The same into `out` (replaced), reusing its storage: the audio callbacks
// call this and must not allocate once `out` has grown.
void downmix_into(std::span<const float> samples, std::size_t channels, std::vector<float>& out);

}  // namespace plinthora::audio
