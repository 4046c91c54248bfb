// Uploads a file of the merge cap (190 MiB) to the npm tus server, once with
// TusClient::upload and once with the reference JavaScript client (5 MiB
// pieces), alternating, and prints both throughputs, their ratio and this
// process's peak resident memory.

#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tus/tus.hpp"
#include "tus/tus_peer.hpp"

namespace {

using namespace plinthora;
// 199,229,440 bytes is exactly 190 blocks of 1 MiB, so write_data's loop never writes a partial
// block.
constexpr std::uint64_t kSize = 199'229'440;  // 190 MiB
constexpr int kRounds = 3;

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Fills the file with xorshift64 output (shifts 13, 7, 17) from a fixed seed, one 1 MiB block at a
// time. Each call writes the same bytes, and only one block is held in memory.
void write_data(const std::filesystem::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t done = 0; done < kSize; done += 1 << 20) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
}

// Compares in 1 MiB pieces. Differing lengths show up as differing read counts, and equal files
// end with both reads giving zero bytes in the same pass.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs the JavaScript client; gives its own upload time in seconds and the URL.
bool run_js(const std::filesystem::path& file, const std::string& endpoint, double& seconds,
            std::string& url) {
  const std::string script = std::string(PLINTHORA_SOURCE_DIR) + "/tests/peers/tus-js-upload.mjs";
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout becomes the pipe's write end, and the child closes the read end. The parent
  // closes its own copy of the write end right after spawning, so the read loop sees end of file
  // when node exits.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const std::string f = file.string();
  char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>(f.c_str()),
                  const_cast<char*>(endpoint.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const auto ms_at = text.find("\"ms\":");
  const auto url_at = text.find("\"url\":\"");
  if (ms_at == std::string::npos || url_at == std::string::npos) return false;
  // The output is scanned rather than parsed as JSON. stod reads the number after "ms": and stops
  // at the first character that cannot continue it, so "ms":1234.5, gives 1.2345 seconds. The URL
  // is everything between "url":" and the next quote.
  seconds = std::stod(text.substr(ms_at + 5)) / 1000.0;
  url = text.substr(url_at + 7, text.find('"', url_at + 7) - (url_at + 7));
  return true;
}

}  // namespace

int main() {
  const auto dir = testing::make_temp_dir("plinthora-bench-tus");
  struct statvfs fs {};
  ::statvfs(dir.c_str(), &fs);
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  // Needs 570 MiB, three times the file, free in the scratch directory before anything is written;
  // otherwise it removes the directory and exits with 1.
  if (free_bytes < 3 * kSize) {
    std::printf("bench_tus: only %.0f MiB free in %s, need %.0f\n", mib(free_bytes), dir.c_str(),
                mib(3 * kSize));
    std::filesystem::remove_all(dir);
    return 1;
  }

  int rc = 0;
  {
    // The inner block destroys the peer, runtime and HTTP client before the last memory reading
    // and before the directory, store included, is removed.
    const auto file = dir / "merged.wav";
    write_data(file);
    testing::TusPeer peer(dir / "store");
    runtime::Runtime rt(2, 4);
    auto http = std::make_shared<http::Client>(rt.handle());

    std::printf("peak resident memory before the uploads (VmHWM): %.1f MiB\n", vm_hwm_kib() / 1024.0);
    std::vector<double> ours, theirs;
    // Each round runs our upload and then the node one, so slow stretches on the machine tend to
    // hit both. A failed upload breaks out at once, while a failed check sets rc and the loop
    // condition ends the run after this round.
    for (int round = 0; round < kRounds && rc == 0; ++round) {
      auto client = tus::TusClient::make(http, peer.endpoint(), "bench-token");
      const auto start = std::chrono::steady_clock::now();
      auto got = runtime::block_on(
          rt.handle(), client->upload(file, {{"filename", "bench.wav"}, {"filetype", "audio/wav"}},
                                      std::nullopt, 4, nullptr));
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!got.ok()) {
        std::printf("bench_tus: our upload failed: %s\n", got.error().display().c_str());
        rc = 1;
        break;
      }
      // Our upload is checked byte for byte against the file; the node upload below is checked
      // only by size.
      if (!same_bytes(file, peer.stored_path(got->url))) {
        std::printf("bench_tus: the server holds other bytes than the file\n");
        rc = 1;
      }
      peer.expire(got->url);
      ours.push_back(s);

      double js = 0;
      std::string url;
      if (!run_js(file, peer.endpoint(), js, url)) {
        std::printf("bench_tus: tus-js-client upload failed\n");
        rc = 1;
        break;
      }
      if (std::filesystem::file_size(peer.stored_path(url)) != kSize) {
        std::printf("bench_tus: tus-js-client left a short upload\n");
        rc = 1;
      }
      peer.expire(url);
      theirs.push_back(js);
      std::printf("round %d: TusClient %.3f s, tus-js-client %.3f s\n", round + 1, s, js);
    }
    if (rc == 0) {
      // The fastest round stands for each client. The times are divided the other way round so the
      // ratio reads as our throughput over theirs: 2 s for ours and 4 s for node prints 2.00.
      const double best_ours = *std::min_element(ours.begin(), ours.end());
      const double best_js = *std::min_element(theirs.begin(), theirs.end());
      std::printf("file: %.0f MiB in 5 MiB pieces, best of %d rounds\n", mib(kSize), kRounds);
      std::printf("TusClient::upload: %.1f MiB/s\n", mib(kSize) / best_ours);
      std::printf("tus-js-client:     %.1f MiB/s\n", mib(kSize) / best_js);
      std::printf("ratio (ours / js): %.2f\n", best_js / best_ours);
    }
  }
  std::printf("peak resident memory (VmHWM): %.1f MiB\n", vm_hwm_kib() / 1024.0);
  std::filesystem::remove_all(dir);
  return rc;
}
