#pragma once
// A private PulseAudio server for a test or a benchmark, in a scratch folder
// of its own, stopped by its process id when the object goes away. This
// process is pointed at it (PULSE_SERVER, HOME, XDG_*), and so are the
// pactl and paplay it runs.
//
// Its devices: the default sink "system" (what the computer plays), and
// unless left out a controllable microphone: the sink "mic_in" whose monitor
// is remapped into the default source "mic" in the format asked for. A third
// sink takes a loopback of the system sink's monitor so that it never idles
// (an idle null sink can start delivering seconds late). The loopback may not
// be moved: when "system" goes away the server would otherwise move it onto
// the microphone and play that into the new default sink.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace plinthora::testing {

struct PulseOptions {
  bool microphone = true;
  std::string mic_format = "s16le";  // as module-remap-source's format=
  int mic_rate = 48000;
  int mic_channels = 1;
};

// Speech made by espeak-ng, as a WAV file in `dir`.
inline std::filesystem::path make_speech(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& words) {
  const auto path = dir / (name + ".wav");
  if (run_program({"espeak-ng", "-w", path.string(), words}) != 0)
    throw std::runtime_error("espeak-ng failed");
  return path;
}

class PulseServer {
 public:
  explicit PulseServer(PulseOptions options = {}) : dir_(make_temp_dir("plinthora-pulse")) {
    socket_ = (dir_ / "native").string();
    for (const char* var :
         {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      ::setenv(var, dir_.c_str(), 1);
    }
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    {
      std::ofstream pa(dir_ / "server.pa");
      pa << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
         << "load-module module-null-sink sink_name=system rate=48000 channels=2\n"
         << "load-module module-null-sink sink_name=keepalive rate=48000 channels=2\n"
         << "load-module module-loopback source=system.monitor sink=keepalive latency_msec=10 "
            "source_dont_move=true sink_dont_move=true\n";
      if (options.microphone) {
        pa << "load-module module-null-sink sink_name=mic_in rate=48000 channels=" << options.mic_channels
           << "\n"
           << "load-module module-remap-source source_name=mic master=mic_in.monitor format="
           << options.mic_format << " rate=" << options.mic_rate << " channels=" << options.mic_channels
           << "\n"
           << "set-default-source mic\n";
      } else {
        pa << "set-default-source system.monitor\n";
      }
      pa << "set-default-sink system\n";
    }
    server_ = Child({"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--exit-idle-time=-1",
                     "--daemonize=no", "--use-pid-file=no", "--log-target=stderr"},
                    dir_ / "server.log");
    if (!wait_until([] { return run_program({"pactl", "info"}) == 0; })) {
      stop();
      throw std::runtime_error("pulseaudio did not come up");
    }
  }

  ~PulseServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  void stop() { server_.stop(); }

  const std::filesystem::path& dir() const { return dir_; }

  // A pactl command; its output. Throws when it fails.
  std::string pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    std::string out;
    if (run_program(args, &out) != 0) throw std::runtime_error("pactl " + args[1] + " failed");
    return out;
  }

  // Plays a file into a sink to its end.
  void play(const std::string& sink, const std::filesystem::path& wav) const {
    if (run_program({"paplay", "-d", sink, wav.string()}) != 0) throw std::runtime_error("paplay failed");
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  Child server_;
};

}  // namespace plinthora::testing
