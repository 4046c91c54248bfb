#pragma once
// Runs a Node test peer of tests/peers (the npm tus server, the API server)
// for a test or a benchmark: a private storage directory, a port the OS
// picks, stopped by its process id when the object goes away.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "../support/process.hpp"

namespace plinthora::testing {

class NodePeer {
 public:
  // Runs `node tests/peers/<script> <store>`; the script prints its port.
  NodePeer(const char* script, std::filesystem::path store) : store_(std::move(store)) {
    const std::filesystem::path peers = std::filesystem::path(PLINTHORA_SOURCE_DIR) / "tests/peers";
    if (!std::filesystem::exists(peers / "node_modules/@tus/server")) {
      throw std::runtime_error("tests/peers/node_modules is missing: run scripts/install-deps.sh");
    }
    std::filesystem::create_directories(store_);
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script_path = (peers / script).string();
    const std::string dir = store_.string();
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script_path.c_str()),
                    const_cast<char*>(dir.c_str()), nullptr};
    const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    // Held open for the server's life: if this process dies, the server sees
    // its stdin end and leaves too.
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start node");
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 30'000) <= 0 || ::read(out[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error(std::string(script) + " did not report its port");
    }
  }

  ~NodePeer() { stop(); }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& store() const { return store_; }

  // Ends the server now, as a crash would.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

 private:
  std::filesystem::path store_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

class TusPeer : public NodePeer {
 public:
  explicit TusPeer(std::filesystem::path store) : NodePeer("tus-server.mjs", std::move(store)) {}

  std::string endpoint() const { return base() + "/files"; }

  // Where the server keeps the bytes of the upload at `url`.
  std::filesystem::path stored_path(const std::string& url) const {
    return store() / url.substr(url.rfind('/') + 1);
  }
  std::string stored(const std::string& url) const { return read_file(stored_path(url)); }

  // Forgets an upload as an expiry on the server would.
  void expire(const std::string& url) const {
    std::filesystem::remove(stored_path(url));
    std::filesystem::remove(stored_path(url).string() + ".json");
  }
};

}  // namespace plinthora::testing
