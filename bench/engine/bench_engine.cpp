// One recording at the real chunk length (6 s) with generated audio, against
// the local API server, in real time (the pump follows the wall clock, so
// time cannot be compressed). Prints the CPU time of the engine's threads
// per hour of audio (the feeding of the fake sources and the server are not
// counted) and the delay from a chunk's save to the server's acceptance.
// PLINTHORA_BENCH_ENGINE_SECONDS sets the length (default 300).

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/api_peer.hpp"
#include "engine/engine.hpp"
#include "engine/fake_capture.hpp"

namespace {

using namespace plinthora;
using namespace std::chrono_literals;

class NullSink : public engine::EventSink {
 public:
  void status(const engine::Status&) override {}
  void error(const std::string& message) override {
    std::printf("bench_engine: error event: %s\n", message.c_str());
  }
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// CPU time of every thread of the process so far, by name (schedstat
// counts nanoseconds; the stat file's ticks are too coarse for this).
void print_threads() {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm"), sched(t.path() / "schedstat");
    std::string name;
    std::getline(comm, name);
    double ns = 0;
    sched >> ns;
    std::printf("thread %s %s: %.1f ms\n", t.path().filename().c_str(), name.c_str(), ns / 1e6);
  }
}

}  // namespace

int main() {
  int seconds = 300;
  if (const char* s = std::getenv("PLINTHORA_BENCH_ENGINE_SECONDS")) seconds = std::max(10, std::atoi(s));

  const auto dir = testing::make_temp_dir("plinthora-bench-engine");
  engine::testing::ApiPeer api(dir / "server");
  runtime::Runtime rt(2, 4);
  try {
    api.control({{"keepBodies", false}});
  } catch (const std::runtime_error&) {
    std::printf("bench_engine: the API server does not answer\n");
    return 1;
  }

  // The moment each chunk's WAV bytes are written, in save order.
  std::mutex mu;
  std::vector<std::int64_t> saved_at;
  queue::Syscalls sys;
  sys.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
      std::lock_guard lock(mu);
      saved_at.push_back(now_ms());
    }
    return ::write(fd, data, size);
  };

  engine::testing::FakeCapture capture;
  capture.set(engine::testing::sources(true, true, 0.3f, 0.1f));
  auto engine = engine::Engine::make(dir / "pending", rt.handle(), std::make_shared<NullSink>(),
                                     capture.factory(), engine::EngineConfig{}, sys);

  const double cpu_before = cpu_seconds();
  const double main_before = thread_cpu_seconds();
  auto started = engine->start(engine::StartParams{"bench", api.base(), std::string("tok"), 0});
  if (!started.ok()) {
    std::printf("bench_engine: start failed: %s\n", started.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  if (std::getenv("PLINTHORA_BENCH_ENGINE_THREADS")) print_threads();
  const auto stopped = runtime::block_on(rt.handle(), engine->stop());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::filesystem::exists(dir / "pending" / "bench") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // The main thread only waits here; what it spends is this benchmark's,
  // as is the feeding of the fake sources.
  const double cpu = cpu_seconds() - cpu_before - (thread_cpu_seconds() - main_before) -
                     static_cast<double>(engine::testing::FakeHandle::feeder_cpu_ns().load()) / 1e9;

  std::vector<nlohmann::json> accepted;
  try {
    accepted = api.accepted("bench");
  } catch (const std::runtime_error&) {
    std::printf("bench_engine: no log from the API server\n");
    return 1;
  }
  std::map<std::uint64_t, std::int64_t> accepted_at;
  for (const auto& c : accepted) {
    const std::uint64_t offset = std::stoull(c["offsetMs"].get<std::string>());
    if (!accepted_at.contains(offset)) accepted_at[offset] = c["receivedAt"];
  }
  std::vector<double> delays;
  {
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < saved_at.size(); ++i) {
      auto it = accepted_at.find(i * 6000);
      if (it != accepted_at.end()) delays.push_back(static_cast<double>(it->second - saved_at[i]));
    }
  }
  std::printf("recorded %d s of audio in %zu chunks, %zu accepted by the server, final status %s\n", seconds,
              saved_at.size(), accepted_at.size(), stopped.to_json().c_str());
  std::printf("engine CPU time: %.3f s, %.3f s per hour of audio (target < 2 s)\n", cpu,
              cpu * 3600.0 / seconds);
  std::printf("save to acceptance: median %.1f ms, p99 %.1f ms over %zu chunks (target median < 50 ms)\n",
              percentile(delays, 0.5), percentile(delays, 0.99), delays.size());
  engine.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return accepted_at.size() == saved_at.size() ? 0 : 1;
}
