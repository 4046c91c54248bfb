#pragma once
// The process's one connection to the audio server: a threaded main loop and
// its context, shared by every stream that records from it (system audio and
// microphone) and kept while any of them holds it. Only the PulseAudio
// backends include this header.
//
// Locking: the main loop's lock guards the context and every stream on it.
// Callbacks run on the loop's thread with that lock held; other threads take
// it with Connection::Lock. Waiting is only allowed off the loop's thread.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace plinthora::screencapture::pulse {

using Clock = std::chrono::steady_clock;

struct ServerInfo {
  std::string default_sink;    // empty when the server has none
  std::string default_source;  // empty when the server has none
};

struct SourceInfo {
  std::string name;
  pa_sample_spec sample_spec{};
  bool is_monitor = false;
};

class Connection {
 public:
  // The shared connection, made on first use or when the previous one has
  // lost its server; the server's error text when it cannot be reached
  // within the service's time limit. Never starts a server.
  static Result<std::shared_ptr<Connection>> acquire();

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }

  // Wakes every thread in wait_until. Lock held.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Lock held, off the loop's thread: waits until done() or the deadline;
  // gives done() at the end.
  bool wait_until(const std::function<bool()>& done, Clock::time_point deadline);

  // The context's last error as text. Lock held.
  std::string last_error() const;

  // Server queries, lock held, off the loop's thread, bounded by deadline.
  Result<ServerInfo> server_info(Clock::time_point deadline);
  Result<SourceInfo> source_info(const std::string& name, Clock::time_point deadline);
  // The name of the monitor source of the sink `name`.
  Result<std::string> sink_monitor(const std::string& name, Clock::time_point deadline);

  // Called on the loop's thread for every sink, source and server change.
  using Listener = std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;
  std::uint64_t add_listener(Listener listener);  // lock held
  void remove_listener(std::uint64_t id);         // lock held

 private:
  Connection() = default;
  bool connect(std::string& error);
  // Starts an operation with `start` and waits for `done` (set by its
  // callback); cancels it on timeout. Lock held.
  Result<void> run(pa_operation* op, const bool& done, Clock::time_point deadline, const char* what);

  static void on_context_state(pa_context* c, void* self);
  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
};

// One record stream on the shared context, from one named source. Every
// member, the destructor included, runs with the connection's lock held.
class RecordStream {
 public:
  struct Callbacks {
    // Loop thread: recorded bytes, or a hole of `bytes` (data null) that the
    // receiver treats as silence.
    std::function<void(const void* data, std::size_t bytes)> data;
    // Loop thread: every state change after connecting.
    std::function<void(pa_stream_state_t state)> state;
  };

  // Connects without waiting; the state callback tells how it went.
  // `fragment` is the delivery size asked of the server.
  static Result<std::unique_ptr<RecordStream>> connect(Connection& connection, const char* name,
                                                       const std::string& source, const pa_sample_spec& spec,
                                                       std::chrono::milliseconds fragment,
                                                       pa_stream_flags_t flags, Callbacks callbacks);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  pa_stream_state_t state() const { return pa_stream_get_state(stream_); }
  const std::string& source() const { return source_; }
  pa_stream* get() const { return stream_; }

 private:
  RecordStream() = default;
  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, std::size_t nbytes, void* self);

  pa_stream* stream_ = nullptr;
  std::string source_;
  Callbacks callbacks_;
};

}  // namespace plinthora::screencapture::pulse
