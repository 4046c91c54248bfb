#include "mixer/resampler.hpp"

#include <algorithm>
#include <cstring>

#include "audio/dsp.hpp"

namespace plinthora::mixer {
namespace {

// Lanes are independent outputs, so each output still sums its products in
// tap order from a zero start, exactly like the scalar formula; only how
// many outputs are computed side by side depends on the machine.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

// dst[i] = sum over k of buf[i + k] * rev[k] for i in [from, n), four
// vectors of outputs at a time; gives where it stopped. Vectors never cross
// a function boundary (that would change the ABI without AVX).
template <class V>
[[gnu::always_inline]] inline std::size_t fir_wide(const float* buf, std::size_t from, std::size_t n,
                                                   const float* rev, std::size_t taps, float* dst) {
  constexpr std::size_t w = sizeof(V) / sizeof(float);
  std::size_t i = from;
  for (; i + 4 * w <= n; i += 4 * w) {
    V a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const float* b = buf + i;
    for (std::size_t k = 0; k < taps; ++k) {
      const float c = rev[k];
      V x0, x1, x2, x3;
      std::memcpy(&x0, b + k, sizeof(V));
      std::memcpy(&x1, b + k + w, sizeof(V));
      std::memcpy(&x2, b + k + 2 * w, sizeof(V));
      std::memcpy(&x3, b + k + 3 * w, sizeof(V));
      a0 += x0 * c;
      a1 += x1 * c;
      a2 += x2 * c;
      a3 += x3 * c;
    }
    std::memcpy(dst + i, &a0, sizeof(V));
    std::memcpy(dst + i + w, &a1, sizeof(V));
    std::memcpy(dst + i + 2 * w, &a2, sizeof(V));
    std::memcpy(dst + i + 3 * w, &a3, sizeof(V));
  }
  return i;
}

void fir_tail(const float* buf, std::size_t from, std::size_t n, const float* rev, std::size_t taps,
              float* dst) {
  for (std::size_t i = from; i < n; ++i) {
    float a = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) a += buf[i + k] * rev[k];
    dst[i] = a;
  }
}

void fir_sse(const float* buf, std::size_t n, const float* rev, std::size_t taps, float* dst) {
  const std::size_t i = fir_wide<Lanes4>(buf, 0, n, rev, taps, dst);
  fir_tail(buf, i, n, rev, taps, dst);
}

// AVX2 only widens the lanes; no fused multiply-add is enabled, so results
// stay identical to the plain path.
[[gnu::target("avx2")]] void fir_avx2(const float* buf, std::size_t n, const float* rev, std::size_t taps,
                                      float* dst) {
  const std::size_t i = fir_wide<Lanes8>(buf, 0, n, rev, taps, dst);
  fir_tail(buf, i, n, rev, taps, dst);
}

using FirFn = void (*)(const float*, std::size_t, const float*, std::size_t, float*);

FirFn pick_fir() { return detail::wide_fir_available() ? fir_avx2 : fir_sse; }

}  // namespace

namespace detail {

bool wide_fir_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void fir(const float* buf, std::size_t n, const float* rev, std::size_t taps, float* dst, FirPath path) {
  switch (path) {
    case FirPath::Portable:
      fir_sse(buf, n, rev, taps, dst);
      return;
    case FirPath::Wide:
      fir_avx2(buf, n, rev, taps, dst);
      return;
    case FirPath::Best:
      break;
  }
  static const FirFn chosen = pick_fir();
  chosen(buf, n, rev, taps, dst);
}

}  // namespace detail

Resampler::Resampler(std::uint32_t rate) {
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  if (rate > 16000) {
    taps = audio::lowpass_taps(kTaps, kPassBandHz / static_cast<float>(r));
    history.assign(kTaps - 1, 0.0f);
  }
  step = static_cast<double>(r) / 16000.0;
}

void Resampler::filter_into(std::span<const float> in, float* dst) {
  const std::size_t hist = history.size();
  work_.resize(hist + in.size());
  std::copy(history.begin(), history.end(), work_.begin());
  std::copy(in.begin(), in.end(), work_.begin() + static_cast<std::ptrdiff_t>(hist));
  // Taps reversed so the inner loop walks both arrays forwards.
  float rev[kTaps * 4];
  const std::size_t count = taps.size();
  std::vector<float> rev_heap;
  float* r = rev;
  if (count > std::size(rev)) {
    rev_heap.resize(count);
    r = rev_heap.data();
  }
  for (std::size_t k = 0; k < count; ++k) r[k] = taps[count - 1 - k];
  detail::fir(work_.data(), in.size(), r, count, dst, detail::FirPath::Best);
  std::copy(work_.end() - static_cast<std::ptrdiff_t>(hist), work_.end(), history.begin());
}

void Resampler::filter(std::span<const float> in, std::vector<float>& y) {
  if (taps.empty()) {
    y.assign(in.begin(), in.end());
    return;
  }
  y.resize(in.size());
  filter_into(in, y.data());
}

void Resampler::convert(std::span<const float> in, std::vector<float>& out) {
  if (in.empty()) return;
  if (step == 1.0) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  // v = last (when present) followed by the filtered block.
  const std::size_t lead = last ? 1 : 0;
  v_.resize(lead + in.size());
  if (lead) v_[0] = *last;
  float* y = v_.data() + lead;
  if (taps.empty()) {
    std::copy(in.begin(), in.end(), y);
  } else {
    filter_into(in, y);
  }

  const float* v = v_.data();
  const double end = static_cast<double>(v_.size() - 1);
  double p = pos;
  out.reserve(out.size() + static_cast<std::size_t>(end / step) + 2);
  while (p < end) {
    const auto j = static_cast<std::size_t>(p);
    const float t = static_cast<float>(p - static_cast<double>(j));
    out.push_back((1.0f - t) * v[j] + v[j + 1] * t);
    p += step;
  }
  pos = p - end;
  last = v_.back();
}

}  // namespace plinthora::mixer
