/*
 * Stands in for the permissions, screen-capture and audio-input bindings so that capture code runs
 * without hardware. Each fake writes what it was handed into a log object held by shared_ptr. The
 * test can therefore keep reading that log, and drive the code under test through callbacks stored
 * in it, after the fake itself has moved into that code. Failures are armed as optional fields
 * before the call that should fail, and an empty optional means success. Two helpers turn float
 * samples into raw buffer bytes and read back a mixer source's queue under the mixer's lock.
 */
#pragma once
// Fake backends of the three bindings the capture code stands on: they
// deliver crafted buffers and fail on demand, and record what was asked.

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audioinput/audioinput.hpp"
#include "mixer/mixer.hpp"
#include "permissions/permissions.hpp"
#include "screencapture/screencapture.hpp"

namespace plinthora::testing {

class FakePermissions final : public permissions::Permissions {
 public:
  // Scripting {false, true} denies the first check and allows the second; every later call falls
  // back to `granted`.
  std::deque<bool> preflight_answers;  // popped per call; empty answers `granted`
  bool granted = true;
  permissions::MicrophoneStatus microphone = permissions::MicrophoneStatus::Granted;
  // Call counters, so tests can assert how often each check or request was made.
  int preflights = 0;
  int requests = 0;

  bool preflight_screen_capture() override {
    ++preflights;
    if (preflight_answers.empty()) return granted;
    const bool answer = preflight_answers.front();
    preflight_answers.pop_front();
    return answer;
  }
  void request_screen_capture() override { ++requests; }
  permissions::MicrophoneStatus microphone_status() override { return microphone; }
};

// What a fake stream was given and did; kept by the test after the stream
// itself has moved into the code under test.
struct FakeStreamLog {
  std::vector<std::pair<std::shared_ptr<screencapture::StreamOutputHandler>, screencapture::OutputType>>
      handlers;
  screencapture::ContentFilter filter;
  screencapture::StreamConfiguration config;
  bool started = false;
  int stops = 0;
  bool destroyed = false;
  std::function<void()> on_stop;

  // Only handlers registered for the same output type get the buffer, in registration order; a
  // type with no handler drops it silently.
  void deliver(screencapture::SampleBuffer buffer, screencapture::OutputType type) {
    for (auto& [handler, t] : handlers) {
      if (t == type) handler->did_output_sample_buffer(buffer, type);
    }
  }
};

class FakeStream final : public screencapture::Stream {
 public:
  FakeStream(std::shared_ptr<FakeStreamLog> log, std::optional<screencapture::Error> add_error,
             std::optional<screencapture::Error> start_error)
      : log_(std::move(log)), add_error_(std::move(add_error)), start_error_(std::move(start_error)) {}
  // Releases the handlers registered on it, as a real stream does.
  ~FakeStream() override {
    // Setting `destroyed` lets a test check that the code under test released the stream. Clearing
    // the handlers drops the stream's shared ownership of them, so later deliver calls reach
    // nobody.
    log_->destroyed = true;
    log_->handlers.clear();
  }

  screencapture::Outcome<std::monostate> add_stream_output(
      std::shared_ptr<screencapture::StreamOutputHandler> handler, screencapture::OutputType type) override {
    // An injected add error returns before the handler is recorded, so the log never refers to it.
    if (add_error_) return err(*add_error_);
    log_->handlers.emplace_back(std::move(handler), type);
    return std::monostate{};
  }
  screencapture::Outcome<std::monostate> start_capture() override {
    if (start_error_) return err(*start_error_);
    log_->started = true;
    return std::monostate{};
  }
  screencapture::Outcome<std::monostate> stop_capture() override {
    // The stop is counted and on_stop runs before the error comes back, so a test can act, for
    // example by delivering a late buffer, while the stop is still in progress.
    ++log_->stops;
    if (log_->on_stop) log_->on_stop();
    return err(screencapture::Error{"stop", "ignored by the caller"});
  }

 private:
  std::shared_ptr<FakeStreamLog> log_;
  std::optional<screencapture::Error> add_error_, start_error_;
};

class FakeService final : public screencapture::Service {
 public:
  std::optional<screencapture::Error> content_error, create_error, add_error, start_error;
  // One display by default, so shareable content lists a display unless a test clears this vector.
  std::vector<screencapture::Display> displays{screencapture::Display{1, {}}};
  // Every stream this service creates shares this one log, so a second create_stream overwrites
  // the filter and config recorded for the first.
  std::shared_ptr<FakeStreamLog> log = std::make_shared<FakeStreamLog>();
  int content_calls = 0;

