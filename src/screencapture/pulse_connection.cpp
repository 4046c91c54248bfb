/*
 * Keeps one PulseAudio connection for the process and runs its queries and record streams. acquire
 * hands out the weakly held connection while its context is ready, otherwise builds a new one:
 * connect starts a threaded main loop, connects the context, waits for it to settle and subscribes
 * to sink, source and server events. Each query starts an operation whose callback, on the loop
 * thread, fills a Query struct on the caller's stack and signals; run waits for it through
 * wait_until, which arms a loop timer so the wait also ends at the deadline. on_event passes
 * subscription events to the listeners, and RecordStream passes recorded chunks from its read
 * callback to its data callback.
 */
#include "screencapture/pulse_connection.hpp"

#include <pulse/rtclock.h>

#include <mutex>
#include <utility>

#include "screencapture/screencapture.hpp"

namespace plinthora::screencapture::pulse {
namespace {

// Serialises acquire. The pointer is weak, so the connection is freed when its last holder lets
// go, and the next acquire builds a new one.
std::mutex shared_mutex;
std::weak_ptr<Connection> shared_connection;

// Timer callback for wait_until: it signals the loop so that a wait blocked in
// pa_threaded_mainloop_wait returns at the deadline even when the server sends nothing.
void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::acquire() {
  std::lock_guard<std::mutex> hold(shared_mutex);
  if (auto current = shared_connection.lock()) {
    // The context is guarded by the loop's lock. A context that is no longer ready falls through
    // and gets replaced; its current holders keep the old one alive.
    Lock lock(*current);
    if (pa_context_get_state(current->context_) == PA_CONTEXT_READY) return current;
  }
  // Plain new, because make_shared cannot reach the private constructor.
  std::shared_ptr<Connection> fresh(new Connection());
  std::string error;
  // On failure the destructor of fresh tears down whatever connect managed to create.
  if (!fresh->connect(error)) return err(error);
  shared_connection = fresh;
  return fresh;
}

bool Connection::connect(std::string& error) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    error = "cannot create the audio main loop";
    return false;
  }
  pa_threaded_mainloop_set_name(loop_, "plinthora-pulse");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Plinthora desktop");
  if (context_ == nullptr) {
    error = "cannot create the audio server context";
    return false;
  }
  // Set before the loop starts, so no state change is missed. The destructor clears both callbacks
  // before `this` goes away.
  pa_context_set_state_callback(context_, &Connection::on_context_state, this);
  pa_context_set_subscribe_callback(context_, &Connection::on_event, this);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    error = "cannot start the audio main loop";
    return false;
  }
  Lock lock(*this);
  // NOAUTOSPAWN: an absent server yields an error rather than a newly started server.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = last_error();
    return false;
  }
  // Ends on READY or on a failed or terminated state. on_context_state signals on every change, so
  // each one is checked here.
  const bool settled = wait_until(
      [&] {
        return pa_context_get_state(context_) == PA_CONTEXT_READY ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
      },
      Clock::now() + kServiceTimeout);
  if (!settled) {
    error = "timed out connecting to the audio server";
    return false;
  }
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    error = last_error();
    return false;
  }
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
  // Not waited for: a null or failed subscribe only means that listeners get no events.
  if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
  return true;
}

Connection::~Connection() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    {
      Lock lock(*this);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
  } else {
    pa_threaded_mainloop_stop(loop_);
  }
  pa_threaded_mainloop_free(loop_);
}

void Connection::on_context_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

void Connection::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  auto* c = static_cast<Connection*>(self);
  // A listener may remove itself while it runs: walk a copy of the ids.
  std::vector<std::uint64_t> ids;
  // Copying the ids lets a listener remove itself or another listener mid-walk: find then skips
  // removed ids. The copy made at 345 keeps a running listener alive while its own entry is
  // erased.
  for (const auto& entry : c->listeners_) ids.push_back(entry.first);
  for (std::uint64_t id : ids) {
    auto it = c->listeners_.find(id);
    if (it != c->listeners_.end()) {
      Listener listener = it->second;
      listener(type, index);
    }
  }
}

bool Connection::wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
  // A condition that already holds returns without arming a timer.
  if (done()) return true;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  // For example, a deadline 2.5 s away arms a timer 2,500,000 µs after pa_rtclock_now.
  pa_time_event* alarm =
      pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()), &wake, loop_);
  while (!done() && Clock::now() < deadline) pa_threaded_mainloop_wait(loop_);
  // pa_threaded_mainloop_wait releases the lock while it sleeps, and any signal wakes it, so both
  // the condition and the clock are checked again on each wake-up.
  if (alarm != nullptr) api->time_free(alarm);
  // Returns done() rather than the loop's result, so a completion that lands at the deadline still
  // counts.
  return done();
}

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

