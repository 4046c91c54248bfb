// CPU cost of recording system audio and the microphone from a PulseAudio
// server while sound plays into both, next to parec recording the same two
// sources to /dev/null in the same run (same fragment size as ours).
//
// Usage: bench_capture [seconds]   (default 60)

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audioinput/audioinput.hpp"
#include "capture/capture.hpp"
#include "capture/fakes.hpp"
#include "pulse/pulse_server.hpp"
#include "screencapture/pulse_service.hpp"
#include "support/process.hpp"

using namespace plinthora;

namespace {

double seconds(const timeval& t) {
  // tv_usec counts microseconds, so 2 s and 250000 µs give 2.25 s.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and system time together are the CPU cost compared below.
double cpu_of(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }

double self_cpu() {
  // RUSAGE_SELF sums every thread of this process but excludes its children, so the paplay and
  // parec processes never count toward our cost.
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return cpu_of(r);
}

// Stops a child and gives the CPU time it used.
double stop_and_measure(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage r{};
  ::wait4(pid, &status, 0, &r);
  // wait4 reaps the child and reports that child's own resource usage, so each parec is measured
  // apart.
  return cpu_of(r);
}

}  // namespace

int main(int argc, char** argv) {
  const int duration = argc > 1 ? std::atoi(argv[1]) : 60;
  testing::PulseServer server;
  const auto noise = server.dir() / "noise.wav";
  // The noise runs ten seconds longer than the recording, so both players keep sounding through
  // the half-second wait and the start and stop of every recorder.
  if (testing::run_program({"sox", "-n", "-r", "48000", "-c", "2", noise.string(), "synth",
                            std::to_string(duration + 10), "pinknoise", "vol", "0.3"}) != 0) {
    std::printf("bench_capture: sox failed\n");
    return 1;
  }
  testing::Child players[] = {testing::Child({"paplay", "-d", "system", noise.string()}, "/dev/null"),
                              testing::Child({"paplay", "-d", "mic_in", noise.string()}, "/dev/null")};
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // parec gets its own clock because it starts before our capture and is stopped after it.
  const auto parec_start = std::chrono::steady_clock::now();
  std::vector<pid_t> parecs = {testing::spawn_program({"parec", "-d", "system.monitor", "--format=float32le",
                                                       "--rate=48000", "--channels=2", "--latency-msec=20"}),
                               testing::spawn_program({"parec", "-d", "mic", "--latency-msec=20"})};

  auto permissions = std::make_shared<testing::FakePermissions>();
  auto mixer = mixer::make_shared_mixer();
  auto on_error = std::make_shared<const std::function<void(std::string)>>(
      [](std::string text) { std::printf("capture error: %s\n", text.c_str()); });
  // Taken just before the capture starts, so the server, sox and the players' setup are not
  // counted as ours.
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  auto started = (*capture::factory(capture::Platform{screencapture::system_audio_service(), permissions,
                                                      audioinput::default_host()}))(mixer, on_error);
  if (!started) {
    std::printf("bench_capture: capture did not start: %s\n", started.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(duration));
  // Dropping the handle stops capture before CPU is read, so the cost of stopping is included.
  started->handle.reset();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ours = self_cpu() - cpu_before;

  double theirs = 0;
  // The time of both parec processes is summed into one figure, matching our one process that
  // records both sources.
  for (pid_t p : parecs) theirs += stop_and_measure(p);
  const double parec_wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - parec_start).count();
  // Players stop last so every recorder has sound until it ends.
  for (auto& p : players) p.stop();

  std::size_t system_samples = 0, mic_samples = 0;
  (void)mixer->lock([&](mixer::Mixer& m) {
    // Sample counts become seconds at 16000 per second: 960000 samples print as 60.0 s.
    system_samples = m.queues[0].size();
    mic_samples = m.queues[1].size();
  });
  std::printf("recorded %.1f s: system audio %.1f s and microphone %.1f s at 16 kHz\n", wall,
              static_cast<double>(system_samples) / 16000.0, static_cast<double>(mic_samples) / 16000.0);
  // Each side is scaled by its own wall time: 3 s of CPU over 60 s gives 3.0 s per minute, and a
  // ratio above 1 means ours costs more.
  const double ours_per_min = ours / wall * 60.0, theirs_per_min = theirs / parec_wall * 60.0;
  std::printf("CPU per minute, both sources: ours %.3f s, parec x2 %.3f s, ratio %.2f (target <= 2)\n",
              ours_per_min, theirs_per_min, ours_per_min / theirs_per_min);
  return 0;
}
