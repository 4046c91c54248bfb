// Throughput of the capture path on one thread: 10 minutes of 48 kHz stereo
// system audio and 48 kHz mono microphone, in 10 ms callback blocks, through
// SourceFeed -> Mixer -> Chunker -> encode_wav with a pull every 250 ms of
// audio as the pump does. Also compares the conversion alone with
// libspeexdsp's resampler and counts heap allocations made by the callbacks.
#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/dsp.hpp"
#include "audio/wav.hpp"
#include "mixer/chunker.hpp"
#include "mixer/mixer.hpp"
#include "mixer/resampler.hpp"
#include "mixer/source_feed.hpp"

// Counts allocations only while `g_counting` is set, i.e. inside a callback.
namespace {
// run_pipeline sets this around the two feed calls of each block after the warm-up and clears it
// right after them.
std::atomic<bool> g_counting{false};
// main resets this before each pipeline run, so the best run's count is its own.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Replaces the global allocator for the whole program; a zero-byte request asks malloc for one
// byte so it still gets a distinct pointer, and failure throws as the standard requires.
void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The array form and the delete forms forward to malloc and free as well, so each allocation is
// released by the matching call.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace plinthora;

constexpr std::uint32_t kInRate = 48000;
constexpr std::size_t kBlockFrames = kInRate / 100;  // 10 ms
constexpr std::size_t kSeconds = 600;
// 60000 blocks of 480 frames.
constexpr std::size_t kBlocks = kSeconds * 100;
constexpr std::size_t kLoopSeconds = 10;  // input repeats every 10 s
// 480000 frames, a multiple of kBlockFrames, so no block runs past the loop's end.
constexpr std::size_t kLoopFrames = kLoopSeconds * kInRate;

struct Input {
  std::vector<float> system;  // stereo interleaved
  std::vector<float> mic;     // mono
};

// Speech-like material: a tone under a slow envelope for the system audio
// and noise in bursts for the microphone, so every label kind occurs.
Input make_input() {
  Input in;
  in.system.resize(kLoopFrames * 2);
  in.mic.resize(kLoopFrames);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < kLoopFrames; ++i) {
    const double t = static_cast<double>(i) / kInRate;
    // An envelope between 0 and 1 at 0.3 Hz; the left channel carries 220 Hz and the right 331 Hz.
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * t);
    in.system[2 * i] = static_cast<float>(0.4 * env * std::sin(2 * M_PI * 220 * t));
    in.system[2 * i + 1] = static_cast<float>(0.4 * env * std::sin(2 * M_PI * 331 * t));
    // A linear congruential generator; its top 24 bits, scaled by 2^24 and offset, give noise in
    // [-0.5, 0.5).
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
    // Half-second segments, the first of every three quiet: frames 0 to 23999 are near silence at
    // 0.001 scale, the next 48000 louder noise at 0.3.
    const bool talking = (i / (kInRate / 2)) % 3 != 0;
    in.mic[i] = static_cast<float>(talking ? 0.3 * noise : 0.001 * noise);
  }
  return in;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct PipelineFigures {
  double wall = 0;
  std::uint64_t chunks = 0;
  std::uint64_t wav_bytes = 0;
  std::uint64_t callback_calls = 0;
  std::uint64_t callback_allocations = 0;
};

