/*
 * Runs one upload task per meeting. ensure_drain registers a Drain under drains_mu_ and spawns the
 * drain coroutine. That coroutine loops over drain_pass and then waits: with backoff after
 * failures, or for a wake, a new token or idle_wait after a complete pass. Once nothing is active
 * or pending, it removes the meeting's directory and ends. While the meeting runs, drain_pass
 * POSTs each saved chunk through post_chunk. A 409 answer leads to meeting_ended, which marks the
 * meeting ended, stops its recording and asks for another pass. From then on, upload_after_meeting
 * merges the pending chunks and upload_merged sends them over tus. Each new upload's URL is saved
 * beside its file, so an interrupted upload resumes.
 */
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "tus/tus.hpp"

namespace plinthora::engine {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr const char* kUnauthorised = "Not authorised to upload audio: sign in again (chunks are kept).";
constexpr const char* kEnded =
    "The meeting has ended (no live session): recording stopped; remaining audio is uploaded afterwards.";
// meeting_ended waits at most 100 × 50 ms, about 5 s, for the capture to leave the recording
// state.
constexpr int kEndedPolls = 100;
constexpr auto kEndedPoll = std::chrono::milliseconds(50);
constexpr unsigned kMaxPatchAttempts = 4;

// An empty label string is rejected, so no sources parameter is added. Only b, m, s and '-' pass,
// so the labels go into the query as they are.
bool plain_labels(const std::string& labels) {
  return !labels.empty() && std::all_of(labels.begin(), labels.end(),
                                        [](char c) { return c == 'b' || c == 'm' || c == 's' || c == '-'; });
}

// Built outside the coroutine: the callback writes a new upload's URL beside
// its file as soon as the upload exists, so an interruption resumes it.
tus::TusClient::Created remember_location(const queue::Queue& q, const queue::PendingMerged& f) {
  // The queue is captured by reference and must outlive the upload; the file entry is copied. The
  // save's result is discarded, so a failed write does not stop the upload.
  return [&q, f](const std::string& url) { (void)q.save_tus_state(f, url); };
}

tus::Metadata upload_metadata(const std::string& meeting_id, std::uint64_t offset_ms) {
  // For meeting "m1" at offset 6000 the filename is "plinthora-m1-6000.wav".
  const std::string offset = std::to_string(offset_ms);
  return {{"meetingId", meeting_id},
          {"offsetMs", offset},
          {"filename", "plinthora-" + meeting_id + "-" + offset + ".wav"},
          {"filetype", "audio/wav"}};
}

}  // namespace

std::string chunk_url(std::string_view api_base, std::string_view meeting_id, std::uint64_t offset_ms,
                      const std::optional<std::string>& labels) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  std::string url(api_base);
  url.append("/v1/meetings/").append(meeting_id).append("/audio?offsetMs=").append(std::to_string(offset_ms));
  if (labels && plain_labels(*labels)) url.append("&sources=").append(*labels);
  return url;
}

std::string error_detail(const std::string& body) {
  // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
  // {"title":"Gone"} gives "Gone". {"detail":5,"title":"x"} gives the body itself: "detail" is
  // present, so "title" is never looked up.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return body;
  auto it = j.find("detail");
  if (it == j.end()) it = j.find("title");
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return body;
}

runtime::Task<Result<void, PostError>> post_chunk(std::shared_ptr<http::Client> client, std::string api_base,
                                                  std::string meeting_id, std::uint64_t offset_ms,
                                                  std::optional<std::string> labels, std::string token,
                                                  std::string bytes, std::chrono::milliseconds limit) {
  // Outcomes: any 2xx is success. A transport failure, 429 or 5xx is Offline, and the chunk is
  // kept. 401 and 403 are Unauthorized, and 409 is Ended. Every other status is Refused, carrying
  // the status and the detail.
  http::Request req("POST", chunk_url(api_base, meeting_id, offset_ms, labels));
  req.header("Content-Type", "audio/wav");
  req.sensitive_header("Authorization", "Bearer " + token);
  req.with_body(std::move(bytes));
  req.time_limit(limit);
  auto got = co_await client->fetch(std::move(req));
  if (!got.ok()) co_return err(PostError{PostError::Kind::Offline, 0, got.error().text});
  const http::Response& resp = *got;
  if (resp.status >= 200 && resp.status <= 299) co_return Result<void, PostError>{};
  // When the body could not be read, the empty string fails to parse and is returned as is, so the
  // detail is empty.
  const std::string detail = error_detail(resp.body_error ? std::string() : resp.body);
  if (resp.status == 401 || resp.status == 403)
    co_return err(PostError{PostError::Kind::Unauthorized, 0, {}});
  if (resp.status == 409) co_return err(PostError{PostError::Kind::Ended, 0, {}});
  if (resp.status == 429 || (resp.status >= 500 && resp.status <= 599)) {
    co_return err(
        PostError{PostError::Kind::Offline, 0, "HTTP " + std::to_string(resp.status) + " " + detail});
  }
  co_return err(PostError{PostError::Kind::Refused, resp.status, detail});
}

