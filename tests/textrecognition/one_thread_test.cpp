#include "textrecognition/one_thread.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace plinthora::textrecognition {
namespace {

// What the four kinds of region Tesseract's code could open did: the
// threads a plain region ran on, how often each of three sections ran, how
// often each step of a shared loop ran, and, in a region that does work of
// its own before and after two sections, how often that work and each of
// the sections ran.
struct Regions {
  std::set<std::thread::id> threads;
  int bodies = 0;
  std::vector<int> sections = std::vector<int>(3);
  std::vector<int> steps = std::vector<int>(100);
  int members = 0;
  std::vector<int> inner_sections = std::vector<int>(2);
};

// One run of a plain region's body, on whichever thread runs it.
void note_body(Regions& seen) {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  seen.threads.insert(std::this_thread::get_id());
  ++seen.bodies;
}

// The threads a team of four gets here: the environment may limit them.
// Dynamic adjustment, which a loaded machine or one core would turn into
// smaller teams, is off wherever the regions below are opened.
std::size_t team_of_four() { return static_cast<std::size_t>(std::min(4, omp_get_thread_limit())); }

// Opens each kind of region once, with dynamic teams off on this thread.
Regions open_regions() {
  omp_set_dynamic(0);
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
    // Work before the sections keeps the compiler from making this a
    // combined region: its sections start and end through calls of their own.
#pragma omp parallel num_threads(4)
  {
#pragma omp atomic
    ++seen.members;
#pragma omp sections
    {
#pragma omp section
      {
#pragma omp atomic
        ++seen.inner_sections[0];
      }
#pragma omp section
      {
#pragma omp atomic
        ++seen.inner_sections[1];
      }
    }
    // And work after them makes their end a barrier of its own.
#pragma omp atomic
    ++seen.members;
  }
  return seen;
}

bool each_once(const std::vector<int>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; });
}

TEST(OneThreadRegions, RunEveryRegionOnceOnTheCallingThread) {
  Regions seen;
  const std::uint64_t inline_before = OneThreadRegions::regions_run_inline();
  {
    const OneThreadRegions one_thread;
    seen = open_regions();
  }
  EXPECT_EQ(seen.bodies, 1);
  EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(each_once(seen.sections));
  EXPECT_TRUE(each_once(seen.steps));
  EXPECT_EQ(seen.members, 2);
  EXPECT_TRUE(each_once(seen.inner_sections));
  EXPECT_EQ(OneThreadRegions::regions_run_inline() - inline_before, 4u);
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
  const std::size_t team = team_of_four();
  if (team < 2) GTEST_SKIP() << "a thread limit of 1 leaves no team to tell apart from a plain call";
  const auto check = [&](const Regions& seen) {
    EXPECT_EQ(seen.bodies, static_cast<int>(team));
    EXPECT_EQ(seen.threads.size(), team);
    EXPECT_TRUE(each_once(seen.sections));
    EXPECT_TRUE(each_once(seen.steps));
    EXPECT_EQ(seen.members, 2 * static_cast<int>(team));
    EXPECT_TRUE(each_once(seen.inner_sections));
  };
  {
    const OneThreadRegions one_thread;
    Regions elsewhere;
    std::uint64_t inline_elsewhere = 0;
    std::thread([&] {
      elsewhere = open_regions();
      inline_elsewhere = OneThreadRegions::regions_run_inline();
    }).join();
    check(elsewhere);
    EXPECT_EQ(inline_elsewhere, 0u);
  }
  check(open_regions());
}

// The runtime's older way to open a team, which the guard leaves alone:
// a team that the guard does not see being opened.
extern "C" void GOMP_parallel_start(void (*body)(void*), void* data, unsigned threads);
extern "C" void GOMP_parallel_end();

// What a member of a team of two does: a loop shared by a team of its own.
struct Member {
  std::vector<std::atomic<int>> steps = std::vector<std::atomic<int>>(64);
  std::atomic<int> members{0};
  bool make_guard = false;
};

void run_member(void* data) {
  auto& member = *static_cast<Member*>(data);
  if (omp_get_thread_num() == 0) member.members = omp_get_num_threads();
  std::optional<OneThreadRegions> one_thread;
  if (member.make_guard) one_thread.emplace();
#pragma omp parallel for num_threads(2)
  for (int i = 0; i < 64; ++i) ++member.steps[static_cast<std::size_t>(i)];
}

// Inside a team a loop shares its work by the team's size: there the
// regions stay the runtime's, whether the guard was made inside the team or
// was already alive when the team was opened. Each member then runs the
// inner loop whole with an inner team of its own, and each step runs once
// per member; run as plain calls, the members would split the loop between
// them and each step would run once.
TEST(OneThreadRegions, KeepTheRuntimeInsideATeam) {
  if (omp_get_thread_limit() < 2) GTEST_SKIP() << "a thread limit of 1 allows no team";
  struct Case {
    const char* name;
    bool guard_inside;
  };
  for (const Case c :
       {Case{"a guard made inside the team", true}, Case{"a team opened under a guard", false}}) {
    SCOPED_TRACE(c.name);
    omp_set_dynamic(0);
    omp_set_max_active_levels(2);
    Member member;
    member.make_guard = c.guard_inside;
    {
      std::optional<OneThreadRegions> one_thread;
      if (!c.guard_inside) one_thread.emplace();
      GOMP_parallel_start(&run_member, &member, 2);
      run_member(&member);
      GOMP_parallel_end();
    }
    omp_set_max_active_levels(1);
    ASSERT_EQ(member.members.load(), 2);
    for (const auto& step : member.steps) EXPECT_EQ(step.load(), 2);
  }
}

}  // namespace
}  // namespace plinthora::textrecognition
