#pragma once
// The asynchronous runtime: an io_context driven by a few worker threads for
// coroutines and timers, and a separate pool for work that blocks (file
// system, HTTP transfers). Blocking calls never run on the workers, so a slow
// transfer cannot stall the other tasks.

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace plinthora::runtime {

template <class T>
using Task = asio::awaitable<T>;

// Called with the exception's text when a spawned task ends by one.
using Failure = std::function<void(const std::string&)>;

// Writes one diagnostic line: "[plinthora-desktop] <who>: <text>".
void log_line(std::string_view who, std::string_view text);

// A cheap, copyable reference to a running Runtime. It must not outlive it.
class Handle {
 public:
  Handle(asio::io_context::executor_type io, asio::thread_pool::executor_type pool,
         std::shared_ptr<const std::atomic<bool>> stopping)
      : io_(io), pool_(pool), stopping_(std::move(stopping)) {}

  asio::io_context::executor_type executor() const { return io_; }
  asio::thread_pool::executor_type blocking_executor() const { return pool_; }

  // True once the runtime shuts down: long blocking work (an HTTP transfer)
  // polls it and gives up, so that the exit does not wait on the network.
  bool stopping() const { return stopping_ && stopping_->load(); }

  // Starts `task` on a strand of its own (its sub-operations never run at the
  // same time) and forgets it. An exception that ends the task is written to
  // standard error under `who` and handed to `on_failure`, never dropped.
  // Once the runtime is stopping, the task is dropped without starting.
  void spawn(Task<void> task, std::string who = "runtime", Failure on_failure = {}) const;

  // Runs `fn` on the blocking pool and resumes the awaiting coroutine with its
  // result (or its exception) on the coroutine's own executor.
  template <class F>
  Task<std::invoke_result_t<F&>> run_blocking(F fn) const;

 private:
  asio::io_context::executor_type io_;
  asio::thread_pool::executor_type pool_;
  std::shared_ptr<const std::atomic<bool>> stopping_;
};

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Handle handle() { return Handle(io_.get_executor(), pool_.get_executor(), stopping_); }
  asio::io_context& context() { return io_; }

  // Tells blocking work to give up, stops the workers and joins every thread.
  // Tasks still suspended are destroyed without resuming. Idempotent; the
  // destructor calls it.
  void shutdown();

 private:
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
  // Declared after io_ so that it is joined before pending handlers (which
  // may own coroutine frames that blocking jobs still point into) are freed.
  asio::thread_pool pool_;
};

// Suspends the calling coroutine for `d` without holding a worker.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A wake-up between tasks and threads, with two ways to wake:
// - notify_one wakes one waiting task, or stores one wake (at most one) for
//   the next wait when nobody waits;
// - notify_waiters wakes every task waiting at that moment and stores nothing.
// Waits are cancellable, so they combine with Asio's awaitable operators:
// `co_await (a.wait() || b.wait() || sleep_for(d))` ends at the first event.
class Notify {
 public:
  struct Waiter;

  // A place in the queue of waiters taken before a condition is looked at,
  // so that a notify_waiters between the look and the wait is not missed.
  class Subscription {
   public:
    Subscription(Subscription&&) noexcept = default;
    // Not assignable: the waiter it replaced would stay in the queue.
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription();
    // Ends when the subscription was woken; each subscription waits once.
    Task<void> wait();

   private:
    friend class Notify;
    Subscription(std::shared_ptr<Notify::Waiter> w) : waiter_(std::move(w)) {}
    std::shared_ptr<Notify::Waiter> waiter_;
  };

  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Subscription subscribe();
  // Takes a stored wake at once, else waits for the next one.
  Task<void> wait();
  void notify_one();
  void notify_waiters();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A one-shot event: once set it stays set, and every wait then ends at once.
class Latch {
 public:
  void set();
  bool is_set() const { return set_.load(); }
  Task<void> wait();

 private:
  std::atomic<bool> set_{false};
  Notify notify_;
};

// Awaits `task` for at most `limit`; true when it finished in time (an
// unfinished task is cancelled). Its exception, if any, is rethrown.
Task<bool> within(Task<void> task, std::chrono::steady_clock::duration limit);

namespace detail {

// What a blocking job needs: the callable, where its result goes, and the
// handler that resumes the waiting coroutine. Plain structs rather than
// lambdas: g++ 12 destroys init-captures of lambdas written inside a
// coroutine twice.
template <class F, class Out, class Handler>
struct BlockingRun {
  Handler handler;
  F* fn;
  Out* out;
  std::exception_ptr* failure;

  void operator()() {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        (*fn)();
      } else {
        out->emplace((*fn)());
      }
    } catch (...) {
      *failure = std::current_exception();
    }
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, std::move(handler));
  }
};

template <class F, class Out>
struct BlockingStart {
  asio::thread_pool::executor_type pool;
  F* fn;
  Out* out;
  std::exception_ptr* failure;

  template <class Handler>
  void operator()(Handler handler) const {
    asio::post(pool, BlockingRun<F, Out, Handler>{std::move(handler), fn, out, failure});
  }
};

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> Handle::run_blocking(F fn) const {
  using R = std::invoke_result_t<F&>;
  using Out = std::conditional_t<std::is_void_v<R>, std::optional<int>, std::optional<R>>;
  // Both live in this coroutine's frame, which stays suspended (and so
  // alive) until the pool job has handed control back through the handler.
  Out out;
  std::exception_ptr failure;
  const detail::BlockingStart<F, Out> start{pool_, &fn, &out, &failure};
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

namespace detail {
template <class T>
Task<void> deliver(Task<T> task, std::promise<T>* done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done->set_value();
    } else {
      done->set_value(co_await std::move(task));
    }
  } catch (...) {
    done->set_exception(std::current_exception());
  }
}
}  // namespace detail

// Runs `task` on the runtime and waits for its result on the calling thread.
// For threads outside the runtime only (tests, start-up); calling it from a
// worker could deadlock.
template <class T>
T block_on(const Handle& rt, Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(asio::make_strand(rt.executor()), detail::deliver(std::move(task), &done), asio::detached);
  return result.get();
}

}  // namespace plinthora::runtime
