#pragma once
// The on-disk upload queue: one directory per meeting under `root`, holding
// "meta.json", the chunks ("<offset>.wav" with an optional "<offset>.src" of
// speaker labels) and, after the meeting, merged files ("tus-<offset>.wav")
// with their upload state ("tus-<offset>.json"). The directory is the whole
// state: the queue keeps no lock and no cache, so it can be used from any
// thread and picks up what an earlier run left behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "queue/atomic_file.hpp"
#include "queue/names.hpp"
#include "queue/records.hpp"
#include "util/result.hpp"

namespace plinthora::queue {

struct PendingChunk {
  std::filesystem::path path;         // the ".wav"
  std::optional<std::string> labels;  // the ".src" text, when present and UTF-8
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;  // from the size: (size - 44) / 2 samples
  std::uint64_t size = 0;
};

struct PendingMerged {
  std::filesystem::path path;        // "tus-<offset>.wav"
  std::filesystem::path state_path;  // "tus-<offset>.json"
  TusState tus;                      // the state file, or the name's offset and no location
  std::uint64_t offset_ms = 0;
};

class Queue {
 public:
  explicit Queue(std::filesystem::path root, Syscalls sys = Syscalls{})
      : root_(std::move(root)), sys_(std::move(sys)) {}

  const std::filesystem::path& root() const { return root_; }

  // Writes the labels (when any) and then the chunk; gives the ".wav" path.
  Result<std::filesystem::path> save(std::string_view id, std::uint64_t offset_ms,
                                     std::span<const std::int16_t> samples, std::string_view labels) const;

  // Listings skip whatever they cannot read; an invalid id lists nothing.
  std::vector<PendingChunk> chunks(std::string_view id) const;
  std::vector<PendingMerged> merged(std::string_view id) const;
  // Meeting directories holding at least one chunk or merged file, in the
  // order the directory lists them.
  std::vector<std::string> meetings() const;
  // Meeting directories that listed whole and hold neither: what is left
  // when a run ended between sending a meeting's last audio and removing
  // its directory, but also a meeting that has just started and saved no
  // chunk yet. Whoever removes them must leave an active meeting alone.
  std::vector<std::string> meetings_without_audio() const;
  // For a status only: a directory that cannot be listed counts 0.
  std::size_t pending_count(std::string_view id) const;
  // The same count, or why the directory could not be listed; a missing
  // directory holds nothing. Whatever decides on deleting uses this.
  Result<std::size_t> pending_count_or_error(std::string_view id) const;
  std::size_t pending_total() const;

  // Removal errors, a missing file included, are ignored.
  void remove(const PendingChunk& chunk) const;
  void remove_merged(const PendingMerged& merged) const;
  // Once a listing shows nothing pending, deletes the files the queue writes
  // that hold no audio (metadata, upload state, labels, temporary files)
  // and then the directory, which stays if anything else is left in it.
  void cleanup(std::string_view id) const;

  std::optional<MeetingMeta> meta(std::string_view id) const;
  Result<void> set_meta(std::string_view id, const MeetingMeta& meta) const;
  Result<void> mark_ended(std::string_view id) const;
  Result<void> save_tus_state(const PendingMerged& merged, std::string_view location) const;

  // Joins runs of contiguous chunks into merged files of at most `max_bytes`
  // (header included) and deletes the chunks that went into them; gives all
  // of the meeting's merged files.
  Result<std::vector<PendingMerged>> merge_pending(std::string_view id, std::uint64_t max_bytes) const;

 private:
  // Validates the id before any path is built, then creates root/id.
  Result<std::filesystem::path> make_meeting_dir(std::string_view id) const;
  std::filesystem::path root_;
  Syscalls sys_;
};

}  // namespace plinthora::queue
