#include "runtime/runtime.hpp"

namespace plinthora::runtime {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(workers == 0 ? 1 : workers)),
      guard_(asio::make_work_guard(io_)),
      pool_(blocking_threads == 0 ? 1 : blocking_threads) {
  const std::size_t n = workers == 0 ? 1 : workers;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  pool_.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace plinthora::runtime
