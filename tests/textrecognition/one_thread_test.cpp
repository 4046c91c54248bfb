#include "textrecognition/one_thread.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace plinthora::textrecognition {
namespace {

// What the three kinds of region Tesseract's code opens did: the threads a
// plain region ran on, how often each of three sections ran, and how often
// each step of a shared loop ran.
struct Regions {
  std::set<std::thread::id> threads;
  int bodies = 0;
  std::vector<int> sections = std::vector<int>(3);
  std::vector<int> steps = std::vector<int>(100);
};

// One run of a plain region's body, on whichever thread runs it.
void note_body(Regions& seen) {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  seen.threads.insert(std::this_thread::get_id());
  ++seen.bodies;
}

Regions open_regions() {
  Regions seen;
#pragma omp parallel num_threads(4)
  note_body(seen);
#pragma omp parallel sections num_threads(4)
  {
#pragma omp section
    {
#pragma omp atomic
      ++seen.sections[0];
    }
#pragma omp section
    {
#pragma omp atomic
      ++seen.sections[1];
    }
#pragma omp section
    {
#pragma omp atomic
      ++seen.sections[2];
    }
  }
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < 100; ++i) ++seen.steps[static_cast<std::size_t>(i)];
  return seen;
}

bool each_once(const std::vector<int>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; });
}

TEST(OneThreadRegions, RunEveryRegionOnceOnTheCallingThread) {
  Regions seen;
  {
    const OneThreadRegions one_thread;
    seen = open_regions();
  }
  EXPECT_EQ(seen.bodies, 1);
  EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(each_once(seen.sections));
  EXPECT_TRUE(each_once(seen.steps));
}

TEST(OneThreadRegions, NestedSectionsEachRunOnce) {
  const OneThreadRegions one_thread;
  std::vector<int> outer(2), inner(2);
#pragma omp parallel sections
  {
#pragma omp section
    {
      ++outer[0];
#pragma omp parallel sections
      {
#pragma omp section
        ++inner[0];
#pragma omp section
        ++inner[1];
      }
    }
#pragma omp section
    ++outer[1];
  }
  EXPECT_TRUE(each_once(outer));
  EXPECT_TRUE(each_once(inner));
}

// The runtime keeps its teams on every other thread, and on this one
// again once the guard is gone.
TEST(OneThreadRegions, LeaveTheRuntimeItsTeamsElsewhere) {
  const auto check = [](const Regions& seen) {
    EXPECT_EQ(seen.bodies, 4);
    EXPECT_EQ(seen.threads.size(), 4u);
    EXPECT_TRUE(each_once(seen.sections));
    EXPECT_TRUE(each_once(seen.steps));
  };
  {
    const OneThreadRegions one_thread;
    Regions elsewhere;
    std::thread([&] { elsewhere = open_regions(); }).join();
    check(elsewhere);
  }
  check(open_regions());
}

// Inside a team a loop shares its work by the team's size: a guard made
// there leaves the regions to the runtime, and each step still runs once.
TEST(OneThreadRegions, KeepTheRuntimeInsideATeam) {
  std::vector<std::atomic<int>> steps(64);
  omp_set_max_active_levels(2);
#pragma omp parallel num_threads(2)
  {
    const OneThreadRegions one_thread;
#pragma omp parallel for num_threads(2)
    for (int i = 0; i < 64; ++i) ++steps[static_cast<std::size_t>(i)];
  }
  omp_set_max_active_levels(1);
  for (const auto& step : steps) EXPECT_EQ(step.load(), 2);
}

}  // namespace
}  // namespace plinthora::textrecognition
