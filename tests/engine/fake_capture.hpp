#pragma once
// A capture factory for tests and benchmarks: it feeds a generated tone (or
// silence) into the mixer's two sources at real time, can refuse either
// source, report a stream error, or hold its start until told to go on.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/capture_factory.hpp"
#include "mixer/source_feed.hpp"

namespace plinthora::engine::testing {

using namespace std::chrono_literals;

// What the fake capture does at its next start.
struct FakeSources {
  bool system = true;
  bool microphone = true;
  float system_level = 0.3f;  // amplitude of a tone; 0 is silence
  float microphone_level = 0.0f;
  std::optional<std::string> stream_error;       // reported once audio flows
  std::optional<std::shared_future<void>> gate;  // the start waits for it
};

inline FakeSources sources(bool system, bool microphone, float system_level = 0.3f,
                           float microphone_level = 0) {
  FakeSources s;
  s.system = system;
  s.microphone = microphone;
  s.system_level = system_level;
  s.microphone_level = microphone_level;
  return s;
}

// Feeds both sources at real time, 10 ms at a time, until destroyed.
class FakeHandle : public CaptureHandle {
 public:
  FakeHandle(mixer::SharedMixer mix, FakeSources cfg, ErrorCallback on_error) {
    thread_ = std::thread([this, mix, cfg, on_error] {
      mixer::SourceFeed system(mix, 0, 16000, 1);
      mixer::SourceFeed microphone(mix, 1, 16000, 1);
      std::vector<float> block(160);
      std::uint64_t n = 0;
      auto next = std::chrono::steady_clock::now();
      bool reported = false;
      while (!stop_.load()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
          block[i] = static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(n + i) / 16000.0));
        }
        n += block.size();
        std::vector<float> s(block), m(block);
        for (auto& v : s) v *= cfg.system_level;
        for (auto& v : m) v *= cfg.microphone_level;
        if (cfg.system) system.feed_mono(s);
        if (cfg.microphone) microphone.feed_mono(m);
        if (cfg.stream_error && !reported) {
          reported = true;
          (*on_error)(*cfg.stream_error);
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
      timespec cpu{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
      feeder_cpu_ns() += static_cast<std::int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
    });
  }
  ~FakeHandle() override {
    stop_ = true;
    thread_.join();
  }
  // CPU time that feeding took, known once the handle is gone.
  static std::atomic<std::int64_t>& feeder_cpu_ns() {
    static std::atomic<std::int64_t> ns{0};
    return ns;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The factory and what it was asked.
class FakeCapture {
 public:
  FakeSources next;
  std::atomic<int> starts{0};

  CaptureFactory factory() {
    return std::make_shared<const std::function<Result<CaptureStarted>(mixer::SharedMixer, ErrorCallback)>>(
        [this](mixer::SharedMixer mix, ErrorCallback on_error) -> Result<CaptureStarted> {
          ++starts;
          FakeSources cfg;
          {
            std::lock_guard lock(mu_);
            cfg = next;
          }
          if (cfg.gate) cfg.gate->wait();
          if (!cfg.system && !cfg.microphone) {
            return err("system audio: refused by the test; microphone: refused by the test");
          }
          CaptureStarted started;
          if (cfg.system) started.sources.push_back("system");
          if (!cfg.system) (*on_error)("system audio: refused by the test");
          if (cfg.microphone) started.sources.push_back("microphone");
          if (!cfg.microphone) (*on_error)("microphone: refused by the test");
          started.handle = std::make_unique<FakeHandle>(mix, cfg, on_error);
          return started;
        });
  }
  void set(FakeSources s) {
    std::lock_guard lock(mu_);
    next = std::move(s);
  }

 private:
  std::mutex mu_;
};

}  // namespace plinthora::engine::testing
