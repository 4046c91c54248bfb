/*
 * Builds the engine, its status snapshot and its JSON form, and keeps the sign-in token. Recording
 * state is read under state_mu_ and the token under token_mu_. Each lock is released before the
 * sink is called. report stores the message as last_error, then sends it as an error and as a
 * fresh status.
 */
#include "engine/engine.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace plinthora::engine {

namespace {

// An absent text becomes JSON null rather than an empty string.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string Status::to_json() const {
  nlohmann::ordered_json j;
  j["recording"] = recording;
  j["meetingId"] = text_or_null(meeting_id);
  j["elapsedMs"] = elapsed_ms;
  j["pendingChunks"] = pending_chunks;
  j["offline"] = offline;
  j["meetingEnded"] = meeting_ended;
  j["lastError"] = text_or_null(last_error);
  j["sources"] = sources;
  // Server texts can end up in "lastError": bytes that are not UTF-8 become
  // U+FFFD instead of failing the whole status.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool valid_token(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char c) {
    // The cast keeps bytes from 0x80 up from reading as negative, so UTF-8 passes. Any byte below
    // 0x20, such as a tab, or 0x7F is refused.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

Engine::Engine(std::filesystem::path root, runtime::Handle rt, std::shared_ptr<EventSink> sink,
               CaptureFactory capture, EngineConfig config, queue::Syscalls sys)
    : runtime_(rt),
      queue_(std::move(root), std::move(sys)),
      config_(config),
      client_(std::make_shared<http::Client>(rt)),
      sink_(std::move(sink)),
      capture_(std::move(capture)) {}

std::shared_ptr<Engine> Engine::make(std::filesystem::path queue_root, runtime::Handle rt,
                                     std::shared_ptr<EventSink> sink, CaptureFactory capture,
                                     EngineConfig config, queue::Syscalls sys) {
  // The constructor is private, so make_shared cannot reach it. Every engine lives in a
  // shared_ptr, which shared_from_this in the drains requires.
  return std::shared_ptr<Engine>(
      new Engine(std::move(queue_root), rt, std::move(sink), std::move(capture), config, std::move(sys)));
}

Status Engine::status() const {
  Status s;
  std::lock_guard lock(state_mu_);
  if (state_.recording) {
    s.recording = true;
    s.meeting_id = state_.recording->meeting_id;
    s.elapsed_ms = state_.recording->recorded_ms->load();
    s.sources = state_.recording->sources;
  }
  // The queue's total is read while state_mu_ is held.
  s.pending_chunks = queue_.pending_total();
  s.offline = state_.offline;
  s.meeting_ended = state_.meeting_ended;
  s.last_error = state_.last_error;
  return s;
}

// status() releases state_mu_ before returning, so the sink is called with no lock held.
void Engine::emit_status() const { sink_->status(status()); }

void Engine::report(const std::string& message) {
  {
    std::lock_guard lock(state_mu_);
    state_.last_error = message;
  }
  sink_->error(message);
  emit_status();
}

Result<void> Engine::set_token(std::optional<std::string> token) {
  // The check comes first, so a refused token leaves the old one. An empty token becomes none.
  if (token && !valid_token(*token)) return err("invalid token");
  if (token && token->empty()) token.reset();
  {
    std::lock_guard lock(token_mu_);
    token_ = std::move(token);
  }
  // Signalled after token_mu_ is released. Drains waiting to retry or for sign-in wake at once.
  token_changed_->notify_waiters();
  return {};
}

std::optional<std::string> Engine::token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

bool Engine::is_recording(std::string_view meeting_id) const {
  std::lock_guard lock(state_mu_);
  return state_.recording && state_.recording->meeting_id == meeting_id;
}

bool Engine::is_active(std::string_view meeting_id) const {
  std::lock_guard lock(state_mu_);
  if (state_.recording && state_.recording->meeting_id == meeting_id) return true;
  if (state_.starting && state_.starting->meeting_id == meeting_id) return true;
  // A capture thread still saving after its recording has ended counts as active.
  return std::any_of(state_.capturing.begin(), state_.capturing.end(),
                     [&](const auto& c) { return c.first == meeting_id; });
}

bool Engine::has_drain(const std::string& meeting_id) const {
  std::lock_guard lock(drains_mu_);
  return drains_.contains(meeting_id);
}

}  // namespace plinthora::engine
