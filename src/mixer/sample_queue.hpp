#pragma once
// First-in-first-out queue of samples on a ring of reused storage: once it
// has grown to the largest backlog it sees, appending and taking allocate
// nothing, which the audio callbacks that append to it rely on.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace plinthora::mixer {

class SampleQueue {
 public:
  SampleQueue() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return ring_.size(); }

  // Makes room for at least n samples without further allocation.
  void reserve(std::size_t n) {
    if (n > ring_.size()) regrow(n);
  }

  void append(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n == 0) return;
    if (size_ + n > ring_.size()) regrow(std::max(size_ + n, ring_.size() * 2));
    const std::size_t cap = ring_.size();
    std::size_t tail = (head_ + size_) & (cap - 1);
    const std::size_t first = std::min(n, cap - tail);
    std::memcpy(ring_.data() + tail, samples.data(), first * sizeof(float));
    std::memcpy(ring_.data(), samples.data() + first, (n - first) * sizeof(float));
    size_ += n;
  }

  // Moves the oldest min(n, size()) samples into dst; gives how many.
  std::size_t take_front(float* dst, std::size_t n) {
    n = std::min(n, size_);
    if (n == 0) return 0;
    const std::size_t cap = ring_.size();
    const std::size_t first = std::min(n, cap - head_);
    std::memcpy(dst, ring_.data() + head_, first * sizeof(float));
    std::memcpy(dst + first, ring_.data(), (n - first) * sizeof(float));
    drop_front(n);
    return n;
  }

  // Discards the oldest min(n, size()) samples.
  void drop_front(std::size_t n) {
    n = std::min(n, size_);
    if (n == 0) return;
    head_ = (head_ + n) & (ring_.size() - 1);
    size_ -= n;
  }

  // The i-th oldest sample; i < size().
  float operator[](std::size_t i) const { return ring_[(head_ + i) & (ring_.size() - 1)]; }

 private:
  // Capacity stays a power of two so positions wrap with a mask.
  void regrow(std::size_t at_least) {
    std::size_t cap = 16;
    while (cap < at_least) cap *= 2;
    std::vector<float> next(cap);
    if (size_ > 0) {
      const std::size_t old = ring_.size();
      const std::size_t first = std::min(size_, old - head_);
      std::memcpy(next.data(), ring_.data() + head_, first * sizeof(float));
      std::memcpy(next.data() + first, ring_.data(), (size_ - first) * sizeof(float));
    }
    ring_.swap(next);
    head_ = 0;
  }

  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace plinthora::mixer
