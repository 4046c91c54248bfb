#pragma once
// What the engine's capture thread does with a recording's mixer, reduced to
// what the capture tests look at: every 100 ms it mixes up to the elapsed
// time minus 300 ms and cuts 6-second chunks with their speaker labels.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mixer/chunker.hpp"
#include "mixer/mixer.hpp"

namespace plinthora::testing {

class Pump {
 public:
  explicit Pump(mixer::SharedMixer mixer) : mixer_(std::move(mixer)), thread_([this] { run(); }) {}
  ~Pump() { finish(); }

  // Milliseconds since the pump started: the recording's clock.
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
        .count();
  }

  // Mixes what is left, cuts the last chunk and gives the labels of all
  // chunks, one per 100 ms from the start.
  std::string finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      pull(now_ms());
      (void)mixer_->lock([&](mixer::Mixer& m) {
        m.close_frame();
        chunker_.labels += m.take_labels();
      });
      chunks_.push_back(chunker_.take());
    }
    std::string labels;
    for (const auto& c : chunks_) labels += c.labels;
    return labels;
  }

  const std::vector<mixer::Chunk>& chunks() const { return chunks_; }

  // Whether source `index` has delivered anything yet.
  bool heard(std::size_t index) const { return heard_[index]; }

 private:
  void run() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pull(now_ms() - 300);
    }
  }

  void pull(std::int64_t until_ms) {
    if (until_ms <= 0) return;
    std::vector<float> mix;
    (void)mixer_->lock([&](mixer::Mixer& m) {
      for (std::size_t j = 0; j < m.queues.size() && j < mixer::kSourceCount; ++j) {
        if (!m.queues[j].empty()) heard_[j] = true;
      }
      mix = m.pull_until(static_cast<std::uint64_t>(until_ms) * 16);
      chunker_.labels += m.take_labels();
    });
    for (auto& c : chunker_.push(mix)) chunks_.push_back(std::move(c));
  }

  mixer::SharedMixer mixer_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mixer::Chunker chunker_{96000, 0};
  std::vector<mixer::Chunk> chunks_;
  std::atomic<bool> heard_[mixer::kSourceCount] = {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plinthora::testing