Result<void> Connection::run(pa_operation* op, const bool& done, Clock::time_point deadline,
                             const char* what) {
  // A null operation means the request was never sent; the context's errno says why.
  if (op == nullptr) return err(std::string(what) + ": " + last_error());
  const bool finished =
      wait_until([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
  // Cancelled before returning, so the callback can no longer write into the caller's Query once
  // that goes out of scope.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!finished) return err(std::string(what) + ": timed out");
  // The operation ended without its callback setting done, for example because it was cancelled by
  // a disconnect.
  if (!done) return err(std::string(what) + ": " + last_error());
  return {};
}

Result<ServerInfo> Connection::server_info(Clock::time_point deadline) {
  struct Query {
    Connection* self;
    ServerInfo info;
    bool done = false;
  } q{this, {}, false};
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* i, void* p) {
        auto* q = static_cast<Query*>(p);
        if (i != nullptr) {
          if (i->default_sink_name != nullptr) q->info.default_sink = i->default_sink_name;
          if (i->default_source_name != nullptr) q->info.default_source = i->default_source_name;
        }
        // A null reply still sets done, which leaves both names empty, meaning "none" to callers.
        q->done = true;
        q->self->signal();
      },
      &q);
  if (auto r = run(op, q.done, deadline, "server information"); !r) return err(std::move(r).error());
  return q.info;
}

Result<SourceInfo> Connection::source_info(const std::string& name, Clock::time_point deadline) {
  struct Query {
    Connection* self;
    SourceInfo info;
    bool found = false;
    bool done = false;
  } q{this, {}, false, false};
  pa_operation* op = pa_context_get_source_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_source_info* i, int eol, void* p) {
        auto* q = static_cast<Query*>(p);
        // List callbacks run once per entry with eol 0, then once with eol non-zero. Only that end
        // marker sets done, and found records whether any entry arrived.
        if (eol == 0 && i != nullptr) {
          q->info.name = i->name;
          q->info.sample_spec = i->sample_spec;
          // monitor_of_sink is PA_INVALID_INDEX for a source that is not a sink's monitor.
          q->info.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          q->found = true;
          return;
        }
        q->done = true;
        q->self->signal();
      },
      &q);
  if (auto r = run(op, q.done, deadline, "source information"); !r) return err(std::move(r).error());
  if (!q.found) return err("source information: no source named " + name);
  return q.info;
}

Result<std::string> Connection::sink_monitor(const std::string& name, Clock::time_point deadline) {
  struct Query {
    Connection* self;
    std::string monitor;
    bool done = false;
  } q{this, {}, false};
  pa_operation* op = pa_context_get_sink_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* p) {
        auto* q = static_cast<Query*>(p);
        if (eol == 0 && i != nullptr) {
          if (i->monitor_source_name != nullptr) q->monitor = i->monitor_source_name;
          return;
        }
        q->done = true;
        q->self->signal();
      },
      &q);
  if (auto r = run(op, q.done, deadline, "sink information"); !r) return err(std::move(r).error());
  // Empty when no sink by that name came back, or when it came back without a monitor name.
  if (q.monitor.empty()) return err("sink information: no monitor for sink " + name);
  return q.monitor;
}

std::uint64_t Connection::add_listener(Listener listener) {
  // Ids start at 1 and only grow, so 0 never names a listener.
  const std::uint64_t id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Connection::remove_listener(std::uint64_t id) { listeners_.erase(id); }

Result<std::unique_ptr<RecordStream>> RecordStream::connect(Connection& connection, const char* name,
                                                            const std::string& source,
                                                            const pa_sample_spec& spec,
                                                            std::chrono::milliseconds fragment,
                                                            pa_stream_flags_t flags, Callbacks callbacks) {
  // Checked first, so a bad spec allocates nothing.
  if (!pa_sample_spec_valid(&spec)) return err("invalid sample format, rate or channel count");
  std::unique_ptr<RecordStream> s(new RecordStream());
  s->source_ = source;
  s->callbacks_ = std::move(callbacks);
  s->stream_ = pa_stream_new(connection.context(), name, &spec, nullptr);
  if (s->stream_ == nullptr) return err(connection.last_error());
  pa_stream_set_state_callback(s->stream_, &RecordStream::on_state, s.get());
  // s.get() is the userdata; the destructor clears both callbacks before the object is freed.
  pa_stream_set_read_callback(s->stream_, &RecordStream::on_read, s.get());
  pa_buffer_attr attr;
  // (uint32_t)-1 leaves that field to the server.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // The fragment in bytes for this spec: 20 ms at 48000 Hz with two float32 channels is 960 frames
  // × 8 bytes = 7680.
  attr.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(fragment.count()) * PA_USEC_PER_MSEC, &spec));
  const auto all = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(s->stream_, source.c_str(), &attr, all) < 0) {
    // Returning destroys s; its destructor unreferences the stream and skips the disconnect when
    // the stream's state is not good.
    return err(connection.last_error());
  }
  return s;
}

RecordStream::~RecordStream() {
  if (stream_ == nullptr) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void RecordStream::on_state(pa_stream* s, void* self) {
  auto* r = static_cast<RecordStream*>(self);
  if (r->callbacks_.state) r->callbacks_.state(pa_stream_get_state(s));
}

void RecordStream::on_read(pa_stream* s, std::size_t, void* self) {
  auto* r = static_cast<RecordStream*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0) {
    // A peek error stops the drain without a drop; the next read callback tries again.
    if (pa_stream_peek(s, &data, &bytes) < 0) return;
    // Zero bytes means nothing is buffered. A hole instead has bytes > 0 with data null, is handed
    // on as silence, and is still dropped below.
    if (bytes == 0) return;  // nothing buffered after all
    if (r->callbacks_.data) r->callbacks_.data(data, bytes);
    pa_stream_drop(s);
  }
}

}  // namespace plinthora::screencapture::pulse
