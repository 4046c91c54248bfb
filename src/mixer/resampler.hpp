#pragma once
// Per-source conversion to the 16 kHz clock: an anti-alias low-pass (only
// above 16 kHz) followed by linear interpolation. The filter history, the
// last sample and the fractional read position carry over between blocks, so
// the output does not depend on how the capture layer cuts its stream.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plinthora::mixer {

inline constexpr std::size_t kTaps = 31;
inline constexpr float kPassBandHz = 7200.0f;

class Resampler {
 public:
  // Rates 0 and 1 both count as 1 Hz. Never fails.
  explicit Resampler(std::uint32_t rate);

  // The low-pass alone: replaces y with exactly in.size() filtered samples
  // (the input itself when there are no taps) and advances `history`.
  void filter(std::span<const float> in, std::vector<float>& y);

  // Converts one mono block and appends the 16 kHz samples to out. An empty
  // block changes nothing.
  void convert(std::span<const float> in, std::vector<float>& out);

  std::vector<float> taps;     // empty at or below 16 kHz
  std::vector<float> history;  // the taps.size() - 1 inputs before the next block
  std::optional<float> last;   // final sample of the previous interpolation buffer
  double step = 1.0;           // input samples per output sample
  double pos = 0.0;            // read position of the next output, 0 at `last`

 private:
  // Filters `history` followed by `in` into dst[0 .. in.size()).
  void filter_into(std::span<const float> in, float* dst);

  std::vector<float> work_;  // history followed by the block
  std::vector<float> v_;     // last followed by the filtered block
};

namespace detail {

// The filter kernel: dst[i] = sum over k of buf[i + k] * rev[k] for i < n,
// accumulated in k order from zero. Exposed so tests can hold every path to
// the same bits.
enum class FirPath { Best, Portable, Wide };
bool wide_fir_available();
void fir(const float* buf, std::size_t n, const float* rev, std::size_t taps, float* dst, FirPath path);

}  // namespace detail

}  // namespace plinthora::mixer