std::shared_ptr<runtime::Notify> Engine::ensure_drain(const std::string& meeting_id) {
  std::lock_guard lock(drains_mu_);
  // Checking and inserting under one lock means a second call for the same meeting gets the
  // running drain's wake instead of spawning another.
  if (auto it = drains_.find(meeting_id); it != drains_.end()) return it->second.wake;
  Drain d{std::make_shared<runtime::Notify>(), std::make_shared<std::atomic<std::uint64_t>>(0),
          std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<runtime::Notify>()};
  drains_.emplace(meeting_id, d);
  // The completion callback holds only a weak pointer, so it does not keep the engine alive. The
  // coroutine itself holds a strong one.
  std::weak_ptr<Engine> weak = weak_from_this();
  runtime_.spawn(drain(shared_from_this(), meeting_id, d), "engine",
                 [weak, meeting_id, d](const std::string& text) {
                   if (auto self = weak.lock()) self->drain_failed(meeting_id, d, text);
                 });
  return d.wake;
}

void Engine::drain_failed(const std::string& meeting_id, const Drain& d, const std::string& text) {
  {
    std::lock_guard lock(drains_mu_);
    auto it = drains_.find(meeting_id);
    // The entry is erased only if it still holds this task's wake, so a newer drain registered for
    // the meeting stays. pass_done is signalled so waiters do not hang on a failed task.
    if (it != drains_.end() && it->second.wake == d.wake) drains_.erase(it);
  }
  d.pass_done->notify_waiters();
  {
    std::lock_guard lock(state_mu_);
    state_.last_error = "upload task failed: " + text;
  }
  // This runs as the task's completion: a failing sink must not take the
  // runtime's worker down with it.
  try {
    emit_status();
  } catch (const std::exception& e) {
    runtime::log_line("engine", std::string("status event failed: ") + e.what());
  }
}

void Engine::resume_pending() {
  {
    // A drain ends by removing its meeting's directory after the last
    // upload; a run that stopped in between leaves the directory behind,
    // with nothing in it to resume.
    std::lock_guard files(dir_mu_);
    for (const auto& id : queue_.meetings_without_audio()) {
      // A meeting that is recording, starting or still saving keeps its directory even with no
      // audio in it.
      if (!is_active(id)) queue_.cleanup(id);
    }
  }
  // Every meeting with a directory gets a drain; meetings that already have one are left as they
  // are.
  for (const auto& id : queue_.meetings()) ensure_drain(id);
  emit_status();
}

runtime::Task<void> Engine::drain(std::shared_ptr<Engine> self, std::string meeting_id, Drain d) {
  const EngineConfig& cfg = self->config_;
  // The delay doubles after each RetryLater up to retry_max and resets after a complete pass. With
  // the defaults: 2, 4, 8, 16 and 32 s, then 60 s.
  auto delay = cfg.retry_initial;
  for (;;) {
    // Taken before the pass reads the token: a token that arrives while the
    // pass is on the wire must end the wait that follows, or a user who signs
    // in again waits the full minute.
    runtime::Notify::Subscription token_changed = self->token_changed_->subscribe();
    // started and done count passes begun and finished. They differ by one while a pass runs.
    d.started->fetch_add(1);
    PassOutcome outcome = co_await self->drain_pass(meeting_id);
    // RunAgain, from meeting_ended, gets one immediate second pass, which sees the meeting as
    // ended and uploads the merged rest. A second RunAgain counts as Done, so the loop cannot
    // spin.
    if (outcome == PassOutcome::RunAgain) {
      outcome = co_await self->drain_pass(meeting_id);
      if (outcome == PassOutcome::RunAgain) outcome = PassOutcome::Done;
    }
    d.done->fetch_add(1);
    d.pass_done->notify_waiters();
    self->emit_status();

    switch (outcome) {
      case PassOutcome::Done:
      case PassOutcome::RunAgain: {
        delay = cfg.retry_initial;
        // finish_if_idle takes dir_mu_ and removes files, so it runs on the blocking pool. The
        // reference capture lives in this frame.
        const bool finished =
            co_await self->runtime_.run_blocking([&] { return self->finish_if_idle(meeting_id); });
        if (finished) {
          // Signalled again after the directory is gone, so waiters and the page see the meeting
          // leave the queue.
          d.pass_done->notify_waiters();
          self->emit_status();
          co_return;
        }
        // While the meeting is still active, the drain sleeps until a wake or idle_wait (10 s by
        // default).
        co_await (d.wake->wait() || runtime::sleep_for(cfg.idle_wait));
        break;
      }
      case PassOutcome::RetryLater:
        co_await (d.wake->wait() || token_changed.wait() || runtime::sleep_for(delay));
        delay = std::min(delay * 2, cfg.retry_max);
        break;
      case PassOutcome::NeedsSignIn:
        // Needing sign-in does not grow the backoff. It waits for a new token, a wake or
        // retry_max.
        co_await (d.wake->wait() || token_changed.wait() || runtime::sleep_for(cfg.retry_max));
        break;
    }
  }
}

