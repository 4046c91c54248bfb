/*
 * Tests Guarded: lock runs a function on the held value, one caller at a time, and returns an ok
 * result holding the function's result. An exception thrown inside is rethrown and poisons the
 * value for good, so later locks fail without running their function.
 */
#include "util/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plinthora {
namespace {

TEST(Guarded, LockRunsTheFunctionAndGivesItsResult) {
  // in_place passes 3 and 7 to the vector, which makes three sevens; the push makes the size 4.
  Guarded<std::vector<int>> g(std::in_place, 3, 7);
  auto size = g.lock([](std::vector<int>& v) {
    v.push_back(1);
    return v.size();
  });
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 4u);
  auto done = g.lock([](std::vector<int>& v) { v.clear(); });
  EXPECT_TRUE(done.ok());
  EXPECT_FALSE(g.poisoned());
}

TEST(Guarded, ExceptionInsidePoisonsAndIsRethrown) {
  Guarded<int> g(std::in_place, 0);
  EXPECT_THROW((void)g.lock([](int& v) {
    v = 5;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  bool ran = false;
  auto r = g.lock([&](int& v) {
    ran = true;
    return v;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(ran);
  // Still refused later: the poison does not wear off.
  EXPECT_FALSE(g.lock([](int&) {}).ok());
}

TEST(Guarded, HoldersExcludeEachOther) {
  Guarded<long> g(std::in_place, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The unlocked v = v + 1 reaches 4 × 20000 = 80000 only if the holders truly exclude each
      // other.
      for (int i = 0; i < 20000; ++i) (void)g.lock([](long& v) { v = v + 1; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*g.lock([](long& v) { return v; }), 80000);
}

}  // namespace
}  // namespace plinthora
