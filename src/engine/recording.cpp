/*
 * Runs one meeting recording at a time, from start through capture to stop. start checks its input
 * and claims the slot under state_mu_ with a new generation number. It writes the meeting's
 * metadata, launches a detached capture thread, and blocks on a future until that thread reports
 * its sources or an error. The capture thread pulls mixed audio every 250 ms into a Chunker, saves
 * finished chunks to the queue, flushes the rest once stopped, and clears its state entries.
 * begin_stop raises the shared stop flag; finish_stop then waits for the thread's latch and one
 * drain pass. Cleanup steps compare generations so that they only touch the run that created them.
 */
#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "engine/engine.hpp"
#include "mixer/mixer.hpp"

namespace plinthora::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRate = mixer::kRate;
constexpr auto kPumpInterval = std::chrono::milliseconds(250);
// emit_status is checked only after each pump wake, so the real spacing rounds up to the next 250
// ms cycle.
constexpr auto kStatusEvery = std::chrono::seconds(2);
// The shortest tail kept at a stop: 100 ms.
constexpr std::size_t kMinTailSamples = mixer::kFrameSamples;

// Integer division rounds down, so a count short of one millisecond's worth gives 0.
std::uint64_t ms_of(std::uint64_t samples) { return samples * 1000 / kRate; }

// Carries the mixed samples and the labels taken with them out of the mixer lock in one piece, so
// both come from the same pull.
struct Pulled {
  std::vector<float> samples;
  std::string labels;
};

// The mixer is poisoned when a holder failed inside: the pump cannot go on.
Pulled unwrap(Result<Pulled> r) {
  // The throw ends pump; capture_main catches it, logs it and calls end_capture with
  // remove_recording false, so the recording entry stays for a later stop to take.
  if (!r.ok()) throw std::runtime_error(r.error());
  return std::move(r).value();
}

}  // namespace

Result<Status> Engine::start(StartParams p) {
  if (auto safe = queue::safe_id(p.meeting_id); !safe.ok()) return err(std::move(safe).error());
  if (!p.api_url.starts_with("http://") && !p.api_url.starts_with("https://")) {
    return err("apiUrl must be an http(s) URL");
  }
  // The token is checked before it is stored, so an invalid one leaves the previous token in
  // place.
  if (p.token && !valid_token(*p.token)) return err("invalid token");
  if (p.token) (void)set_token(p.token);

  // These are shared because the detached capture thread holds them too and may outlive this call.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto recorded = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto done = std::make_shared<runtime::Latch>();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_mu_);
    if (state_.recording) return err("already recording meeting " + state_.recording->meeting_id);
    if (state_.starting) return err("already recording meeting " + state_.starting->meeting_id);
    // Every start gets a new generation; a late cleanup from an earlier run compares against it
    // and leaves this run's entries alone.
    generation = ++state_.generation;
    state_.offline = false;
    state_.meeting_ended = false;
    state_.last_error.reset();
    state_.starting = Starting{p.meeting_id, stop, done, generation};
    // wait_for_captures waits until this list is empty, so every capture thread must remove its
    // entry.
    state_.capturing.emplace_back(p.meeting_id, generation);
  }
  // Undoes the claim made above. starting is cleared only if it still belongs to this generation.
  auto failed = [&](std::string text) -> Result<Status> {
    {
      std::lock_guard lock(state_mu_);
      if (state_.starting && state_.starting->generation == generation) state_.starting.reset();
      std::erase(state_.capturing, std::pair(p.meeting_id, generation));
    }
    capture_ended_.notify_all();
    // A stop that arrived during the start waits on this latch; without a
    // capture thread nobody else would ever set it.
    done->set();
    return err(std::move(text));
  };

  std::string api = p.api_url;
  while (!api.empty() && api.back() == '/') api.pop_back();
  Result<void> wrote;
  {
    // A drain that is about to remove this meeting's directory does it
    // wholly before or wholly after this write, never in between.
    std::lock_guard lock(dir_mu_);
    wrote = queue_.set_meta(p.meeting_id, queue::MeetingMeta{api, false});
  }
  if (!wrote.ok()) return failed(std::move(wrote).error());

  StartResult started;
  auto first = started.get_future();
  try {
    // The thread holds shared_from_this, so the Engine stays alive while it runs; once detached,
    // it reports back only through started and done.
    std::thread t(&Engine::capture_main, shared_from_this(), p.meeting_id, generation, p.start_offset_ms,
                  stop, recorded, std::move(started), done);
    t.detach();
  } catch (const std::system_error& e) {
    return failed(e.what());
  }

  // If the thread ends without setting the promise, get throws future_error, which is caught, and
  // this default text becomes the error.
  Result<std::vector<std::string>> sources = err("capture thread died");
  try {
    sources = first.get();
  } catch (const std::future_error&) {
  }
  if (!sources.ok()) return failed(std::move(sources).error());

  {
    std::lock_guard lock(state_mu_);
    state_.starting.reset();
    // A stop that came during the start has already taken this recording.
    if (!stop->load()) {
      state_.recording =
          Recording{done, p.meeting_id, std::move(sources).value(), stop, recorded, generation};
    }
  }
  ensure_drain(p.meeting_id);
  Status s = status();
  sink_->status(s);
  return s;
}