bool Engine::finish_if_idle(const std::string& meeting_id) {
  // dir_mu_ is held from the activity check to the removal, so no capture can start saving into
  // the directory in between. It is taken before drains_mu_, per the lock order.
  std::lock_guard files(dir_mu_);
  if (is_active(meeting_id)) return false;
  auto pending = queue_.pending_count_or_error(meeting_id);
  // A count that fails keeps the directory and the drain.
  if (!pending.ok() || *pending != 0) return false;
  {
    std::lock_guard table(drains_mu_);
    // The table entry goes before the files, so an ensure_drain that follows starts a fresh task.
    drains_.erase(meeting_id);
  }
  queue_.cleanup(meeting_id);
  return true;
}

void Engine::set_offline(std::string text) {
  std::lock_guard lock(state_mu_);
  state_.offline = true;
  state_.last_error = std::move(text);
}

// File work in the passes goes to the blocking pool through run_blocking:
// on the runtime's two workers a long merge or a slow disk would hold up the
// page commands and the stop at exit. The jobs capture by reference only,
// which the coroutine frame keeps alive while they run.
runtime::Task<PassOutcome> Engine::drain_pass(std::string meeting_id) {
  auto self = shared_from_this();
  const auto meta = co_await runtime_.run_blocking([&] { return queue_.meta(meeting_id); });
  if (!meta) co_return PassOutcome::Done;
  const auto token = this->token();
  // Without a token, pending audio parks the drain until sign-in; with nothing pending the pass is
  // complete.
  if (!token) {
    const std::size_t pending =
        co_await runtime_.run_blocking([&] { return queue_.pending_count(meeting_id); });
    co_return pending > 0 ? PassOutcome::NeedsSignIn : PassOutcome::Done;
  }
  // Once the meeting has ended, no live POSTs are made; the rest goes merged over tus.
  if (meta->ended) co_return co_await upload_after_meeting(meeting_id, meta->api_url, *token);

  const auto chunks = co_await runtime_.run_blocking([&] { return queue_.chunks(meeting_id); });
  std::vector<std::uint8_t> bytes;
  for (const auto& chunk : chunks) {
    // Why a chunk whose file is still there could not be read; a chunk
    // whose file is gone is dropped from the list.
    std::string unreadable;
    const bool read = co_await runtime_.run_blocking([&] {
      auto r = queue::read_file(chunk.path, bytes);
      if (r.ok()) return true;
      std::error_code ec;
      // Only a definite "does not exist" drops the chunk. If the existence check itself fails, the
      // chunk is kept as unreadable.
      if (!std::filesystem::exists(chunk.path, ec) && !ec) {
        queue_.remove(chunk);
      } else {
        unreadable = r.error();
      }
      return false;
    });
    if (!read) {
      if (unreadable.empty()) continue;
      // The audio may still be there (too many open files, a bad sector):
      // keep it and try again later.
      report("could not read audio chunk " + chunk.path.string() + ": " + unreadable);
      co_return PassOutcome::RetryLater;
    }
    auto posted = co_await post_chunk(client_, meta->api_url, meeting_id, chunk.offset_ms, chunk.labels,
                                      *token, std::string(bytes.begin(), bytes.end()), config_.post_limit);
    // A chunk is removed only after the server accepted it. The offline state and its error clear
    // on the first success.
    if (posted.ok()) {
      co_await runtime_.run_blocking([&] { queue_.remove(chunk); });
      std::lock_guard lock(state_mu_);
      if (state_.offline) {
        state_.offline = false;
        state_.last_error.reset();
      }
      continue;
    }
    const PostError& e = posted.error();
    switch (e.kind) {
      // A refusal is final: the chunk is deleted and reported, and the loop goes on with the next
      // chunk.
      case PostError::Kind::Refused:
        co_await runtime_.run_blocking([&] { queue_.remove(chunk); });
        report("Server refused an audio chunk (" + std::to_string(e.status) + "): " + e.text);
        break;
      case PostError::Kind::Unauthorized:
        report(kUnauthorised);
        co_return PassOutcome::NeedsSignIn;
      case PostError::Kind::Offline:
        set_offline("Offline, keeping audio to retry: " + e.text);
        co_return PassOutcome::RetryLater;
      case PostError::Kind::Ended:
        // The chunks not yet sent stay queued for the merged upload that follows.
        co_return co_await meeting_ended(meeting_id);
    }
  }

  // Merged files left by an earlier end of this meeting, or by a start that
  // failed after writing its metadata, would otherwise never be sent.
  auto stranded = co_await runtime_.run_blocking([&] { return queue_.merged(meeting_id); });
  if (!stranded.empty())
    co_return co_await upload_merged(meeting_id, meta->api_url, *token, std::move(stranded));
  co_return PassOutcome::Done;
}

