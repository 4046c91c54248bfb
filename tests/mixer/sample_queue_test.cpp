/*
 * Checks SampleQueue against std::deque over 20,000 random appends, take_front calls and
 * drop_front calls, comparing the size and both ends after each operation. It also checks that a
 * steady cycle of appending and taking keeps the reserved capacity.
 */
#include "mixer/sample_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace plinthora::mixer {
namespace {

// Random appends, takes and drops against std::deque, across wrap-arounds
// and growth.
TEST(SampleQueue, BehavesLikeADeque) {
  std::mt19937 rng(3);
  SampleQueue q;
  std::deque<float> model;
  // Every appended value is unique, so any reordering or loss shows up as a mismatch.
  float next = 0;
  for (int op = 0; op < 20000; ++op) {
    const int kind = static_cast<int>(rng() % 3);
    const std::size_t n = rng() % 300;
    if (kind == 0) {
      std::vector<float> v(n);
      for (float& x : v) x = next++;
      q.append(v);
      model.insert(model.end(), v.begin(), v.end());
    } else if (kind == 1) {
      std::vector<float> out(n, -1);
      const std::size_t got = q.take_front(out.data(), n);
      // take_front copies at most what is queued and returns that count; drop_front beyond the
      // size just empties the queue.
      ASSERT_EQ(got, std::min(n, model.size()));
      for (std::size_t i = 0; i < got; ++i) {
        ASSERT_EQ(out[i], model.front());
        model.pop_front();
      }
    } else {
      q.drop_front(n);
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(n, model.size())));
    }
    ASSERT_EQ(q.size(), model.size());
    if (!model.empty()) {
      ASSERT_EQ(q[0], model.front());
      ASSERT_EQ(q[q.size() - 1], model.back());
    }
  }
}

TEST(SampleQueue, SteadyStateReusesItsStorage) {
  SampleQueue q;
  q.reserve(1000);
  const std::size_t cap = q.capacity();
  std::vector<float> block(100, 1.0f), out(100);
  // Each cycle adds and removes 100 samples, so the queue returns to empty and the 1,000 reserved
  // must be enough with no regrowth.
  for (int i = 0; i < 1000; ++i) {
    q.append(block);
    (void)q.take_front(out.data(), out.size());
  }
  EXPECT_EQ(q.capacity(), cap);
}

}  // namespace
}  // namespace plinthora::mixer
