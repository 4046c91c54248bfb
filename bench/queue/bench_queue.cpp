// Figures for the queue: the after-meeting merge of a long meeting, against
// sox joining the same chunks into one file and syncing it, and the cost of
// counting what is pending, which every status report pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/wav.hpp"
#include "queue/queue.hpp"

// environ is passed to posix_spawnp so sox and sync get this process's environment, including the
// PATH that posix_spawnp searches for the program name.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using plinthora::queue::offset_stem;
using plinthora::queue::Queue;
using Clock = std::chrono::steady_clock;

// Byte cap handed to merge_pending: 199,229,440 is 190 × 1,048,576, or 190 MiB. The chunks' raw
// samples, 1100 × 96,000 × 2 bytes = 211,200,000, exceed it.
constexpr std::uint64_t kMergeCap = 199'229'440;
constexpr std::size_t kChunks = 1100;
constexpr std::size_t kChunkSamples = 96'000;

// mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a mutable string
// passed through data(). On failure the whole benchmark exits with status 1.
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "plinthora-bench-queue-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

// Peak resident set in KiB from the VmHWM line of /proc/self/status. strtol skips the spaces after
// the six-character prefix and stops at " kB". Gives -1 when the line is absent.
long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives the child's exit status, or -1 when it could not be spawned or waited for, or was ended by
// a signal, so callers treat anything nonzero as failure.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Full six-second chunks with their labels, as a recording leaves them.
std::vector<fs::path> write_meeting(const fs::path& dir, std::size_t count) {
  fs::create_directories(dir);
  std::vector<std::int16_t> samples(kChunkSamples);
  std::vector<fs::path> paths;
  // Sample k of chunk i is (i × 7919 + k) masked to 0..32767, so chunks differ, chunk 1 starts at
  // 7919, and no value is negative. Stems advance by 6000 per chunk, so chunk 3 is
  // offset_stem(18000).
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < samples.size(); ++k)
      samples[k] = static_cast<std::int16_t>((i * 7919 + k) & 0x7fff);
    const auto bytes = plinthora::audio::encode_wav(samples);
    const fs::path wav = dir / (offset_stem(i * 6000) + ".wav");
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir / (offset_stem(i * 6000) + ".src")) << std::string(60, 's');
    paths.push_back(wav);
  }
  ::sync();  // neither contender should pay for writing back the input
  return paths;
}

// Sent from child to parent as raw bytes through a pipe, which works because it holds only scalars
// and both sides run the same binary.
struct MergeFigures {
  double seconds = 0;
  long hwm_before_kib = 0;
  long hwm_after_kib = 0;
  long merged_files = 0;
  long long merged_bytes = 0;
  int ok = 0;
};

// In a child, so that its peak resident size is the merge's own.
MergeFigures merge_in_child(const fs::path& root) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    MergeFigures f;
    // Read before the merge so the report can show how much of the peak was already there.
    f.hwm_before_kib = vm_hwm_kib();
    const Queue q(root);
    const auto start = Clock::now();
    auto merged = q.merge_pending("bench", kMergeCap);
    f.seconds = seconds_since(start);
    f.hwm_after_kib = vm_hwm_kib();
    f.ok = merged.ok() ? 1 : 0;
    if (merged.ok()) {
      f.merged_files = static_cast<long>(merged->size());
      for (const auto& m : *merged) f.merged_bytes += static_cast<long long>(fs::file_size(m.path));
    } else {
      std::fprintf(stderr, "merge failed: %s\n", merged.error().c_str());
    }
    // _exit rather than exit, so the child runs no inherited atexit handlers and flushes no copied
    // stdio buffers. A short write makes the parent's read fail and report the merge as failed.
    if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  MergeFigures f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f.ok = 0;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

void merge_against_sox() {
  const fs::path scratch = make_temp_dir();
  const fs::path dir = scratch / "bench";
  const auto chunks = write_meeting(dir, kChunks);
  std::printf("merge: %zu chunks of %ju bytes (%.1f MB) in %s\n", kChunks,
              static_cast<std::uintmax_t>(fs::file_size(chunks.front())),
              static_cast<double>(kChunks * fs::file_size(chunks.front())) / 1e6, dir.c_str());

  std::vector<std::string> sox = {"sox"};
  for (const auto& p : chunks) sox.push_back(p.string());
  const fs::path out = scratch / "sox-out.wav";
  sox.push_back(out.string());
  // The timed span covers sox and the sync of its output together. If either fails, the sox figure
  // and the ratio are not printed.
  const auto sox_start = Clock::now();
  const int sox_rc = run(sox);
  const int sync_rc = run({"sync", out.string()});
  const double sox_seconds = seconds_since(sox_start);
  if (sox_rc != 0 || sync_rc != 0) {
    std::printf("sox: failed (sox %d, sync %d)\n", sox_rc, sync_rc);
  } else {
    std::printf("sox + sync: %.3f s for one file of %ju bytes\n", sox_seconds,
                static_cast<std::uintmax_t>(fs::file_size(out)));
  }
  fs::remove(out);

  // The Queue is rooted at scratch and merges the meeting written under its directory name
  // "bench".
  const MergeFigures f = merge_in_child(scratch);
  if (!f.ok) {
    std::printf("merge_pending: failed\n");
  } else {
    std::printf("merge_pending: %.3f s for %ld files of %lld bytes in all\n", f.seconds, f.merged_files,
                f.merged_bytes);
    std::printf("merge_pending: peak resident %.1f MiB (VmHWM %ld kB; %ld kB before the merge)\n",
                static_cast<double>(f.hwm_after_kib) / 1024.0, f.hwm_after_kib, f.hwm_before_kib);
    if (sox_rc == 0 && sync_rc == 0)
      std::printf("merge_pending / (sox + sync): %.2f\n", f.seconds / sox_seconds);
  }
  fs::remove_all(scratch);
}

void pending_total(benchmark::State& state, const Queue* q, std::size_t expected) {
  for (auto _ : state) {
    const std::size_t n = q->pending_total();
    // A count other than the expected one marks the run as an error instead of timing a wrong
    // result.
    if (n != expected) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before benchmark::Initialize, so command-line benchmark filters never skip the merge
  // comparison.
  merge_against_sox();

  const fs::path scratch = make_temp_dir();
  const Queue q(scratch);
  // Every chunk is a WAV header for zero samples, so this figure measures walking 50 directories
  // of 100 chunk pairs, not reading audio. 50 × 100 gives the expected 5000.
  const auto header = plinthora::audio::wav_header(0);
  for (int m = 0; m < 50; ++m) {
    const fs::path dir = scratch / ("meeting-" + std::to_string(m));
    fs::create_directories(dir);
    for (int c = 0; c < 100; ++c) {
      const std::string stem = offset_stem(static_cast<std::uint64_t>(c) * 6000);
      std::ofstream(dir / (stem + ".wav"), std::ios::binary)
          .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
      std::ofstream(dir / (stem + ".src")) << "smb";
    }
    std::ofstream(dir / "meta.json") << R"({"apiUrl":"http://127.0.0.1","ended":false})";
  }
  benchmark::RegisterBenchmark("pending_total/50x100", pending_total, &q, std::size_t{5000})
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(scratch);
  return 0;
}
