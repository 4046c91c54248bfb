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
  const float r = std::round(x * 32767.0f);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(r);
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
