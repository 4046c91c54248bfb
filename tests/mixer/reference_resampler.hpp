/*
 * Converts blocks at a source rate to 16 kHz and carries state between blocks. Above 16,000 Hz
 * each input first goes through a 31-tap low-pass filter, with the last 30 inputs kept as history.
 * The filtered samples are then linearly interpolated at a step of rate/16000, and the fractional
 * read position and the last filtered sample carry into the next block.
 */
#pragma once
// The conversion written out step by step, as plainly as possible: the
// optimised Resampler must match it bit for bit.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/dsp.hpp"

namespace plinthora::mixer::testing {

struct ReferenceResampler {
  std::vector<float> taps;
  std::vector<float> history;
  std::optional<float> last;
  double step;
  double pos = 0.0;

  explicit ReferenceResampler(std::uint32_t rate) {
    // Rates 0 and 1 both act as 1 Hz, giving a step of 1/16000.
    const std::uint32_t r = rate < 1 ? 1 : rate;
    if (rate >= 16001) {
      taps = audio::lowpass_taps(31, 7200.0f / static_cast<float>(r));
      history.assign(30, 0.0f);
    }
    step = static_cast<double>(r) / 16000.0;
  }

  std::vector<float> convert(const std::vector<float>& in) {
    std::vector<float> out;
    if (in.empty()) return out;
    if (step == 1.0) return in;
    std::vector<float> y;
    if (!taps.empty()) {
      std::vector<float> buf = history;
      buf.insert(buf.end(), in.begin(), in.end());
      for (std::size_t i = 0; i < in.size(); ++i) {
        float acc = 0.0f;
        // At k = 30 the term is the current input in[i] times taps[0]. The fixed ascending
        // summation order is what the optimised kernel must reproduce to give the same bits.
        for (std::size_t k = 0; k <= 30; ++k) acc += buf[i + k] * taps[30 - k];
        y.push_back(acc);
      }
      // When the block is shorter than 30, the kept tail still includes part of the old history.
      history.assign(buf.end() - 30, buf.end());
    } else {
      y = in;
    }
    std::vector<float> v;
    // Putting the previous block's last sample first lets interpolation span the block boundary;
    // pos is measured from it.
    if (last) v.push_back(*last);
    v.insert(v.end(), y.begin(), y.end());
    const double L = static_cast<double>(v.size() - 1);
    while (pos < L) {
      const double j = std::floor(pos);
      const float t = static_cast<float>(pos - j);
      const auto ji = static_cast<std::size_t>(j);
      out.push_back((1.0f - t) * v[ji] + v[ji + 1] * t);
      pos = pos + step;
    }
    // Index L becomes index 0 of the next block's v, where last will sit. At 8 kHz, {0,1,2} gives
    // outputs at 0, 0.5, 1 and 1.5, and pos drops from 2 to 0. Then {4,8} with 2 in front gives 2,
    // 3, 4 and 6.
    pos = pos - L;
    last = v.back();
    return out;
  }
};

}  // namespace plinthora::mixer::testing
