#pragma once
// The recording engine: starts and stops recordings, pumps the mix into
// chunks saved on disk, and runs one upload task per meeting that sends the
// saved chunks live and, once the meeting has ended, the merged rest over
// tus. Audio that was captured and saved is never deleted before the server
// has it (or has refused it with a final answer, which is reported).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/capture_factory.hpp"
#include "http/http.hpp"
#include "mixer/chunker.hpp"
#include "queue/queue.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace plinthora::engine {

struct EngineConfig {
  std::uint64_t chunk_ms = 6000;
  std::uint64_t lag_ms = 300;
  std::uint64_t merge_max_bytes = 199'229'440;  // 190 MiB
  std::chrono::milliseconds retry_initial{2000};
  std::chrono::milliseconds retry_max{60'000};
  std::chrono::milliseconds pass_wait{20'000};
  // Fixed waits that only tests shorten: the drain's wait after a complete
  // pass, and the time limit of one live chunk POST.
  std::chrono::milliseconds idle_wait{10'000};
  std::chrono::milliseconds post_limit{60'000};
};

struct Status {
  bool recording = false;
  std::optional<std::string> meeting_id;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t pending_chunks = 0;
  bool offline = false;
  bool meeting_ended = false;
  std::optional<std::string> last_error;
  std::vector<std::string> sources;

  // The compact JSON object the page reads, keys in this order.
  std::string to_json() const;
  bool operator==(const Status&) const = default;
};

enum class PassOutcome : std::uint8_t { Done = 0, RunAgain = 1, RetryLater = 2, NeedsSignIn = 3 };

// Where the engine tells the shell what happens. Called from any thread,
// never with an engine lock held.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void status(const Status& status) = 0;
  virtual void error(const std::string& message) = 0;
};

struct StartParams {
  std::string meeting_id;
  std::string api_url;
  std::optional<std::string> token;
  std::uint64_t start_offset_ms = 0;
};

struct Recording {
  std::shared_ptr<runtime::Latch> done;  // set when the capture thread has ended
  std::string meeting_id;
  std::vector<std::string> sources;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> recorded_ms;
  std::uint64_t generation = 0;
};

// A start between its "already recording" check and its capture thread's
// first message. It holds the stop flag so that a stop arriving meanwhile is
// not lost, and it refuses an overlapping second start.
struct Starting {
  std::string meeting_id;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<runtime::Latch> done;
  std::uint64_t generation = 0;
};

// A stop under way: the capture thread has been told to end.
struct Stopping {
  std::string meeting_id;
  std::shared_ptr<runtime::Latch> done;  // set when the capture thread has ended
};

struct State {
  std::optional<Recording> recording;
  std::optional<std::string> last_error;
  std::uint64_t generation = 0;
  bool offline = false;
  bool meeting_ended = false;
  std::optional<Starting> starting;
  // (meeting, generation) of every capture thread that may still save
  // chunks or metadata: from the start's check to the pump's last save.
  // A drain never removes the directory of such a meeting.
  std::vector<std::pair<std::string, std::uint64_t>> capturing;
};

// One meeting's upload task as the drain table holds it.
struct Drain {
  std::shared_ptr<runtime::Notify> wake;  // stores one wake
  std::shared_ptr<std::atomic<std::uint64_t>> started;
  std::shared_ptr<std::atomic<std::uint64_t>> done;
  std::shared_ptr<runtime::Notify> pass_done;  // current waiters only
};

struct PostError {
  enum class Kind { Ended, Unauthorized, Offline, Refused };
  Kind kind = Kind::Offline;
  std::uint16_t status = 0;  // Refused only
  std::string text;          // Offline: what failed; Refused: the detail
};

// "<base without trailing '/'>/v1/meetings/<id>/audio?offsetMs=<offset>",
// with "&sources=<labels>" when the labels are made of b, m, s and '-' only.
std::string chunk_url(std::string_view api_base, std::string_view meeting_id, std::uint64_t offset_ms,
                      const std::optional<std::string>& labels);

// The detail text of an error answer: a JSON object's string "detail", else
// (without a "detail" key) its string "title", else the body itself.
std::string error_detail(const std::string& body);

// A token goes into a header: control characters are refused.
bool valid_token(std::string_view token);

// Sends one chunk file; success means the server accepted it.
runtime::Task<Result<void, PostError>> post_chunk(std::shared_ptr<http::Client> client, std::string api_base,
                                                  std::string meeting_id, std::uint64_t offset_ms,
                                                  std::optional<std::string> labels, std::string token,
                                                  std::string bytes, std::chrono::milliseconds limit);

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> make(std::filesystem::path queue_root, runtime::Handle rt,
                                      std::shared_ptr<EventSink> sink, CaptureFactory capture,
                                      EngineConfig config = {}, queue::Syscalls sys = {});

  Status status() const;
  void emit_status() const;
  void report(const std::string& message);
  // An empty token clears it; a token with a control character is refused
  // with "invalid token" and changes nothing.
  Result<void> set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;
  bool is_recording(std::string_view meeting_id) const;

  // Blocks until the capture thread has started the sources (or failed).
  Result<Status> start(StartParams params);
  runtime::Task<Status> stop();
  // The first half of a stop, on the calling thread: tells a running or
  // starting recording's capture thread to save its tail and end. Needs no
  // runtime worker, so an exit can rely on it while the workers are busy.
  // None when nothing records.
  std::optional<Stopping> begin_stop();
  // The rest: waits for the capture thread and one upload pass, then
  // publishes and gives the status.
  runtime::Task<Status> finish_stop(std::optional<Stopping> stopping);
  // Blocks the calling thread until no capture thread may still save audio
  // (each has saved its tail or failed), or until `deadline`; true when none
  // may. A stop taken earlier, by the page or by the drain when the meeting
  // ended, leaves its capture thread saving after `begin_stop` has nothing
  // left to take: an exit has to wait for that one too.
  bool wait_for_captures(std::chrono::steady_clock::time_point deadline) const;
  runtime::Task<void> wait_for_pass(std::string meeting_id);

  // Starts the meeting's drain unless one runs; gives its wake.
  std::shared_ptr<runtime::Notify> ensure_drain(const std::string& meeting_id);
  void resume_pending();
  runtime::Task<PassOutcome> drain_pass(std::string meeting_id);
  runtime::Task<PassOutcome> upload_after_meeting(std::string meeting_id, std::string api_base,
                                                  std::string token);

  const queue::Queue& queue() const { return queue_; }
  const EngineConfig& config() const { return config_; }
  bool has_drain(const std::string& meeting_id) const;

 private:
  Engine(std::filesystem::path root, runtime::Handle rt, std::shared_ptr<EventSink> sink,
         CaptureFactory capture, EngineConfig config, queue::Syscalls sys);

  using StartResult = std::promise<Result<std::vector<std::string>>>;
  void pump(std::uint64_t generation, const std::string& meeting_id, std::uint64_t start_offset_ms,
            const std::shared_ptr<std::atomic<bool>>& stop,
            const std::shared_ptr<std::atomic<std::uint64_t>>& recorded, StartResult& started);
  static void capture_main(std::shared_ptr<Engine> self, std::string meeting_id, std::uint64_t generation,
                           std::uint64_t start_offset_ms, std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<std::atomic<std::uint64_t>> recorded, StartResult started,
                           std::shared_ptr<runtime::Latch> done);
  void save_chunks(const std::string& meeting_id, const std::vector<mixer::Chunk>& chunks);
  void end_capture(const std::string& meeting_id, std::uint64_t generation, bool remove_recording);
  // Recording, starting or still saving: a drain must keep the directory.
  bool is_active(std::string_view meeting_id) const;

  static runtime::Task<void> drain(std::shared_ptr<Engine> self, std::string meeting_id, Drain d);
  void drain_failed(const std::string& meeting_id, const Drain& d, const std::string& text);
  runtime::Task<PassOutcome> meeting_ended(std::string meeting_id);
  runtime::Task<PassOutcome> upload_merged(std::string meeting_id, std::string api_base, std::string token,
                                           std::vector<queue::PendingMerged> files);
  void set_offline(std::string text);
  // On the blocking pool: true when the drain may end, having removed the
  // meeting's directory. A listing that fails is not an empty directory.
  bool finish_if_idle(const std::string& meeting_id);

  runtime::Handle runtime_;
  queue::Queue queue_;
  EngineConfig config_;
  std::shared_ptr<http::Client> client_;
  std::shared_ptr<EventSink> sink_;
  CaptureFactory capture_;

  mutable std::mutex token_mu_;
  std::optional<std::string> token_;
  std::shared_ptr<runtime::Notify> token_changed_ = std::make_shared<runtime::Notify>();

  mutable std::mutex state_mu_;
  State state_;
  // Signalled whenever an entry leaves `state_.capturing`.
  mutable std::condition_variable capture_ended_;

  // Serialises the writes of "meta.json" with the removal of a meeting's
  // directory. Held over file work, so never taken on a runtime worker;
  // taken before drains_mu_ when both are held.
  mutable std::mutex dir_mu_;

  // Taken before state_mu_ when both are held. Held only for the table
  // itself, never over file work.
  mutable std::mutex drains_mu_;
  std::unordered_map<std::string, Drain> drains_;
};

}  // namespace plinthora::engine
