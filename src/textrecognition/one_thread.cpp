#include "textrecognition/one_thread.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plinthora::textrecognition {
namespace {

thread_local bool t_one_thread = false;
thread_local std::uint64_t t_regions_inline = 0;

// The sections of the regions running as plain calls on this thread,
// innermost last, each handed out in turn.
struct Sections {
  unsigned next = 1;
  unsigned count = 0;
};
thread_local std::vector<Sections> t_sections;

unsigned claim_section() {
  Sections& sections = t_sections.back();
  return sections.next <= sections.count ? sections.next++ : 0;
}

// The size of the calling thread's team: 1 outside any team, and with no
// runtime in the process.
int team_size() {
  using NumThreads = int (*)();
  static const auto num_threads = reinterpret_cast<NumThreads>(::dlsym(RTLD_DEFAULT, "omp_get_num_threads"));
  return num_threads != nullptr ? num_threads() : 1;
}

// Whether a region or sections run on this thread as plain calls: under a
// guard and outside a team, or with no runtime to hand them to. Decided at
// each region, not when the guard was made: inside a team the region's
// loops would share out their work by the size of that team, which only
// the runtime can give them.
template <typename Function>
bool runs_here(Function runtime) {
  return runtime == nullptr || (t_one_thread && team_size() == 1);
}

// Ends this thread's innermost sections, or has the runtime end its own.
void end_sections(void (*runtime)()) {
  if (runs_here(runtime) && !t_sections.empty()) {
    t_sections.pop_back();
  } else if (runtime != nullptr) {
    runtime();
  }
}

template <typename Function>
Function runtime_function(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

OneThreadRegions::OneThreadRegions() : was_(t_one_thread) { t_one_thread = true; }

OneThreadRegions::~OneThreadRegions() { t_one_thread = was_; }

std::uint64_t OneThreadRegions::regions_run_inline() { return t_regions_inline; }

}  // namespace plinthora::textrecognition

// The entry points of the GNU OpenMP runtime that compiled parallel
// regions and sections call.
extern "C" {

using plinthora::textrecognition::claim_section;
using plinthora::textrecognition::end_sections;
using plinthora::textrecognition::runs_here;
using plinthora::textrecognition::runtime_function;
using plinthora::textrecognition::t_regions_inline;
using plinthora::textrecognition::t_sections;

void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags) {
  using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
  static const auto runtime = runtime_function<Parallel>("GOMP_parallel");
  if (runs_here(runtime)) {
    ++t_regions_inline;
    body(data);
  } else {
    runtime(body, data, threads, flags);
  }
}

void GOMP_parallel_sections(void (*body)(void*), void* data, unsigned threads, unsigned count,
                            unsigned flags) {
  using ParallelSections = void (*)(void (*)(void*), void*, unsigned, unsigned, unsigned);
  static const auto runtime = runtime_function<ParallelSections>("GOMP_parallel_sections");
  if (!runs_here(runtime)) {
    runtime(body, data, threads, count, flags);
    return;
  }
  ++t_regions_inline;
  const std::size_t depth = t_sections.size();
  // The body claims its first section itself, as it would in a team.
  t_sections.push_back({1, count});
  body(data);
  t_sections.resize(depth);
}

unsigned GOMP_sections_start(unsigned count) {
  using Start = unsigned (*)(unsigned);
  static const auto runtime = runtime_function<Start>("GOMP_sections_start");
  if (!runs_here(runtime)) return runtime(count);
  t_sections.push_back({1, count});
  return claim_section();
}

unsigned GOMP_sections_next() {
  using Next = unsigned (*)();
  static const auto runtime = runtime_function<Next>("GOMP_sections_next");
  if (runs_here(runtime) && !t_sections.empty()) return claim_section();
  return runtime != nullptr ? runtime() : 0;
}

void GOMP_sections_end() {
  static const auto runtime = runtime_function<void (*)()>("GOMP_sections_end");
  end_sections(runtime);
}

void GOMP_sections_end_nowait() {
  static const auto runtime = runtime_function<void (*)()>("GOMP_sections_end_nowait");
  end_sections(runtime);
}
}
