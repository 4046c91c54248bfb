/*
 * Sums the per-source queues into one clamped mix and, in the same pass, adds up each source's
 * energy over 1600-sample frames, turning every finished frame into one label character.
 * pull_until moves the shared position pulled forward, pull_rest drains up to the longest queue,
 * close_frame turns energies into a label and clears them, and take_labels hands the labels over.
 * Energy and frame_count carry over between pulls, so one frame may span several calls.
 */
#include "mixer/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plinthora::mixer {

std::vector<std::size_t> classify_frame(std::span<const double> rms, double loudest) {
  std::vector<std::size_t> active;
  for (std::size_t j = 0; j < rms.size(); ++j) {
    if (2.0 * rms[j] > loudest) active.push_back(j);
  }
  return active;
}

Mixer::Mixer() : queues(kSourceCount), energy(kSourceCount, 0.0), taken_(kSourceCount) {
  // Room for the backlog a source may keep plus more than one pump period
  // of new samples, so the feeds do not allocate in steady state.
  for (auto& q : queues) q.reserve(2 * kRate);
}

std::vector<float> Mixer::pull_until(std::uint64_t until) {
  // A request at or below pulled gives zero samples, so the loops below only trim the backlogs.
  const std::size_t n = until > pulled ? static_cast<std::size_t>(until - pulled) : 0;
  std::vector<float> mix(n, 0.0f);
  // Grows the scratch and energy vectors if queues grew after construction, keeping every index j
  // valid in all three.
  if (taken_.size() < queues.size()) taken_.resize(queues.size());
  if (energy.size() < queues.size()) energy.resize(queues.size(), 0.0);

  for (std::size_t j = 0; j < queues.size(); ++j) {
    SampleQueue& q = queues[j];
    std::vector<float>& src = taken_[j];
    // A source holding fewer than n samples gives only what it has; the rest of the mix gets
    // nothing from it.
    src.resize(std::min(n, q.size()));
    q.take_front(src.data(), src.size());
    for (std::size_t k = 0; k < src.size(); ++k) mix[k] += src[k];
    // Trimming after the take keeps at most max_backlog samples queued, dropping the oldest first.
    if (q.size() > max_backlog) q.drop_front(q.size() - max_backlog);
  }

  // Energies accumulate per frame in sample order; a source that ran short
  // adds nothing for the rest, so it counts as silence.
  std::size_t i = 0;
  while (i < n) {
    if (frame_count >= kFrameSamples) close_frame();
    // Stops at the frame boundary: with frame_count 1000 and i 0, end is min(n, 600).
    const std::size_t end = std::min(n, i + (kFrameSamples - frame_count));
    for (std::size_t j = 0; j < queues.size(); ++j) {
      const std::vector<float>& src = taken_[j];
      const std::size_t hi = std::min(end, src.size());
      double e = energy[j];
      for (std::size_t k = i; k < hi; ++k) {
        const double s = src[k];
        e += s * s;
      }
      energy[j] = e;
    }
    frame_count += end - i;
    i = end;
    if (frame_count == kFrameSamples) close_frame();
  }

  for (float& s : mix) {
    if (s < -1.0f) {
      s = -1.0f;
    } else if (s > 1.0f) {
      s = 1.0f;
    }
  }
  pulled += n;
  return mix;
}

std::vector<float> Mixer::pull_rest() {
  std::size_t longest = 0;
  for (const auto& q : queues) longest = std::max(longest, q.size());
  std::vector<float> rest = pull_until(pulled + longest);
  // Keeps the trailing partial frame's label; a frame already closed inside pull_until leaves
  // frame_count 0 and adds no second label.
  if (frame_count != 0) close_frame();
  return rest;
}

std::string Mixer::take_labels() { return std::exchange(labels, {}); }

void Mixer::close_frame() {
  // Dividing by at least 1 makes a frame closed with no samples give RMS 0 rather than 0/0.
  const double d = static_cast<double>(std::max<std::size_t>(frame_count, 1));
  std::vector<double> rms(energy.size());
  double loudest = 0.0;
  for (std::size_t j = 0; j < energy.size(); ++j) {
    rms[j] = std::sqrt(energy[j] / d);
    if (rms[j] > loudest) loudest = rms[j];
  }
  char label = '-';
  // Quiet frames are '-'; otherwise 's' when only source 0 is active, 'm' when only source 1, 'b'
  // for any other set. With RMS 0.2 and 0.09, 0.18 is not above 0.2, so only source 0 is active
  // and the label is 's'.
  if (!rms.empty() && loudest >= kSilenceRms) {
    const auto active = classify_frame(rms, loudest);
    label = 'b';
    if (active.size() == 1 && active[0] == 0) label = 's';
    if (active.size() == 1 && active[0] == 1) label = 'm';
  }
  labels.push_back(label);
  std::fill(energy.begin(), energy.end(), 0.0);
  frame_count = 0;
}

SharedMixer make_shared_mixer() { return std::make_shared<Guarded<Mixer>>(); }

}  // namespace plinthora::mixer
