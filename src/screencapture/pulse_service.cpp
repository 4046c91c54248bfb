#include "screencapture/pulse_service.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "screencapture/pulse_connection.hpp"

namespace plinthora::screencapture {
namespace {

using pulse::Clock;
using pulse::Connection;

constexpr std::chrono::milliseconds kFragment{20};

// The serial thread that calls the handlers of one output type, in order.
class Delivery {
 public:
  Delivery(std::vector<std::shared_ptr<StreamOutputHandler>> handlers, OutputType type)
      : handlers_(std::move(handlers)), type_(type), thread_([this] { run(); }) {}

  // Hands over what is still queued, then ends the thread.
  ~Delivery() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void push(SampleBuffer buffer) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      queue_.push_back(std::move(buffer));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "plinthora-sysau");
    std::unique_lock<std::mutex> hold(mu_);
    while (true) {
      cv_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      SampleBuffer buffer = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      for (std::size_t i = 0; i < handlers_.size(); ++i) {
        // Each handler owns its buffer; the last one takes the original.
        if (i + 1 < handlers_.size()) {
          handlers_[i]->did_output_sample_buffer(buffer, type_);
        } else {
          handlers_[i]->did_output_sample_buffer(std::move(buffer), type_);
        }
      }
      hold.lock();
    }
  }

  std::vector<std::shared_ptr<StreamOutputHandler>> handlers_;
  OutputType type_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SampleBuffer> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

class SystemAudioStream final : public Stream {
 public:
  explicit SystemAudioStream(const StreamConfiguration& config) : config_(config) {
    spec_.format = PA_SAMPLE_FLOAT32NE;
    spec_.rate = config.sample_rate;
    spec_.channels = static_cast<std::uint8_t>(config.channel_count);
  }

  ~SystemAudioStream() override { (void)stop_capture(); }

  Outcome<std::monostate> add_stream_output(std::shared_ptr<StreamOutputHandler> handler,
                                            OutputType type) override {
    if (!handler) return err(Error{"stream output", "no handler"});
    if (started_) return err(Error{"stream output", "the stream has already started"});
    (type == OutputType::Audio ? audio_handlers_ : screen_handlers_).push_back(std::move(handler));
    return std::monostate{};
  }

  Outcome<std::monostate> start_capture() override {
    if (started_) return err(Error{"start", "the stream has already started"});
    auto connection = Connection::acquire();
    if (!connection) return err(Error{"start", connection.error()});
    connection_ = std::move(connection).value();
    // A display stream of this service delivers no frames: the screen
    // handlers are kept but never called.
    delivery_ = std::make_unique<Delivery>(audio_handlers_, OutputType::Audio);
    const auto deadline = Clock::now() + kServiceTimeout;
    Connection::Lock lock(*connection_);
    auto server = connection_->server_info(deadline);
    if (!server) return fail(Error{"start", server.error()});
    if (server->default_sink.empty()) return fail(Error{"start", "the audio server has no default sink"});
    auto monitor = connection_->sink_monitor(server->default_sink, deadline);
    if (!monitor) return fail(Error{"start", monitor.error()});
    if (auto opened = open(*monitor); !opened) return fail(Error{"start", opened.error()});
    const bool settled =
        connection_->wait_until([&] { return record_->state() != PA_STREAM_CREATING; }, deadline);
    if (!settled) return fail(Error{"timed out", "opening " + *monitor});
    if (record_->state() != PA_STREAM_READY) {
      return fail(Error{"start", "cannot record from " + *monitor + ": " + connection_->last_error()});
    }
    listener_ = connection_->add_listener([this](pa_subscription_event_type_t type, std::uint32_t) {
      const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
      if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK)
        follow_default_sink();
    });
    started_ = true;
    running_ = true;
    return std::monostate{};
  }

  Outcome<std::monostate> stop_capture() override {
    if (connection_) {
      Connection::Lock lock(*connection_);
      release_locked();
    }
    // Whatever was recorded before the stop still reaches the handlers.
    delivery_.reset();
    connection_.reset();
    return std::monostate{};
  }

 private:
  // Lock held.
  Outcome<std::monostate> fail(Error error) {
    release_locked();
    return err(std::move(error));
  }

  // Lock held: no callback of this stream runs after it.
  void release_locked() {
    running_ = false;
    if (listener_ != 0) connection_->remove_listener(listener_);
    listener_ = 0;
    if (pending_ != nullptr) {
      pa_operation_cancel(pending_);
      pa_operation_unref(pending_);
      pending_ = nullptr;
    }
    record_.reset();
  }