void Engine::capture_main(std::shared_ptr<Engine> self, std::string meeting_id, std::uint64_t generation,
                          std::uint64_t start_offset_ms, std::shared_ptr<std::atomic<bool>> stop,
                          std::shared_ptr<std::atomic<std::uint64_t>> recorded, StartResult started,
                          std::shared_ptr<runtime::Latch> done) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), "plinthora-captu");
  try {
    // If capture_ fails, pump returns early without end_capture; start's failed handler then
    // clears the entries and sets the latch.
    self->pump(generation, meeting_id, start_offset_ms, stop, recorded, started);
  } catch (const std::exception& e) {
    runtime::log_line("engine", std::string("capture thread failed: ") + e.what());
    self->end_capture(meeting_id, generation, false);
  }
  // The latch is set on every exit path and after end_capture, so a stop that wakes on it finds
  // the capture entry already gone.
  done->set();
}

void Engine::pump(std::uint64_t generation, const std::string& meeting_id, std::uint64_t start_offset_ms,
                  const std::shared_ptr<std::atomic<bool>>& stop,
                  const std::shared_ptr<std::atomic<std::uint64_t>>& recorded, StartResult& started) {
  mixer::SharedMixer mix = mixer::make_shared_mixer();
  // A weak pointer keeps the error callback, which the capture may hold onto, from keeping the
  // Engine alive.
  std::weak_ptr<Engine> weak = weak_from_this();
  ErrorCallback on_error =
      std::make_shared<const std::function<void(std::string)>>([weak](std::string message) {
        if (auto engine = weak.lock()) engine->report(message);
      });

  auto got = (*capture_)(mix, on_error);
  if (!got.ok()) {
    started.set_value(err(std::move(got).error()));
    return;
  }
  std::unique_ptr<CaptureHandle> handle = std::move(got->handle);
  started.set_value(got->sources);

  // Each wake asks the mixer for audio up to lag_ms behind the time since this point. For example,
  // with elapsed 1000 ms and lag_ms 300, the target is 700 ms. Until lag_ms has passed, the target
  // stays 0.
  const auto clock = Clock::now();
  // For example, chunk_ms 2000 gives 2 seconds' worth of samples; the Chunker raises a result of 0
  // to 1.
  const auto chunk_samples = static_cast<std::size_t>(config_.chunk_ms * kRate / 1000);
  mixer::Chunker chunker(chunk_samples, start_offset_ms);
  auto last_status = clock;

  while (!stop->load()) {
    std::this_thread::sleep_for(kPumpInterval);
    const auto now = Clock::now();
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - clock).count());
    const std::uint64_t target = elapsed > config_.lag_ms ? elapsed - config_.lag_ms : 0;
    Pulled p = unwrap(mix->lock([&](mixer::Mixer& m) {
      std::vector<float> mixed = m.pull_until(target * kRate / 1000);
      return Pulled{std::move(mixed), m.take_labels()};
    }));
    chunker.labels += p.labels;
    save_chunks(meeting_id, chunker.push(p.samples));
    // Counts both the samples already handed out in chunks and those still pending in the chunker.
    recorded->store(ms_of(chunker.total + chunker.samples.size()));
    if (Clock::now() - last_status >= kStatusEvery) {
      last_status = Clock::now();
      emit_status();
    }
  }

  // Both sources stop before the rest is mixed.
  handle.reset();
  Pulled rest = unwrap(mix->lock([](mixer::Mixer& m) {
    std::vector<float> mixed = m.pull_rest();
    return Pulled{std::move(mixed), m.take_labels()};
  }));
  chunker.labels += rest.labels;
  std::vector<mixer::Chunk> last = chunker.push(rest.samples);
  // A leftover shorter than kMinTailSamples is dropped rather than saved as a final chunk.
  if (chunker.samples.size() >= kMinTailSamples) last.push_back(chunker.take());
  save_chunks(meeting_id, last);
  // true removes state_.recording only if it still holds this generation; a stop has usually
  // removed it already.
  end_capture(meeting_id, generation, true);
  emit_status();
}

