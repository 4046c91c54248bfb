#pragma once
// Tesseract opens an OpenMP parallel region for every step of every layer
// of its network: hundreds for each line it reads. The GNU OpenMP runtime
// ends each region with a system call that wakes its team, even a team of
// one, and those calls took a sixth of the time of a line. While a
// OneThreadRegions lives, the regions opened on its thread run as plain
// calls on that thread: a team of one, which is what they would get there
// anyway (their loops ask the runtime for the number of threads, and
// outside a team it answers one). The program's own definitions of the
// runtime's entry points take the place of the runtime's for every library
// in the process; on other threads they hand each region to the runtime.

namespace plinthora::textrecognition {

class OneThreadRegions {
 public:
  OneThreadRegions();
  ~OneThreadRegions();
  OneThreadRegions(const OneThreadRegions&) = delete;
  OneThreadRegions& operator=(const OneThreadRegions&) = delete;

 private:
  bool was_;
};

}  // namespace plinthora::textrecognition