PipelineFigures run_pipeline(const Input& in) {
  PipelineFigures f;
  auto shared = mixer::make_shared_mixer();
  mixer::SourceFeed system(shared, 0, kInRate, 2);
  mixer::SourceFeed mic(shared, 1, kInRate, 1);
  mixer::Chunker chunker(96000, 0);
  constexpr std::size_t kWarmupBlocks = 1000;  // 10 s for the scratch storage to grow
  // 4800 samples, 300 ms at the 16 samples per ms that elapsed counts in.
  constexpr std::uint64_t kLag = 300 * 16;     // the pump mixes up to 300 ms behind

  auto save = [&](const mixer::Chunk& c) {
    const auto bytes = audio::encode_wav(c.samples);
    f.wav_bytes += bytes.size();
    ++f.chunks;
  };
  const auto t0 = Clock::now();
  for (std::size_t b = 0; b < kBlocks; ++b) {
    // Wraps through the 10 s loop; the same input repeats 60 times over the 600 s.
    const std::size_t at = (b * kBlockFrames) % kLoopFrames;
    const bool count = b >= kWarmupBlocks;
    // Only the feed calls are counted; the pull, chunking and encoding below run with counting
    // off.
    g_counting.store(count, std::memory_order_relaxed);
    system.feed_interleaved({in.system.data() + 2 * at, 2 * kBlockFrames});
    mic.feed_mono({in.mic.data() + at, kBlockFrames});
    g_counting.store(false, std::memory_order_relaxed);
    if (count) f.callback_calls += 2;

    // Every 25 blocks (250 ms of input) the pump's pull is imitated. elapsed is the output
    // position at 160 samples per block: the pull at block 25 (4000) is skipped as not yet past
    // the lag, and the one at block 50 pulls up to 8000 - 4800 = 3200.
    if ((b + 1) % 25 == 0) {
      const std::uint64_t elapsed = (b + 1) * 160;
      if (elapsed <= kLag) continue;
      std::vector<float> mix;
      std::string labels;
      auto r = shared->lock([&](mixer::Mixer& m) {
        mix = m.pull_until(elapsed - kLag);
        labels = m.take_labels();
      });
      // A failed lock aborts the whole benchmark.
      if (!r.ok()) std::abort();
      chunker.labels += labels;
      for (const auto& c : chunker.push(mix)) save(c);
    }
  }
  // After the last block, everything left in the mixer is pulled and chunked, ignoring the lock's
  // result.
  std::vector<float> mix;
  std::string labels;
  (void)shared->lock([&](mixer::Mixer& m) {
    mix = m.pull_rest();
    labels = m.take_labels();
  });
  chunker.labels += labels;
  for (const auto& c : chunker.push(mix)) save(c);
  // A leftover of at least 1600 samples (100 ms at 16 samples per ms) is saved as a final chunk; a
  // shorter tail is dropped.
  if (chunker.samples.size() >= 1600) save(chunker.take());
  f.wall = seconds_since(t0);
  // Read once at the end, after main zeroed it for this run.
  f.callback_allocations = g_allocations.load();
  return f;
}

// Conversion alone of the stereo system audio, ours and speex's, over the
// same blocks: the down-mix is shared, the resampler differs.
double convert_ours(const Input& in, std::uint64_t& produced) {
  // The Resampler keeps its state across blocks; out is cleared each block, so produced adds only
  // that block's output.
  mixer::Resampler rs(kInRate);
  std::vector<float> mono, out;
  produced = 0;
  const auto t0 = Clock::now();
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::size_t at = (b * kBlockFrames) % kLoopFrames;
    audio::downmix_into({in.system.data() + 2 * at, 2 * kBlockFrames}, 2, mono);
    out.clear();
    rs.convert(mono, out);
    produced += out.size();
  }
  return seconds_since(t0);
}

double convert_speex(const Input& in, std::uint64_t& produced) {
  int error = 0;
  SpeexResamplerState* st = speex_resampler_init(1, kInRate, 16000, 3, &error);
  if (!st || error != 0) std::abort();
  // Drops the resampler's leading zero output so its sample count can be compared with ours.
  speex_resampler_skip_zeros(st);
  // out has room for 480 samples, more than the 160 a 480-frame block yields at one third of the
  // rate.
  std::vector<float> mono, out(kBlockFrames);
  produced = 0;
  const auto t0 = Clock::now();
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::size_t at = (b * kBlockFrames) % kLoopFrames;
    audio::downmix_into({in.system.data() + 2 * at, 2 * kBlockFrames}, 2, mono);
    spx_uint32_t in_len = static_cast<spx_uint32_t>(mono.size());
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
    // in_len and out_len go in as capacities and come back as the counts consumed and written.
    speex_resampler_process_float(st, 0, mono.data(), &in_len, out.data(), &out_len);
    produced += out_len;
  }
  const double wall = seconds_since(t0);
  speex_resampler_destroy(st);
  return wall;
}

