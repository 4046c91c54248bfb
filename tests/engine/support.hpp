#pragma once
// What the engine tests share: a capture factory that feeds generated audio
// into the mixer, an event sink that keeps what it heard, the local API
// server, and an engine fixture with short timings.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/wav.hpp"
#include "engine/api_peer.hpp"
#include "engine/engine.hpp"
#include "engine/fake_capture.hpp"
#include "mixer/source_feed.hpp"
#include "tus/tus_peer.hpp"

namespace plinthora::engine::testing {

using namespace std::chrono_literals;
using plinthora::testing::make_temp_dir;
using plinthora::testing::read_file;
using plinthora::testing::wait_until;

// Keeps every event, in order.
class RecordingSink : public EventSink {
 public:
  void status(const Status& s) override {
    if (throw_once_.exchange(false)) throw std::runtime_error("sink broke");
    std::lock_guard lock(mu_);
    events_.push_back("status " + s.to_json());
    statuses_.push_back(s);
  }
  void error(const std::string& message) override {
    std::lock_guard lock(mu_);
    events_.push_back("error " + message);
    errors_.push_back(message);
  }
  std::vector<Status> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mu_);
    return errors_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The next status event fails, as a faulty sink would.
  void throw_once() { throw_once_ = true; }
  bool has_error(const std::string& text) const {
    auto e = errors();
    return std::find(e.begin(), e.end(), text) != e.end();
  }
  bool has_error_starting(const std::string& prefix) const {
    auto e = errors();
    return std::any_of(e.begin(), e.end(), [&](const std::string& m) { return m.starts_with(prefix); });
  }

 private:
  std::atomic<bool> throw_once_{false};
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<Status> statuses_;
  std::vector<std::string> errors_;
};

inline EngineConfig short_config() {
  EngineConfig c;
  c.chunk_ms = 500;
  c.lag_ms = 100;
  c.retry_initial = 50ms;
  c.retry_max = 400ms;
  c.pass_wait = 5s;
  c.idle_wait = 300ms;
  c.post_limit = 3s;
  return c;
}

// A scratch directory with an API server, a runtime and an engine over a
// queue in the directory.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : dir_(make_temp_dir("plinthora-engine")), api_(dir_ / "server") {}
  ~EngineTest() override {
    // A test that failed half-way leaves no capture thread behind.
    if (engine_ && engine_->status().recording) stop();
    engine_.reset();
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Engine& engine(EngineConfig config = short_config(), queue::Syscalls sys = {}) {
    if (!engine_) {
      engine_ = Engine::make(queue_root(), rt_->handle(), sink_, capture_.factory(), config, std::move(sys));
    }
    return *engine_;
  }
  // A new engine over the same queue, as after a restart of the application.
  Engine& restart(EngineConfig config = short_config()) {
    engine_.reset();
    rt_ = std::make_unique<runtime::Runtime>(2, 4);
    return engine(config);
  }
  std::filesystem::path queue_root() const { return dir_ / "pending"; }
  std::string api_url() const { return api_.base(); }

  StartParams params(const std::string& meeting, std::uint64_t offset = 0) const {
    return StartParams{meeting, api_url(), std::string("tok-1"), offset};
  }
  Status stop() { return runtime::block_on(rt_->handle(), engine_->stop()); }
  bool meeting_dir_gone(const std::string& meeting) const {
    return !std::filesystem::exists(queue_root() / meeting);
  }

  std::filesystem::path dir_;
  ApiPeer api_;
  std::unique_ptr<runtime::Runtime> rt_ = std::make_unique<runtime::Runtime>(2, 4);
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  FakeCapture capture_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace plinthora::engine::testing
