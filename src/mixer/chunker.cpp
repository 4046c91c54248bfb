#include "mixer/chunker.hpp"

#include <algorithm>
#include <cmath>

#include "mixer/mixer.hpp"

namespace plinthora::mixer {

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  float x = sample;
  if (x < -1.0f) {
    x = -1.0f;
  } else if (x > 1.0f) {
    x = 1.0f;
  }
  // |scaled| <= 32767, so it fits an int and its fraction x - trunc(x) is
  // exact: rounding halves away from zero needs no library call.
  const float scaled = x * 32767.0f;
  int r = static_cast<int>(scaled);
  const float frac = scaled - static_cast<float>(r);
  // Branch-free: for speech the fraction is random and a branch would
  // mispredict half the time.
  r += static_cast<int>(frac >= 0.5f) - static_cast<int>(frac <= -0.5f);
  return static_cast<std::int16_t>(std::clamp(r, -32768, 32767));
}

Chunker::Chunker(std::size_t chunk_samples_, std::uint64_t base_ms_)
    : chunk_samples(std::max<std::size_t>(chunk_samples_, 1)), base_ms(base_ms_) {
  samples.reserve(chunk_samples);
}

std::vector<Chunk> Chunker::push(std::span<const float> input) {
  std::vector<Chunk> done;
  for (float s : input) {
    samples.push_back(to_pcm16(s));
    if (samples.size() == chunk_samples) done.push_back(take());
  }
  return done;
}

Chunk Chunker::take() {
  const std::size_t n = samples.size();
  const std::size_t frames = (n + kFrameSamples - 1) / kFrameSamples;
  const std::size_t nlabels = std::min(frames, labels.size());
  Chunk c;
  c.labels = labels.substr(0, nlabels);
  labels.erase(0, nlabels);
  c.offset_ms = base_ms + total * 1000 / kRate;
  c.samples = std::move(samples);
  samples = {};
  samples.reserve(chunk_samples);
  total += n;
  return c;
}

}  // namespace plinthora::mixer
