/*
 * Exercises the coroutine runtime. block_on drives a Task from the calling thread and returns its
 * result or rethrows its exception. run_blocking moves a callable onto the blocking executor and
 * resumes the task on a worker. spawn starts detached tasks that have a name and a failure
 * callback. Notify, its subscriptions and Latch are checked for which wakes are stored, kept or
 * withdrawn, with within bounding each wait and telling whether the wait ended first.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plinthora::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockOnGivesTheTaskResultAndException) {
  Runtime rt(1, 1);
  auto answer = []() -> Task<int> { co_return 42; };
  EXPECT_EQ(block_on(rt.handle(), answer()), 42);

  auto fails = []() -> Task<std::string> {
    throw std::runtime_error("boom");
    co_return std::string();
  };
  EXPECT_THROW(block_on(rt.handle(), fails()), std::runtime_error);
}

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesOnAWorker) {
  Runtime rt(1, 1);
  const Handle h = rt.handle();
  auto task = [](Handle h) -> Task<std::string> {
    // Named first: g++ 12 destroys captures of a lambda written inside a
    // co_await expression twice.
    auto where = [h] { return h.blocking_executor().running_in_this_thread(); };
    // run_blocking hands back the callable's result, so on_pool is true only if the callable ran
    // on a blocking executor thread.
    const bool on_pool = co_await h.run_blocking(where);
    // Checked after the co_await: the task must have resumed on a worker thread, not stayed on the
    // pool thread.
    const bool back_on_worker = h.executor().running_in_this_thread();
    co_return std::string(on_pool ? "pool" : "worker") + "/" + (back_on_worker ? "worker" : "elsewhere");
  };
  EXPECT_EQ(block_on(h, task(h)), "pool/worker");
}

TEST(Runtime, RunBlockingPassesExceptionsAndMoveOnlyResults) {
  Runtime rt(1, 1);
  const Handle h = rt.handle();
  auto task = [](Handle h) -> Task<int> {
    auto p = co_await h.run_blocking([] { return std::make_unique<int>(7); });
    try {
      // The callable's exception is rethrown at the co_await, so control reaches the catch and
      // returns 7. A result of −1 would mean the exception was swallowed.
      co_await h.run_blocking([]() -> int { throw std::logic_error("bad"); });
    } catch (const std::logic_error&) {
      co_return *p;
    }
    co_return -1;
  };
  EXPECT_EQ(block_on(h, task(h)), 7);
}

// With a single worker, a blocking job must not hold that worker: another task
// still has to run and release the job.
TEST(Runtime, BlockingJobDoesNotStallTheWorker) {
  Runtime rt(1, 2);
  const Handle h = rt.handle();
  std::promise<void> release;
  auto released = release.get_future().share();
  auto waiter = [](Handle h, std::shared_future<void> f) -> Task<bool> {
    auto wait = [f] { return f.wait_for(10s) == std::future_status::ready; };
    co_return co_await h.run_blocking(wait);
  };
  auto releaser = [](std::promise<void>* p) -> Task<void> {
    // The releaser can only run on the single worker. If the waiter's blocking job held that
    // worker, the promise would never be set and the job would give false after 10 s.
    co_await sleep_for(10ms);
    p->set_value();
  };
  std::promise<bool> result;
  auto got = result.get_future();
  // block_on runs on its own thread because the main thread still has to spawn the releaser. The
  // promise carries the result back.
  std::thread t([&] { result.set_value(block_on(h, waiter(h, released))); });
  h.spawn(releaser(&release));
  EXPECT_TRUE(got.get());
  t.join();
}

TEST(Runtime, SleepWaitsAtLeastItsDuration) {
  Runtime rt(2, 1);
  auto task = []() -> Task<std::chrono::steady_clock::duration> {
    const auto start = std::chrono::steady_clock::now();
    co_await sleep_for(30ms);
    co_return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(block_on(rt.handle(), task()), 30ms);
}

TEST(Runtime, SpawnedTaskThatThrowsIsLoggedAndReported) {
  Runtime rt(1, 1);
  std::promise<std::string> failed;
  auto got = failed.get_future();
  auto boom = []() -> Task<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("disk on fire");
  };
  ::testing::internal::CaptureStderr();
  // The callback receives the exception's what() text. The name "engine" appears in the line
  // written to stderr.
  rt.handle().spawn(boom(), "engine", [&](const std::string& text) { failed.set_value(text); });
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), "disk on fire");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[plinthora-desktop] engine: task ended by an exception: disk on fire\n"),
            std::string::npos)
      << err;
}

// The two ways to wake, and what each one stores.
TEST(Notify, NotifyOneStoresOneWakeAndNotifyWaitersStoresNothing) {
  Runtime rt(2, 1);
  const Handle h = rt.handle();
  auto waited = [](Notify* n) -> Task<bool> { co_return co_await within(n->wait(), 50ms); };

  Notify one;
  // A second notify_one with no waiter adds nothing. The first wait takes the one stored wake at
  // once, and the second times out after 50 ms.
  one.notify_one();
  one.notify_one();  // still one stored wake
  EXPECT_TRUE(block_on(h, waited(&one)));
  EXPECT_FALSE(block_on(h, waited(&one)));

  Notify all;
  all.notify_waiters();
  EXPECT_FALSE(block_on(h, waited(&all)));
}

TEST(Notify, WakesTasksWaitingOnOtherThreads) {
  Runtime rt(2, 1);
  const Handle h = rt.handle();
  Notify n;
  std::atomic<int> woken{0};
  auto waiter = [](Notify* n, std::atomic<int>* woken) -> Task<void> {
    if (co_await within(n->wait(), 10s)) ++*woken;
  };
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { block_on(h, waiter(&n, &woken)); }));
  }
  // Waiting has begun once a notify_waiters finds someone; keep knocking.
  while (woken.load() < 3) {
    n.notify_waiters();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& f : waiters) f.get();
  EXPECT_EQ(woken.load(), 3);

  // notify_one wakes exactly one of two waiters.
  std::atomic<int> one_woken{0};
  auto a = std::async(std::launch::async, [&] { block_on(h, waiter(&n, &one_woken)); });
  auto b = std::async(std::launch::async, [&] { block_on(h, waiter(&n, &one_woken)); });
  // The pause lets both waiters start waiting. Only one wake can be stored, so two notify_one
  // calls made before either waits would leave one waiter to time out and the count at 1.
  std::this_thread::sleep_for(50ms);
  n.notify_one();
  n.notify_one();
  a.get();
  b.get();
  EXPECT_EQ(one_woken.load(), 2);
}

// A subscription taken before looking at a condition catches a wake that
// comes between the look and the wait.
TEST(Notify, SubscriptionKeepsAWakeGivenBeforeTheWait) {
  Runtime rt(1, 1);
  Notify n;
  // The subscription exists before notify_waiters runs, so it keeps that wake even though a plain
  // wait started afterwards would miss it.
  auto sub = n.subscribe();
  n.notify_waiters();
  auto task = [](Notify::Subscription* s) -> Task<bool> { co_return co_await within(s->wait(), 10s); };
  EXPECT_TRUE(block_on(rt.handle(), task(&sub)));
}

// A notify_one that lands while a wait is starting is kept for that wait:
// each round below waits for exactly one wake, given from another thread
// just as the wait begins.
TEST(Notify, AWakeGivenAsTheWaitStartsIsNotLost) {
  Runtime rt(1, 1);
  Notify n;
  constexpr int kRounds = 50000;
  std::atomic<int> waiting{0};
  auto waits = [](Notify* n, std::atomic<int>* waiting) -> Task<int> {
    int woken = 0;
    for (int i = 0; i < kRounds; ++i) {
      // The round number is published before each wait, so the waker notifies just as this wait
      // begins. A lost wake shows up as a 5 s timeout, which breaks the loop and leaves woken
      // short.
      waiting->store(i + 1);
      if (!co_await within(n->wait(), 5s)) break;
      ++woken;
    }
    co_return woken;
  };
  std::thread waker([&] {
    for (int i = 1; i <= kRounds; ++i) {
      while (waiting.load() < i) {
      }
      n.notify_one();
    }
  });
  const int woken = block_on(rt.handle(), waits(&n, &waiting));
  // If the waits ended early, this lets the spinning waker through its remaining rounds so that
  // join returns.
  waiting.store(kRounds);
  waker.join();
  EXPECT_EQ(woken, kRounds);
}

// The first of several events ends a wait; the other waits are withdrawn, so
// a later notify_one is stored rather than spent on a finished wait.
TEST(Notify, FirstOfSeveralEventsEndsTheWait) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(2, 1);
  const Handle h = rt.handle();
  Notify a, b;
  auto race = [](Notify* a, Notify* b) -> Task<std::size_t> {
    // asio's || operators run the waits together and return a variant whose index names the first
    // to finish; the other operations are cancelled.
    auto r = co_await (a->wait() || b->wait() || sleep_for(10s));
    co_return r.index();
  };
  b.notify_one();
  EXPECT_EQ(block_on(h, race(&a, &b)), 1u);
  a.notify_one();
  EXPECT_EQ(block_on(h, race(&a, &b)), 0u);
  auto timed = [](Notify* a) -> Task<std::size_t> {
    auto r = co_await (a->wait() || sleep_for(5ms));
    co_return r.index();
  };
  EXPECT_EQ(block_on(h, timed(&a)), 1u);
  // This wake comes after the timed wait on a was withdrawn, so it is stored rather than spent on
  // that wait, and the next wait takes it within 10 ms.
  a.notify_one();
  auto stored = [](Notify* a) -> Task<bool> { co_return co_await within(a->wait(), 10ms); };
  EXPECT_TRUE(block_on(h, stored(&a)));
}

TEST(Latch, WaitEndsOnceSetAndAtOnceAfterwards) {
  Runtime rt(2, 1);
  const Handle h = rt.handle();
  Latch latch;
  auto wait = [](Latch* l, std::chrono::milliseconds limit) -> Task<bool> {
    co_return co_await within(l->wait(), limit);
  };
  EXPECT_FALSE(block_on(h, wait(&latch, 5ms)));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    latch.set();
  });
  EXPECT_TRUE(block_on(h, wait(&latch, 10s)));
  setter.join();
  EXPECT_TRUE(block_on(h, wait(&latch, 1ms)));
}

TEST(Runtime, ShutdownRaisesTheStoppingFlagAndDropsSuspendedTasks) {
  auto rt = std::make_unique<Runtime>(1, 1);
  const Handle h = rt->handle();
  EXPECT_FALSE(h.stopping());
  auto forever = []() -> Task<void> {
    Notify never;
    co_await never.wait();
  };
  h.spawn(forever());
  std::atomic<bool> saw_stop{false};
  auto job = [&] {
    while (!h.stopping()) std::this_thread::sleep_for(1ms);
    saw_stop = true;
  };
  asio::post(h.blocking_executor(), job);
  rt->shutdown();
  EXPECT_TRUE(h.stopping());
  // saw_stop is already true when shutdown returns. So shutdown waited for the blocking job, which
  // can only end once the stopping flag is up.
  EXPECT_TRUE(saw_stop.load());
  // Destroying the runtime must not wait on the forever task, which is still suspended.
  rt.reset();
}

}  // namespace
}  // namespace plinthora::runtime