  screencapture::Outcome<screencapture::ShareableContent> shareable_content() override {
    ++content_calls;
    // A content error fails the call only after it has been counted.
    if (content_error) return err(*content_error);
    return screencapture::ShareableContent{displays, {}, {}};
  }
  screencapture::Outcome<std::unique_ptr<screencapture::Stream>> create_stream(
      const screencapture::ContentFilter& filter, const screencapture::StreamConfiguration& config) override {
    // A create error returns before the filter and config are recorded.
    if (create_error) return err(*create_error);
    log->filter = filter;
    log->config = config;
    // The add and start errors are copied into the stream when it is created; changing them on the
    // service afterwards leaves that stream unaffected.
    return std::unique_ptr<screencapture::Stream>(std::make_unique<FakeStream>(log, add_error, start_error));
  }
};

// The callbacks of the last stream a fake device built, kept for the test to
// drive; `alive` tells whether that stream still exists.
struct FakeInputLog {
  audioinput::StreamConfig config;
  audioinput::SampleFormat format = audioinput::SampleFormat::F32;
  audioinput::RawDataCallback data;
  audioinput::StreamErrorCallback error;
  int built = 0;
  bool playing = false;
  bool alive = false;

  // Passes a pointer to the samples and their element count to the data callback the code under
  // test registered. The stream's destructor empties that callback, so call this only while
  // `alive` is true.
  template <class T>
  void deliver(std::vector<T> samples) {
    data(samples.data(), samples.size());
  }
};

class FakeInputStream final : public audioinput::Stream {
 public:
  FakeInputStream(std::shared_ptr<FakeInputLog> log, std::optional<std::string> play_error)
      : log_(std::move(log)), play_error_(std::move(play_error)) {
    // `alive` turns true here and false in the destructor, which also clears `playing` and both
    // callbacks so the test cannot reach code that has been released.
    log_->alive = true;
  }
  ~FakeInputStream() override {
    log_->alive = false;
    log_->playing = false;
    log_->data = nullptr;
    log_->error = nullptr;
  }
  Result<void> play() override {
    // A play error leaves `playing` false.
    if (play_error_) return err(*play_error_);
    log_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeInputLog> log_;
  std::optional<std::string> play_error_;
};

class FakeDevice final : public audioinput::Device {
 public:
  // Defaults to one channel at 48000 Hz in f32; a test may assign an error Result instead to fail
  // the configuration query.
  Result<audioinput::SupportedStreamConfig> config =
      audioinput::SupportedStreamConfig{1, 48000, audioinput::SampleFormat::F32};
  std::optional<std::string> build_error, play_error;
  std::shared_ptr<FakeInputLog> log = std::make_shared<FakeInputLog>();

  std::string name() const override { return "fake microphone"; }
  Result<audioinput::SupportedStreamConfig> default_input_config() override { return config; }

 protected:
  Result<std::unique_ptr<audioinput::Stream>> build_raw(const audioinput::StreamConfig& c,
                                                        audioinput::SampleFormat format,
                                                        audioinput::RawDataCallback data,
                                                        audioinput::StreamErrorCallback error) override {
    // A build error returns before anything is counted or recorded, so `built` counts only
    // successful builds.
    if (build_error) return err(*build_error);
    ++log->built;
    log->config = c;
    log->format = format;
    // The callbacks are moved into the shared log so the test can invoke them as an audio driver
    // would.
    log->data = std::move(data);
    log->error = std::move(error);
    return std::unique_ptr<audioinput::Stream>(std::make_unique<FakeInputStream>(log, play_error));
  }
};

class FakeHost final : public audioinput::Host {
 public:
  // A test sets this to null to act as a host with no input device.
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::shared_ptr<audioinput::Device> default_input_device() override { return device; }
};

// Float samples as the raw bytes of an audio buffer.
inline std::vector<std::byte> float_bytes(std::span<const float> samples) {
  // The size is the sample count times sizeof(float), e.g. 3 samples give 12 bytes; the copy keeps
  // the host's byte order.
  std::vector<std::byte> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The samples waiting in the mixer's queue of source `index`.
inline std::vector<float> queued(const mixer::SharedMixer& shared, std::size_t index) {
  // The copy is taken under the mixer's lock; at() throws std::out_of_range for a source index the
  // mixer does not have.
  auto r = shared->lock([&](mixer::Mixer& m) {
    const auto& q = m.queues.at(index);
    std::vector<float> v(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) v[i] = q[i];
    return v;
  });
  // A failed lock yields an empty vector, which a caller cannot tell apart from an empty queue.
  return r.ok() ? std::move(r).value() : std::vector<float>{};
}

}  // namespace plinthora::testing
