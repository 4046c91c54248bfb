#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>

namespace plinthora::runtime {

void log_line(std::string_view who, std::string_view text) {
  std::string line = "[plinthora-desktop] ";
  line.append(who).append(": ").append(text).append("\n");
  // One write per line, so lines of different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

// The completion of a spawned task: an exception is logged and passed on.
struct SpawnDone {
  std::string who;
  Failure on_failure;

  void operator()(std::exception_ptr e) const {
    if (!e) return;
    std::string text;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      text = x.what();
    } catch (...) {
      text = "unknown exception";
    }
    log_line(who, "task ended by an exception: " + text);
    if (on_failure) on_failure(text);
  }
};

}  // namespace

void Handle::spawn(Task<void> task, std::string who, Failure on_failure) const {
  // A thread that outlives the runtime's shutdown (a capture thread still
  // flushing at exit) must not touch the stopped context; its task is
  // dropped unstarted.
  if (stopping()) return;
  asio::co_spawn(asio::make_strand(io_), std::move(task), SpawnDone{std::move(who), std::move(on_failure)});
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(workers == 0 ? 1 : workers)),
      guard_(asio::make_work_guard(io_)),
      pool_(blocking_threads == 0 ? 1 : blocking_threads) {
  const std::size_t n = workers == 0 ? 1 : workers;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  stopping_->store(true);
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  pool_.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// ---- Notify

struct Notify::Shared {
  std::mutex mu;
  std::list<std::shared_ptr<Waiter>> waiters;  // subscribed, not yet woken
  bool stored = false;
};

struct Notify::Waiter {
  std::shared_ptr<Shared> owner;
  bool fired = false;
  // Set while a task waits: resumes it with the given error. It owns the
  // waiting task, so whoever drops it without calling it ends the task.
  std::function<void(std::error_code)> resume;
  struct Tracker* tracker = nullptr;
};

// The io_context does not know the tasks parked in a Notify. This service
// of the context does: when the context is destroyed it drops them, as it
// drops every other pending operation, so that tasks waiting forever (and
// what they own) do not outlive the runtime.
struct Tracker : asio::detail::execution_context_service_base<Tracker> {
  explicit Tracker(asio::execution_context& ctx) : execution_context_service_base<Tracker>(ctx) {}

  void add(std::shared_ptr<Notify::Waiter> w) {
    std::lock_guard lock(mu);
    parked.push_back(std::move(w));
  }
  void remove(const Notify::Waiter* w) {
    std::lock_guard lock(mu);
    std::erase_if(parked, [w](const auto& p) { return p.get() == w; });
  }
  void shutdown() override;

  std::mutex mu;
  std::vector<std::shared_ptr<Notify::Waiter>> parked;
};

void Tracker::shutdown() {
  std::vector<std::shared_ptr<Notify::Waiter>> all;
  {
    std::lock_guard lock(mu);
    all.swap(parked);
  }
  std::vector<std::function<void(std::error_code)>> dropped;
  for (auto& w : all) {
    std::lock_guard lock(w->owner->mu);
    if (w->resume) dropped.push_back(std::exchange(w->resume, {}));
    w->tracker = nullptr;
  }
  // Destroyed outside every lock: ending a task may end others.
  dropped.clear();
}

namespace {

using Resume = std::function<void(std::error_code)>;

// Takes a waiter's resume function under its Notify's lock.
Resume take_resume(Notify::Waiter& w) {
  if (w.tracker) {
    w.tracker->remove(&w);
    w.tracker = nullptr;
  }
  return std::exchange(w.resume, {});
}

template <class Handler>
Resume make_resume(Handler handler) {
  auto ex = asio::get_associated_executor(handler);
  auto held = std::make_shared<Handler>(std::move(handler));
  return [held, ex](std::error_code ec) { asio::post(ex, [held, ec] { (*held)(ec); }); };
}

}  // namespace

Notify::Notify() : shared_(std::make_shared<Shared>()) {}

Notify::Subscription Notify::subscribe() {
  auto w = std::make_shared<Waiter>();
  w->owner = shared_;
  std::lock_guard lock(shared_->mu);
  shared_->waiters.push_back(w);
  return Subscription(std::move(w));
}

Notify::Subscription::~Subscription() {
  if (!waiter_) return;
  auto& s = *waiter_->owner;
  std::lock_guard lock(s.mu);
  if (!waiter_->fired) s.waiters.remove(waiter_);
}

namespace {

// Removes a cancelled waiter and resumes it with operation_aborted.
struct CancelWait {
  std::shared_ptr<void> keep;
  std::mutex* mu;
  std::function<Resume()> take;

  void operator()(asio::cancellation_type) const {
    Resume r;
    {
      std::lock_guard lock(*mu);
      r = take();
    }
    if (r) r(asio::error::operation_aborted);
  }
};

}  // namespace

Task<void> Notify::Subscription::wait() {
  std::shared_ptr<Waiter> w = waiter_;
  auto init = [w](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::execution_context& ctx =
        asio::query(asio::get_associated_executor(handler), asio::execution::context);
    Tracker& tracker = asio::use_service<Tracker>(ctx);
    Resume resume = make_resume(std::move(handler));
    Shared& s = *w->owner;
    std::unique_lock lock(s.mu);
    if (w->fired) {
      lock.unlock();
      resume({});
      return;
    }
    w->resume = std::move(resume);
    w->tracker = &tracker;
    tracker.add(w);
    if (slot.is_connected()) {
      slot.template emplace<CancelWait>(CancelWait{w, &s.mu, [w]() -> Resume {
                                                     if (w->fired || !w->resume) return {};
                                                     w->fired = true;
                                                     w->owner->waiters.remove(w);
                                                     return take_resume(*w);
                                                   }});
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(init,
                                                                                      asio::use_awaitable);
}

Task<void> Notify::wait() {
  // The stored wake is looked at and the place in the queue taken under one
  // lock: a notify_one in between would otherwise find neither.
  auto w = std::make_shared<Waiter>();
  w->owner = shared_;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->stored) {
      shared_->stored = false;
      co_return;
    }
    shared_->waiters.push_back(w);
  }
  Subscription sub(std::move(w));
  co_await sub.wait();
}

void Notify::notify_one() {
  Resume r;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->waiters.empty()) {
      shared_->stored = true;
      return;
    }
    auto w = shared_->waiters.front();
    shared_->waiters.pop_front();
    w->fired = true;
    r = take_resume(*w);
  }
  if (r) r({});
}

void Notify::notify_waiters() {
  std::vector<Resume> woken;
  {
    std::lock_guard lock(shared_->mu);
    for (auto& w : shared_->waiters) {
      w->fired = true;
      if (w->resume) woken.push_back(take_resume(*w));
    }
    shared_->waiters.clear();
  }
  for (auto& r : woken) r({});
}

void Latch::set() {
  set_.store(true);
  notify_.notify_waiters();
}

Task<void> Latch::wait() {
  while (!set_.load()) {
    Notify::Subscription sub = notify_.subscribe();
    if (set_.load()) co_return;
    co_await sub.wait();
  }
}

Task<bool> within(Task<void> task, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (std::move(task) || sleep_for(limit));
  co_return first.index() == 0;
}

}  // namespace plinthora::runtime
