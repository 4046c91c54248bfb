/*
 * Implements the directory-backed queue: each call validates the meeting id, then lists, reads or
 * writes files under root/id, keeping nothing between calls. Writes go through write_atomic, and
 * listings go through for_each_name, both with the queue's Syscalls; a listing that failed can be
 * told apart from an empty one. Chunks and merged files are recognised by name pattern alone and
 * ordered by the offset in their name. Decisions to delete rely on pending_count_or_error, not on
 * the forgiving pending_count.
 */
#include "queue/queue.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/wav.hpp"
#include "util/utf8.hpp"

namespace plinthora::queue {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWav = ".wav";
constexpr std::string_view kMergedPrefix = "tus-";

// A missing or unreadable file gives nullopt; the bytes are taken as they are, so callers check
// UTF-8 or JSON themselves.
std::optional<std::string> read_text(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes).ok()) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Calls `fn(name, is_directory)` for every UTF-8 name in `dir`; false when
// the directory could not be listed whole. Names only, from readdir: no
// paths built and nothing read, since counting runs with every status
// report over every meeting.
template <class Fn>
bool for_each_name(const Syscalls& sys, const fs::path& dir, Fn&& fn) {
  DIR* d = sys.opendir(dir.c_str());
  if (!d) return false;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name(e->d_name);
    // A name that is not valid UTF-8 is skipped, so such a file is neither counted nor removed by
    // cleanup.
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    // d_type is only a hint: DT_UNKNOWN and links are resolved with fstatat on the open directory,
    // whose flags of 0 follow the link.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      // Links are followed: a link to a meeting directory is a meeting, and
      // a dangling one is skipped.
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    fn(name, is_dir);
  }
  // closedir may change errno, so the readdir result is saved first and restored for callers that
  // read errno after a false return.
  const int why = errno;
  ::closedir(d);
  errno = why;
  return why == 0;
}

std::optional<std::uint64_t> chunk_offset(std::string_view name) { return parse_offset_name(name, "", kWav); }
std::optional<std::uint64_t> merged_offset(std::string_view name) {
  return parse_offset_name(name, kMergedPrefix, kWav);
}

std::uint64_t duration_of(std::uint64_t size) {
  if (size < audio::kWavHeaderBytes) return 0;
  // The size minus the header, halved, is the sample count; multiplying by 1000 before dividing
  // keeps whole milliseconds, rounded down. At a rate of 16000, 32044 bytes give 16000 samples and
  // 1000 ms.
  return (size - audio::kWavHeaderBytes) / 2 * 1000 / audio::kSampleRate;
}

}  // namespace

Result<fs::path> Queue::make_meeting_dir(std::string_view id) const {
  auto safe = safe_id(id);
  if (!safe.ok()) return err(std::move(safe).error());
  fs::path dir = root_ / *safe;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(ec.message());
  return dir;
}

Result<fs::path> Queue::save(std::string_view id, std::uint64_t offset_ms,
                             std::span<const std::int16_t> samples, std::string_view labels) const {
  auto made = make_meeting_dir(id);
  if (!made.ok()) return err(std::move(made).error());
  const fs::path& dir = *made;
  const std::string stem = offset_stem(offset_ms);
  // Labels are written before the audio, so a listing that finds the ".wav" also finds its ".src";
  // empty labels write no file.
  if (!labels.empty()) {
    if (auto r = write_atomic(dir / (stem + ".src"), bytes_of(labels), sys_); !r.ok()) return err(r.error());
  }
  fs::path wav = dir / (stem + std::string(kWav));
  if (auto r = write_atomic(wav, audio::encode_wav(samples), sys_); !r.ok()) return err(r.error());
  return wav;
}

namespace {

// The files of a meeting whose names `offset_of` accepts, built by
// `make(path, offset, size)` and sorted by offset; files whose size cannot
// be read are skipped.
template <class OffsetOf, class Make>
auto list_by_offset(const Syscalls& sys, const fs::path& root, std::string_view id, OffsetOf offset_of,
                    Make make) {
  using Item = decltype(make(std::declval<const fs::path&>(), std::uint64_t{}, std::uint64_t{}));
  std::vector<Item> out;
  if (!safe_id(id).ok()) return out;
  const fs::path dir = root / id;
  for_each_name(sys, dir, [&](std::string_view name, bool is_dir) {
    const auto offset = offset_of(name);
    if (!offset || is_dir) return;
    fs::path path = dir / name;
    std::error_code ec;
    // A file that vanished after the listing, or whose size cannot be read, is left out.
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return;
    out.push_back(make(path, *offset, size));
  });
  // stable_sort keeps directory order among equal offsets, as with "5.wav" and "005.wav", which
  // both parse to 5.
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return a.offset_ms < b.offset_ms; });
  return out;
}

}  // namespace

std::vector<PendingChunk> Queue::chunks(std::string_view id) const {
  return list_by_offset(sys_, root_, id, chunk_offset,
                        [](const fs::path& path, std::uint64_t offset, std::uint64_t size) {
                          fs::path src = path;
                          src.replace_extension(".src");
                          std::optional<std::string> labels = read_text(src);
                          // Labels that are not valid UTF-8 are dropped as if no ".src" existed;
                          // the chunk itself is still listed.
                          if (labels && !is_valid_utf8(*labels)) labels.reset();
                          return PendingChunk{path, std::move(labels), offset, duration_of(size), size};
                        });
}