// The filter kernel alone over the same number of inputs, per path, to show
// what a machine without AVX2 would get.
double filter_only(const Input& in, mixer::detail::FirPath path) {
  // A cutoff of 7200 Hz as a fraction of the 48 kHz input rate (0.15); the taps are reversed so
  // the filter runs as a plain dot product over the buffer.
  const auto taps = audio::lowpass_taps(mixer::kTaps, 7200.0f / kInRate);
  const std::vector<float> rev(taps.rbegin(), taps.rend());
  // The first kTaps - 1 slots of buf are history, left at zero; each block copies 480 microphone
  // samples after them.
  std::vector<float> buf(kBlockFrames + mixer::kTaps - 1), out(kBlockFrames);
  const auto t0 = Clock::now();
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::size_t at = (b * kBlockFrames) % kLoopFrames;
    std::copy(in.mic.begin() + static_cast<std::ptrdiff_t>(at),
              in.mic.begin() + static_cast<std::ptrdiff_t>(at + kBlockFrames),
              buf.begin() + mixer::kTaps - 1);
    // The path is forced, so the portable kernel is timed even on a machine that would use the
    // wide one.
    mixer::detail::fir(buf.data(), kBlockFrames, rev.data(), rev.size(), out.data(), path);
  }
  return seconds_since(t0);
}

}  // namespace

int main() {
  const Input in = make_input();
  std::printf("bench_audio: %zu s of 48 kHz stereo system audio + 48 kHz mono microphone, %zu-frame blocks\n",
              kSeconds, kBlockFrames);

  PipelineFigures best;
  // Best of three by wall time; the first run is always taken, and g_allocations is zeroed before
  // each so best carries its own count.
  for (int rep = 0; rep < 3; ++rep) {
    g_allocations.store(0);
    const PipelineFigures f = run_pipeline(in);
    if (rep == 0 || f.wall < best.wall) best = f;
  }
  std::printf("pipeline (SourceFeed -> Mixer -> Chunker -> encode_wav), best of 3:\n");
  std::printf("  wall time            %.4f s\n", best.wall);
  // Seconds of audio per second of work: 600 divided by the wall time.
  std::printf("  real-time factor     %.0fx (target >= 2000x)\n", kSeconds / best.wall);
  std::printf("  chunks written       %llu (%llu WAV bytes)\n", static_cast<unsigned long long>(best.chunks),
              static_cast<unsigned long long>(best.wav_bytes));
  std::printf("  callback allocations %llu in %llu steady-state feed calls (after 10 s warm-up)\n",
              static_cast<unsigned long long>(best.callback_allocations),
              static_cast<unsigned long long>(best.callback_calls));

  double ours = 1e9, speex = 1e9;
  std::uint64_t ours_out = 0, speex_out = 0;
  for (int rep = 0; rep < 3; ++rep) {
    ours = std::min(ours, convert_ours(in, ours_out));
    speex = std::min(speex, convert_speex(in, speex_out));
  }
  std::printf("conversion of 48 kHz stereo to 16 kHz mono (down-mix + resample), best of 3:\n");
  std::printf("  ours                 %.4f s, %.0fx real time, %llu samples out\n", ours, kSeconds / ours,
              static_cast<unsigned long long>(ours_out));
  std::printf("  speexdsp quality 3   %.4f s, %.0fx real time, %llu samples out\n", speex, kSeconds / speex,
              static_cast<unsigned long long>(speex_out));
  // Above 1 means ours converted the same blocks in less time than speex.
  std::printf("  throughput ratio     ours / speex = %.2f (target >= 1)\n", speex / ours);

  using mixer::detail::FirPath;
  // The wide path is timed and printed only when it is available.
  const bool wide = mixer::detail::wide_fir_available();
  double portable = 1e9, widest = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    portable = std::min(portable, filter_only(in, FirPath::Portable));
    if (wide) widest = std::min(widest, filter_only(in, FirPath::Wide));
  }
  std::printf("31-tap filter alone, %zu s of 48 kHz mono, best of 3 (in use: %s):\n", kSeconds,
              wide ? "AVX2" : "portable");
  std::printf("  portable (4 lanes)   %.4f s, %.0fx real time\n", portable, kSeconds / portable);
  if (wide) std::printf("  AVX2 (8 lanes)       %.4f s, %.0fx real time\n", widest, kSeconds / widest);
  return 0;
}
