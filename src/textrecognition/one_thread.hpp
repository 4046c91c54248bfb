#pragma once
// Tesseract opens an OpenMP parallel region for every step of every layer
// of its network: hundreds for each line it reads. The GNU OpenMP runtime
// ends each region with a system call that wakes its team, even a team of
// one, and those calls took a sixth of the time of a line. While a
// OneThreadRegions lives, the regions opened on its thread outside any
// team run as plain calls on that thread: a team of one, which is what they
// would get there anyway (their loops ask the runtime for the number of
// threads, and outside a team it answers one).
//
// The program's own definitions of the runtime's entry points take the
// place of the runtime's for every library in the process: GOMP_parallel,
// GOMP_parallel_sections, GOMP_sections_start, GOMP_sections_next,
// GOMP_sections_end and GOMP_sections_end_nowait. They decide at each
// region: on other threads, inside a team, or with the guard gone, they
// hand it to the runtime. A library that calls any other entry point of
// the runtime is refused when the build is configured
// (src/textrecognition/CMakeLists.txt), since its regions would bypass the
// guard halfway.

#include <cstdint>

namespace plinthora::textrecognition {

class OneThreadRegions {
 public:
  OneThreadRegions();
  ~OneThreadRegions();
  OneThreadRegions(const OneThreadRegions&) = delete;
  OneThreadRegions& operator=(const OneThreadRegions&) = delete;

  // Parallel regions and parallel sections that ran as plain calls on the
  // calling thread since it began: what shows that a library's regions
  // still come through these entry points.
  static std::uint64_t regions_run_inline();

 private:
  bool was_;
};

}  // namespace plinthora::textrecognition
