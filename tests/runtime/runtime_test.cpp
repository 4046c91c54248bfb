#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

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
    const bool on_pool = co_await h.run_blocking(where);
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
    co_await sleep_for(10ms);
    p->set_value();
  };
  std::promise<bool> result;
  auto got = result.get_future();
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

}  // namespace
}  // namespace plinthora::runtime
