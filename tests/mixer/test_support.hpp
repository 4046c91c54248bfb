#pragma once
#include <vector>

#include "mixer/mixer.hpp"

namespace plinthora::mixer::testing {

// A copy of every queue of a shared mixer, oldest sample first.
inline std::vector<std::vector<float>> queued(const SharedMixer& shared) {
  auto r = shared->lock([](Mixer& m) {
    std::vector<std::vector<float>> out;
    for (const auto& q : m.queues) {
      std::vector<float> v(q.size());
      for (std::size_t i = 0; i < q.size(); ++i) v[i] = q[i];
      out.push_back(std::move(v));
    }
    return out;
  });
  return r.ok() ? std::move(r).value() : std::vector<std::vector<float>>{};
}

}  // namespace plinthora::mixer::testing
