#pragma once
// The two converted sources meet here: summed into one 16 kHz mix, with one
// speaker label per 100 ms saying who was audible. Shared by the capture
// callbacks and the pump behind one mutex (see SharedMixer).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mixer/sample_queue.hpp"
#include "util/guarded.hpp"

namespace plinthora::mixer {

inline constexpr std::size_t kRate = 16000;
inline constexpr std::size_t kFrameSamples = 1600;  // one speaker label: 100 ms
inline constexpr std::size_t kSourceCount = 2;      // 0 system audio, 1 microphone
inline constexpr double kSilenceRms = 0.01;

// Indices, ascending, of the sources whose RMS counts as active next to the
// loudest: twice their RMS strictly above it (so a NaN is never active).
std::vector<std::size_t> classify_frame(std::span<const double> rms, double loudest);

class Mixer {
 public:
  Mixer();

  // The mix of sample indices [pulled, until); empty when until <= pulled.
  // Closes every label frame completed on the way and trims each queue to
  // max_backlog, even when nothing is mixed.
  std::vector<float> pull_until(std::uint64_t until);

  // Appends the label of the current frame and starts a new one. The pump
  // calls it for the last, incomplete frame of a recording.
  void close_frame();

  // What is left once the sources have stopped: the mix up to the end of the
  // longest queue, with the last, incomplete label frame closed.
  std::vector<float> pull_rest();

  // The closed frames' labels, leaving none behind.
  std::string take_labels();

  std::vector<SampleQueue> queues;  // appended by the feeds, taken by pull_until
  std::vector<double> energy;       // per source: sum of squares in the current frame
  std::string labels;               // closed frames not yet taken by the pump
  std::uint64_t pulled = 0;
  std::size_t max_backlog = kRate;
  std::size_t frame_count = 0;

 private:
  std::vector<std::vector<float>> taken_;  // per source: samples taken by the last pull
};

// How the mixer is shared between the capture callbacks and the pump: a
// failure inside the lock poisons it, and everyone else then stops touching
// a mixer that may be half-updated.
using SharedMixer = std::shared_ptr<Guarded<Mixer>>;

SharedMixer make_shared_mixer();

}  // namespace plinthora::mixer