runtime::Task<PassOutcome> Engine::meeting_ended(std::string meeting_id) {
  // Marking the meta file ended writes it, so it happens under dir_mu_ on the blocking pool.
  co_await runtime_.run_blocking([&] {
    std::lock_guard lock(dir_mu_);
    (void)queue_.mark_ended(meeting_id);
  });
  std::shared_ptr<std::atomic<bool>> stop;
  {
    std::lock_guard lock(state_mu_);
    state_.meeting_ended = true;
    // Only a recording of this meeting is stopped. The flag is set after state_mu_ is released.
    if (state_.recording && state_.recording->meeting_id == meeting_id) stop = state_.recording->stop;
  }
  if (stop) stop->store(true);
  report(kEnded);
  // Waiting for the capture to end lets the next pass merge the saved tail. After 100 polls the
  // pass goes ahead regardless.
  for (int i = 0; i < kEndedPolls && is_recording(meeting_id); ++i) co_await runtime::sleep_for(kEndedPoll);
  co_return PassOutcome::RunAgain;
}

runtime::Task<PassOutcome> Engine::upload_after_meeting(std::string meeting_id, std::string api_base,
                                                        std::string token) {
  auto self = shared_from_this();
  // Merging is bounded by merge_max_bytes (190 MiB by default). If it fails, the chunks stay and
  // the pass retries later.
  auto merged = co_await runtime_.run_blocking(
      [&] { return queue_.merge_pending(meeting_id, config_.merge_max_bytes); });
  if (!merged.ok()) {
    report("could not prepare audio for upload: " + merged.error());
    co_return PassOutcome::RetryLater;
  }
  co_return co_await upload_merged(meeting_id, api_base, token, std::move(merged).value());
}

runtime::Task<PassOutcome> Engine::upload_merged(std::string meeting_id, std::string api_base,
                                                 std::string token, std::vector<queue::PendingMerged> files) {
  auto self = shared_from_this();
  auto made = tus::TusClient::make(client_, api_base + "/v1/uploads", token);
  if (!made.ok()) {
    report(made.error().display());
    co_return PassOutcome::RetryLater;
  }
  for (const auto& f : files) {
    // A saved location resumes an earlier upload. The callback records the URL of a newly created
    // one.
    auto got = co_await made->upload(f.path, upload_metadata(meeting_id, f.offset_ms), f.tus.location,
                                     kMaxPatchAttempts, remember_location(queue_, f));
    if (got.ok()) {
      const std::uint64_t offset = got->offset;
      std::uint64_t size = 0;
      const bool complete = co_await runtime_.run_blocking([&] {
        std::error_code ec;
        size = std::filesystem::file_size(f.path, ec);
        // A file counts as sent only when the server's offset equals its size on disk. Offset 1000
        // for a 1200-byte file removes the saved state and keeps the file, so the next pass starts
        // a new upload.
        if (!ec && offset == size) {
          queue_.remove_merged(f);
          return true;
        }
        // The server holds something else than this file: forget that
        // upload, so that the next pass creates a new one, and keep the file.
        std::filesystem::remove(f.state_path, ec);
        return false;
      });
      if (complete) {
        std::lock_guard lock(state_mu_);
        // Unlike the live path, last_error is left as it is.
        state_.offline = false;
        continue;
      }
      report("Upload of remaining audio ended at offset " + std::to_string(offset) + " for a file of " +
             std::to_string(size) + " bytes; it starts again as a new upload. The file is kept at " +
             f.path.string());
      co_return PassOutcome::RetryLater;
    }
    const tus::TusError& e = got.error();
    switch (e.kind()) {
      case tus::TusError::Kind::Transport:
        set_offline("Offline, will resume the upload: " + e.text());
        co_return PassOutcome::RetryLater;
      case tus::TusError::Kind::Unauthorized:
        report("Not authorised to upload the remaining audio: sign in again.");
        co_return PassOutcome::NeedsSignIn;
      // A refused merged file is kept and retried later, unlike a refused live chunk, which is
      // deleted.
      case tus::TusError::Kind::Refused:
        report("Upload of remaining audio refused (" + std::to_string(e.status()) + "): " + e.text() +
               ". The file is kept at " + f.path.string());
        co_return PassOutcome::RetryLater;
    }
  }
  // Files are removed one by one as they complete, so an interruption leaves only the rest.
  co_return PassOutcome::Done;
}

}  // namespace plinthora::engine