std::vector<PendingMerged> Queue::merged(std::string_view id) const {
  return list_by_offset(sys_, root_, id, merged_offset,
                        [](const fs::path& path, std::uint64_t offset, std::uint64_t /*size*/) {
                          fs::path state_path = path;
                          state_path.replace_extension(".json");
                          // When the state file is missing or fails to parse, the merged file is
                          // still listed, with the offset from its name and no location.
                          TusState tus{offset, std::nullopt};
                          if (auto text = read_text(state_path)) {
                            if (auto parsed = parse_tus_state(*text); parsed.ok())
                              tus = std::move(parsed).value();
                          }
                          return PendingMerged{path, std::move(state_path), std::move(tus), offset};
                        });
}

Result<std::size_t> Queue::pending_count_or_error(std::string_view id) const {
  std::size_t n = 0;
  if (!safe_id(id).ok()) return n;
  const fs::path dir = root_ / id;
  const bool listed = for_each_name(sys_, dir, [&](std::string_view name, bool is_dir) {
    if (!is_dir && (chunk_offset(name) || merged_offset(name))) ++n;
  });
  if (listed) return n;
  const int why = errno;
  std::error_code ec;
  // ENOENT counts as zero only when exists confirms the directory is absent; if it is there, or
  // exists itself fails, the error is returned.
  if (why == ENOENT && !fs::exists(dir, ec) && !ec) return std::size_t{0};
  return err(os_error(why));
}

std::size_t Queue::pending_count(std::string_view id) const {
  auto n = pending_count_or_error(id);
  return n.ok() ? *n : 0;
}

std::vector<std::string> Queue::meetings() const {
  std::vector<std::string> out;
  for_each_name(sys_, root_, [&](std::string_view name, bool is_dir) {
    // pending_count gives 0 for a directory that cannot be listed, so such a meeting is left out
    // here.
    if (is_dir && pending_count(name) > 0) out.emplace_back(name);
  });
  return out;
}

std::vector<std::string> Queue::meetings_without_audio() const {
  std::vector<std::string> out;
  for_each_name(sys_, root_, [&](std::string_view name, bool is_dir) {
    if (!is_dir) return;
    auto pending = pending_count_or_error(name);
    if (pending.ok() && *pending == 0) out.emplace_back(name);
  });
  return out;
}

std::size_t Queue::pending_total() const {
  std::size_t total = 0;
  for_each_name(sys_, root_, [&](std::string_view name, bool is_dir) {
    if (is_dir) total += pending_count(name);
  });
  return total;
}

void Queue::remove(const PendingChunk& chunk) const {
  fs::path src = chunk.path;
  src.replace_extension(".src");
  std::error_code ec;
  fs::remove(src, ec);
  fs::remove(chunk.path, ec);
}

void Queue::remove_merged(const PendingMerged& merged) const {
  std::error_code ec;
  fs::remove(merged.path, ec);
  fs::remove(merged.state_path, ec);
}

void Queue::cleanup(std::string_view id) const {
  if (!safe_id(id).ok()) return;
  // A listing that fails says nothing about what the directory holds.
  auto pending = pending_count_or_error(id);
  if (!pending.ok() || *pending != 0) return;
  const fs::path dir = root_ / id;
  // Names are collected first and removed only after the listing ends, so the directory is not
  // changed while readdir walks it.
  std::vector<std::string> doomed;
  for_each_name(sys_, dir, [&](std::string_view name, bool is_dir) {
    // Only "meta.json", ".json" files with the "tus-" prefix, ".src" and ".tmp" files are deleted;
    // any ".wav" or other file stays and so keeps the directory.
    const bool state = name == "meta.json" || (name.starts_with(kMergedPrefix) && name.ends_with(".json"));
    if (!is_dir && (state || name.ends_with(".src") || name.ends_with(".tmp"))) doomed.emplace_back(name);
  });
  std::error_code ec;
  for (const auto& name : doomed) fs::remove(dir / name, ec);
  // Fails, leaving everything, when the directory still holds anything
  // else (audio saved since the count among it).
  ::rmdir(dir.c_str());
}

std::optional<MeetingMeta> Queue::meta(std::string_view id) const {
  if (!safe_id(id).ok()) return std::nullopt;
  auto text = read_text(root_ / id / "meta.json");
  if (!text) return std::nullopt;
  auto parsed = parse_meeting_meta(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

Result<void> Queue::set_meta(std::string_view id, const MeetingMeta& meta) const {
  auto dir = make_meeting_dir(id);
  if (!dir.ok()) return err(std::move(dir).error());
  return write_atomic(*dir / "meta.json", bytes_of(to_json(meta)), sys_);
}

Result<void> Queue::mark_ended(std::string_view id) const {
  if (auto safe = safe_id(id); !safe.ok()) return err(std::move(safe).error());
  // An absent or unparsable meta.json yields a default MeetingMeta, so the file is then written
  // with the default api_url.
  MeetingMeta m = meta(id).value_or(MeetingMeta{});
  m.ended = true;
  return set_meta(id, m);
}

Result<void> Queue::save_tus_state(const PendingMerged& merged, std::string_view location) const {
  // The offset comes from the merged record, and the whole state file is rewritten atomically with
  // the new location.
  const TusState state{merged.offset_ms, std::string(location)};
  return write_atomic(merged.state_path, bytes_of(to_json(state)), sys_);
}

}  // namespace plinthora::queue