  // Lock held, on any thread. With DONT_MOVE the server never moves this
  // stream: when its sink goes away the stream ends instead of being moved
  // to the default source, which may be a microphone.
  Result<void> open(const std::string& monitor) {
    auto record = pulse::RecordStream::connect(
        *connection_, "system audio", monitor, spec_, kFragment, PA_STREAM_DONT_MOVE,
        {[this](const void* data, std::size_t bytes) { deliver(data, bytes); },
         // A stream that ended after recording looks for the sink again; one
         // that never got going waits for the next change of sinks, so a
         // monitor that keeps refusing is not retried in a loop.
         [this, recorded = false](pa_stream_state_t state) mutable {
           connection_->signal();
           if (state == PA_STREAM_READY) recorded = true;
           if (running_ && recorded && !PA_STREAM_IS_GOOD(state)) follow_default_sink();
         }});
    if (!record) return err(std::move(record).error());
    record_ = std::move(record).value();
    return {};
  }

  // Loop thread: a recorded run, or a hole given as silence.
  void deliver(const void* data, std::size_t bytes) {
    std::vector<std::byte> raw(bytes);
    if (data != nullptr) std::memcpy(raw.data(), data, bytes);
    SampleBuffer buffer;
    buffer.audio_buffers.emplace();
    buffer.audio_buffers->push_back(AudioBuffer{config_.channel_count, std::move(raw)});
    buffer.format = AudioFormat{static_cast<double>(config_.sample_rate), config_.channel_count};
    delivery_->push(std::move(buffer));
  }

  // Loop thread: asks which sink is the default now and moves the recording
  // to its monitor when that is not the one being recorded. One question at
  // a time; a change during a question asks again when it is answered.
  void follow_default_sink() {
    if (!running_) return;
    if (pending_ != nullptr) {
      ask_again_ = true;
      return;
    }
    ask_again_ = false;
    pending_ = pa_context_get_server_info(
        connection_->context(),
        [](pa_context*, const pa_server_info* info, void* p) {
          auto* self = static_cast<SystemAudioStream*>(p);
          self->finish_pending();
          if (info == nullptr || info->default_sink_name == nullptr) return self->settle();
          self->pending_ = pa_context_get_sink_info_by_name(
              self->connection_->context(), info->default_sink_name,
              [](pa_context*, const pa_sink_info* sink, int eol, void* p) {
                auto* self = static_cast<SystemAudioStream*>(p);
                if (eol == 0 && sink != nullptr) {
                  if (sink->monitor_source_name != nullptr) self->follow(sink->monitor_source_name);
                  return;
                }
                self->finish_pending();
                self->settle();
              },
              self);
          if (self->pending_ == nullptr) self->settle();
        },
        this);
  }

  void finish_pending() {
    if (pending_ != nullptr) pa_operation_unref(pending_);
    pending_ = nullptr;
  }

  void settle() {
    if (ask_again_) follow_default_sink();
  }

  void follow(const std::string& monitor) {
    if (!running_) return;
    if (record_ && record_->source() == monitor && PA_STREAM_IS_GOOD(record_->state())) return;
    record_.reset();
    // A failure here leaves no stream; the next change of sinks tries again.
    (void)open(monitor);
  }

  StreamConfiguration config_;
  pa_sample_spec spec_{};
  std::vector<std::shared_ptr<StreamOutputHandler>> audio_handlers_, screen_handlers_;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<Delivery> delivery_;
  // Guarded by the connection's lock from here on.
  std::unique_ptr<pulse::RecordStream> record_;
  std::uint64_t listener_ = 0;
  pa_operation* pending_ = nullptr;
  bool ask_again_ = false;
  bool running_ = false;
  bool started_ = false;
};

class SystemAudioService final : public Service {
 public:
  Outcome<ShareableContent> shareable_content() override {
    auto connection = Connection::acquire();
    if (!connection) return err(Error{"shareable content", connection.error()});
    ShareableContent content;
    content.displays.push_back(Display{0, Rect{}});
    return content;
  }

  Outcome<std::unique_ptr<Stream>> create_stream(const ContentFilter& filter,
                                                 const StreamConfiguration& config) override {
    if (!std::holds_alternative<Display>(filter.target)) {
      return err(Error{"content filter", "the system-audio service captures no window"});
    }
    if (!config.captures_audio) return err(Error{"stream", "this service captures audio only"});
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                        static_cast<std::uint8_t>(config.channel_count)};
    if (config.channel_count > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return err(Error{"stream configuration", std::to_string(config.channel_count) + " channels at " +
                                                   std::to_string(config.sample_rate) + " Hz"});
    }
    return std::unique_ptr<Stream>(std::make_unique<SystemAudioStream>(config));
  }
};

}  // namespace

std::shared_ptr<Service> system_audio_service() {
  static const auto service = std::make_shared<SystemAudioService>();
  return service;
}

}  // namespace plinthora::screencapture
