#include <algorithm>
#include <bit>
#include <limits>

#include "audio/wav.hpp"
#include "queue/queue.hpp"

namespace plinthora::queue {

namespace fs = std::filesystem;

namespace {

// Chunks whose start lies within this many milliseconds of the previous
// chunk's end (either side) are one continuous recording.
constexpr std::uint64_t kMaxGapMs = 51;

std::uint64_t pcm_size(const PendingChunk& c) {
  return c.size < audio::kWavHeaderBytes ? 0 : c.size - audio::kWavHeaderBytes;
}

bool contiguous(const PendingChunk& prev, const PendingChunk& next) {
  // |next.offset - (prev.offset + prev.duration)|, without overflowing.
  if (next.offset_ms < prev.offset_ms) return prev.offset_ms - next.offset_ms + prev.duration_ms < kMaxGapMs;
  const std::uint64_t since_start = next.offset_ms - prev.offset_ms;
  const std::uint64_t gap =
      since_start > prev.duration_ms ? since_start - prev.duration_ms : prev.duration_ms - since_start;
  return gap < kMaxGapMs;
}

// [begin, end) index ranges of `chunks`, in order.
std::vector<std::pair<std::size_t, std::size_t>> group(const std::vector<PendingChunk>& chunks,
                                                       std::uint64_t max_bytes) {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i == 0) {
      groups.emplace_back(0, 1);
      running = pcm_size(chunks[0]);
      continue;
    }
    running += pcm_size(chunks[i]);
    const bool fits = running <= max_bytes && max_bytes - running >= audio::kWavHeaderBytes;
    if (contiguous(chunks[i - 1], chunks[i]) && fits) {
      groups.back().second = i + 1;
    } else {
      groups.emplace_back(i, i + 1);
      running = pcm_size(chunks[i]);
    }
  }
  return groups;
}

Result<std::vector<std::int16_t>> read_samples(const fs::path& path, std::vector<std::uint8_t>& buffer) {
  if (auto r = read_file(path, buffer); !r.ok()) return err(r.error());
  return audio::decode_wav(buffer);
}

std::span<const std::uint8_t> little_endian_bytes(std::vector<std::int16_t>& samples) {
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& s : samples) {
      const auto u = static_cast<std::uint16_t>(s);
      s = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
  }
  return {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(std::int16_t)};
}

// Streams the group into its merged file, holding one chunk at a time: a
// first pass checks that every chunk decodes and counts the samples for the
// header, a second pass copies them. Nothing is written unless all decode.
Result<void> write_group(const fs::path& target, std::span<const PendingChunk> chunks, const Syscalls& sys) {
  std::vector<std::uint8_t> buffer;
  std::uint64_t total = 0;
  for (const PendingChunk& c : chunks) {
    auto samples = read_samples(c.path, buffer);
    if (!samples.ok()) return err(std::move(samples).error());
    total += samples->size();
  }
  auto out = AtomicFile::create(target, sys);
  if (!out.ok()) return err(std::move(out).error());
  if (auto r = out->write(audio::wav_header(total)); !r.ok()) return r;
  std::uint64_t copied = 0;
  for (const PendingChunk& c : chunks) {
    auto samples = read_samples(c.path, buffer);
    if (!samples.ok()) return err(std::move(samples).error());
    copied += samples->size();
    // The header is already written; a chunk replaced between the passes
    // would leave it wrong, so such a file is never published.
    if (copied > total) break;
    if (auto r = out->write(little_endian_bytes(*samples)); !r.ok()) return r;
  }
  if (copied != total) return err("a chunk changed while it was being merged");
  return out->commit();
}

}  // namespace

Result<std::vector<PendingMerged>> Queue::merge_pending(std::string_view id, std::uint64_t max_bytes) const {
  auto safe = safe_id(id);
  if (!safe.ok()) return err(std::move(safe).error());
  // The header's size fields are 32 bits: a larger file could not describe
  // its own length.
  max_bytes = std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::uint32_t>::max());
  const std::vector<PendingChunk> pending = chunks(id);
  const fs::path dir = root_ / *safe;
  for (const auto& [begin, end] : group(pending, max_bytes)) {
    const std::span<const PendingChunk> members(pending.data() + begin, end - begin);
    const fs::path target = dir / (std::string("tus-") + offset_stem(members.front().offset_ms) + ".wav");
    if (auto r = write_group(target, members, sys_); !r.ok()) return err(r.error());
    // Only now that the merged file is durable may its chunks go.
    for (const PendingChunk& c : members) remove(c);
  }
  return merged(id);
}

}  // namespace plinthora::queue