void Engine::end_capture(const std::string& meeting_id, std::uint64_t generation, bool remove_recording) {
  {
    std::lock_guard lock(state_mu_);
    if (remove_recording && state_.recording && state_.recording->generation == generation) {
      state_.recording.reset();
    }
    std::erase(state_.capturing, std::pair(meeting_id, generation));
  }
  capture_ended_.notify_all();
}

bool Engine::wait_for_captures(Clock::time_point deadline) const {
  std::unique_lock lock(state_mu_);
  // Returns false if the deadline passes while any capture is still listed.
  return capture_ended_.wait_until(lock, deadline, [&] { return state_.capturing.empty(); });
}

void Engine::save_chunks(const std::string& meeting_id, const std::vector<mixer::Chunk>& chunks) {
  for (const auto& c : chunks) {
    // A failed save is reported and the loop goes on, so one bad chunk does not stop the rest; the
    // drain is woken for every chunk either way.
    auto saved = queue_.save(meeting_id, c.offset_ms, c.samples, c.labels);
    if (!saved.ok()) report("could not save audio chunk: " + saved.error());
    ensure_drain(meeting_id)->notify_one();
  }
}

std::optional<Stopping> Engine::begin_stop() {
  std::shared_ptr<std::atomic<bool>> flag;
  std::optional<Stopping> stopping;
  {
    std::lock_guard lock(state_mu_);
    if (state_.recording) {
      flag = state_.recording->stop;
      stopping = Stopping{state_.recording->meeting_id, state_.recording->done};
      // The running recording is taken out of state here, so a second stop finds nothing to stop.
      state_.recording.reset();
    } else if (state_.starting) {
      // The start is still waiting for its capture thread: stopping it
      // like a running recording keeps the user's stop from being lost.
      flag = state_.starting->stop;
      stopping = Stopping{state_.starting->meeting_id, state_.starting->done};
    }
  }
  // The flag is raised outside the lock; the capture thread polls it between pump cycles.
  if (flag) flag->store(true);
  return stopping;
}

runtime::Task<Status> Engine::stop() { return finish_stop(begin_stop()); }

runtime::Task<Status> Engine::finish_stop(std::optional<Stopping> stopping) {
  // Keeps the Engine alive while the coroutine is suspended in the awaits below.
  auto self = shared_from_this();
  if (stopping) {
    co_await stopping->done->wait();
    emit_status();
    co_await wait_for_pass(stopping->meeting_id);
  }
  Status s = status();
  sink_->status(s);
  co_return s;
}

runtime::Task<void> Engine::wait_for_pass(std::string meeting_id) {
  Drain d;
  {
    std::lock_guard lock(drains_mu_);
    auto it = drains_.find(meeting_id);
    if (it == drains_.end()) co_return;
    d = it->second;
  }
  // The pass being waited for is one that makes the done count exceed this snapshot of started.
  const std::uint64_t target = d.started->load();
  d.wake->notify_one();
  const auto deadline = Clock::now() + config_.pass_wait;
  for (;;) {
    // Subscribing before the check means a pass that finishes between the check and the wait is
    // not missed.
    runtime::Notify::Subscription sub = d.pass_done->subscribe();
    if (d.done->load() > target) co_return;
    {
      std::lock_guard lock(drains_mu_);
      auto it = drains_.find(meeting_id);
      // A drain that is gone or replaced by a new one cannot finish the awaited pass, so waiting
      // stops.
      if (it == drains_.end() || it->second.wake != d.wake) co_return;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) co_return;
    // A timed-out wait ends the whole wait, even if some of the deadline remains.
    if (!co_await runtime::within(sub.wait(), left)) co_return;
  }
}

}  // namespace plinthora::engine
