#pragma once
// Cuts the mix into fixed-size chunks of 16-bit PCM, each with its speaker
// labels and its offset in the meeting. Owned by the capture thread alone.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plinthora::mixer {

struct Chunk {
  std::vector<std::int16_t> samples;  // mono, 16 kHz
  std::string labels;                 // one per started 100 ms, fewer if fewer were available
  std::uint64_t offset_ms = 0;        // from the start of the meeting
};

// Full scale maps to ±32767 with halves rounded away from zero; out-of-range
// values saturate and NaN becomes 0.
std::int16_t to_pcm16(float sample);

class Chunker {
 public:
  Chunker(std::size_t chunk_samples, std::uint64_t base_ms);

  // Converts and buffers samples; gives the chunks completed on the way.
  std::vector<Chunk> push(std::span<const float> samples);

  // Everything buffered as one chunk (shorter than chunk_samples at a stop).
  Chunk take();

  std::vector<std::int16_t> samples;  // the chunk being filled
  std::string labels;                 // labels not yet given to a chunk
  std::size_t chunk_samples;
  std::uint64_t base_ms;
  std::uint64_t total = 0;  // samples handed out in earlier chunks
};

}  // namespace plinthora::mixer
