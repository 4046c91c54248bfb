/*
 * Builds normalised low-pass FIR taps and folds interleaved multichannel samples to mono by
 * averaging each frame. downmix is the allocating form of downmix_into, which reuses the output
 * vector's storage.
 */
#include "audio/dsp.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace plinthora::audio {

std::vector<float> lowpass_taps(std::size_t count, float cutoff) {
  std::vector<float> taps(count);
  if (count == 0) return taps;
  constexpr float kPi = std::numbers::pi_v<float>;
  constexpr float kTwoPi = static_cast<float>(2.0 * std::numbers::pi);
  // The sinc is centred on (count - 1)/2: for count 5, x runs from -2 to 2, and the centre tap
  // takes the sinc's limit, 2·cutoff.
  const float m = static_cast<float>(count - 1);
  const float half = m / 2.0f;
  const float omega = kTwoPi * cutoff;
  for (std::size_t n = 0; n < count; ++n) {
    const float x = static_cast<float>(n) - half;
    const float h = x == 0.0f ? 2.0f * cutoff : std::sin(x * omega) / (kPi * x);
    // A single tap has no window span; treat it as the centre.
    const float w = count == 1 ? 1.0f : 0.5f - 0.5f * std::cos(kTwoPi * static_cast<float>(n) / m);
    // The Hann weight is zero at both ends: for count 3 the weights are 0, 1, 0, so after
    // normalising the taps are 0, 1, 0.
    taps[n] = w * h;
  }
  float sum = 0.0f;
  for (float t : taps) sum += t;
  // Dividing by the sum gives the filter a gain of exactly one at zero frequency.
  for (float& t : taps) t /= sum;
  return taps;
}

void downmix_into(std::span<const float> samples, std::size_t channels, std::vector<float>& out) {
  if (channels == 0) throw std::invalid_argument("downmix needs at least one channel");
  if (channels == 1) {
    // Mono is copied unchanged, with no division.
    out.assign(samples.begin(), samples.end());
    return;
  }
  // Integer division drops a trailing partial frame: 7 stereo samples give 3 outputs.
  const std::size_t frames = samples.size() / channels;
  out.resize(frames);
  const float* in = samples.data();
  float* o = out.data();
  const float div = static_cast<float>(channels);
  if (channels == 2) {
    // The common case gets its own loop so the compiler vectorises it.
    for (std::size_t f = 0; f < frames; ++f) o[f] = (in[2 * f] + in[2 * f + 1]) / div;
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = in + f * channels;
    float sum = frame[0];
    for (std::size_t c = 1; c < channels; ++c) sum += frame[c];
    o[f] = sum / div;
  }
}

std::vector<float> downmix(std::span<const float> samples, std::size_t channels) {
  std::vector<float> out;
  downmix_into(samples, channels, out);
  return out;
}

}  // namespace plinthora::audio
