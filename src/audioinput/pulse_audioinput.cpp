// The audio input layer on PulseAudio: the server's default source, recorded
// in the sample type the caller asks for (the server converts).

#include <algorithm>
#include <utility>
#include <vector>

#include "audioinput/audioinput.hpp"
#include "screencapture/pulse_connection.hpp"
#include "screencapture/screencapture.hpp"

namespace plinthora::audioinput {
namespace {

namespace pulse = screencapture::pulse;

// Fragment length used when the caller gives no buffer_frames.
constexpr std::chrono::milliseconds kDefaultFragment{20};

// Each server wait in this file takes a fresh deadline, kServiceTimeout from the moment this is
// called.
pulse::Clock::time_point deadline() { return pulse::Clock::now() + screencapture::kServiceTimeout; }

// The device's own format where the microphone code takes it as it is; the
// server converts anything else (24-bit, other byte order, u8, a-law) to f32.
SampleFormat native_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_S16NE:
      return SampleFormat::I16;
    case PA_SAMPLE_S32NE:
      return SampleFormat::I32;
    default:
      return SampleFormat::F32;
  }
}

// The direction used for stream requests: only I16, I32 and F32 reach the server, each
// native-endian; any other format fails before a stream is made.
Result<pa_sample_format_t> server_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return err("sample format " + std::string(short_name(format)) + " is not offered by the audio server");
  }
}

// One recording stream on the shared connection. The server callbacks capture this, so the
// destructor resets record_ under the connection lock while the members those callbacks use are
// still alive.
class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<pulse::Connection> connection, std::size_t sample_bytes, RawDataCallback data,
              StreamErrorCallback error)
      : connection_(std::move(connection)),
        sample_bytes_(sample_bytes),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~PulseStream() override {
    pulse::Connection::Lock lock(*connection_);
    record_.reset();
  }

  // Lock held.
  Result<void> open(const std::string& source, const pa_sample_spec& spec,
                    std::chrono::milliseconds fragment) {
    // Connected corked, so nothing is delivered until play, and pinned to this source so the
    // server cannot move it to another.
    auto record = pulse::RecordStream::connect(
        *connection_, "microphone", source, spec, fragment,
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE),
        {[this](const void* data, std::size_t bytes) { deliver(data, bytes); },
         [this](pa_stream_state_t state) { changed(state); }});
    if (!record) return err(std::move(record).error());
    record_ = std::move(record).value();
    // Waits until the stream leaves CREATING; any state other than READY after that is a failure.
    const bool settled =
        connection_->wait_until([&] { return record_->state() != PA_STREAM_CREATING; }, deadline());
    if (!settled) return err("timed out opening " + source);
    if (record_->state() != PA_STREAM_READY)
      return err("cannot record from " + source + ": " + connection_->last_error());
    // ready_ enables error reporting in changed, so failures while opening come back through this
    // Result and not through error_.
    ready_ = true;
    return {};
  }

  Result<void> play() override {
    pulse::Connection::Lock lock(*connection_);
    if (!record_ || record_->state() != PA_STREAM_READY) return err("the stream is not connected");
    // The cork state lives in this frame; the wait below keeps the frame alive until the callback
    // has run or the operation has stopped, and cancelling on timeout stops a late callback from
    // touching it.
    struct Cork {
      pulse::Connection* connection;
      bool done = false;
      bool ok = false;
    } cork{connection_.get()};
    // Uncorking (0) starts delivery.
    pa_operation* op = pa_stream_cork(
        record_->get(), 0,
        [](pa_stream*, int success, void* p) {
          auto* c = static_cast<Cork*>(p);
          c->ok = success != 0;
          c->done = true;
          c->connection->signal();
        },
        &cork);
    if (op == nullptr) return err("cannot start the stream: " + connection_->last_error());
    const bool finished = connection_->wait_until(
        [&] { return cork.done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline());
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!finished) return err("timed out starting the stream");
    if (!cork.ok) return err("cannot start the stream: " + connection_->last_error());
    return {};
  }

 private:
  void deliver(const void* data, std::size_t bytes) {
    // Bytes to samples, not frames: with 2-byte i16 a 640-byte fragment is 320 samples whatever
    // the channel count.
    const std::size_t samples = bytes / sample_bytes_;
    if (data == nullptr) {
      // A hole in the recording: silence of the same length.
      if (silence_.size() < bytes) silence_.resize(bytes);
      // silence_ only grows, so once it has reached the largest hole no allocation happens here.
      data = silence_.data();
    }
    data_(data, samples);
  }

  void changed(pa_stream_state_t state) {
    // Signals on every state change so the waits in open and play re-check their conditions.
    connection_->signal();
    // Reported at most once, and only after open has succeeded.
    if (ready_ && !reported_ && !PA_STREAM_IS_GOOD(state)) {
      reported_ = true;
      error_("the input stream stopped: " + connection_->last_error());
    }
  }

  std::shared_ptr<pulse::Connection> connection_;
  std::size_t sample_bytes_;
  RawDataCallback data_;
  StreamErrorCallback error_;
  std::unique_ptr<pulse::RecordStream> record_;
  std::vector<std::byte> silence_;  // zeros, grown to the largest hole
  bool ready_ = false;
  bool reported_ = false;
};

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<pulse::Connection> connection, pulse::SourceInfo info)
      : connection_(std::move(connection)), info_(std::move(info)) {}

  std::string name() const override { return info_.name; }

  // Reports the source's own spec; any format other than native s16, s32 or float is shown as F32,
  // which the server converts to.
  Result<SupportedStreamConfig> default_input_config() override {
    return SupportedStreamConfig{info_.sample_spec.channels, info_.sample_spec.rate,
                                 native_format(info_.sample_spec.format)};
  }

 protected:
  Result<std::unique_ptr<Stream>> build_raw(const StreamConfig& config, SampleFormat format,
                                            RawDataCallback data, StreamErrorCallback error) override {
    auto pa_format = server_format(format);
    if (!pa_format) return err(std::move(pa_format).error());
    pa_sample_spec spec{};
    spec.format = *pa_format;
    spec.rate = config.sample_rate;
    // Clamped only to fit the uint8_t field; the check below still rejects counts above
    // PA_CHANNELS_MAX using the unclamped value.
    spec.channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(config.channels, 255));
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return err("stream configuration not supported: " + std::to_string(config.channels) + " channels at " +
                 std::to_string(config.sample_rate) + " Hz");
    }
    // buffer_frames becomes milliseconds at the requested rate, at least 1: 320 frames at 16000 Hz
    // give 20 ms, and 8 frames give 1 ms rather than 0.
    const auto fragment = config.buffer_frames
                              ? std::chrono::milliseconds(std::max<std::uint64_t>(
                                    1, std::uint64_t{*config.buffer_frames} * 1000 / config.sample_rate))
                              : kDefaultFragment;
    // Heap-allocated before opening, because the callbacks handed to the server capture its
    // address.
    auto stream =
        std::make_unique<PulseStream>(connection_, pa_sample_size(&spec), std::move(data), std::move(error));
    {
      // open needs the lock held; it is released before the stream is returned.
      pulse::Connection::Lock lock(*connection_);
      if (auto opened = stream->open(info_.name, spec, fragment); !opened)
        return err(std::move(opened).error());
    }
    return std::unique_ptr<Stream>(std::move(stream));
  }

 private:
  std::shared_ptr<pulse::Connection> connection_;
  pulse::SourceInfo info_;
};

class PulseHost final : public Host {
 public:
  std::shared_ptr<Device> default_input_device() override {
    // Each call acquires the connection anew; any failure along the way gives nullptr, the value
    // Host uses for no capture device.
    auto connection = pulse::Connection::acquire();
    if (!connection) return nullptr;
    auto c = std::move(connection).value();
    pulse::Connection::Lock lock(*c);
    auto server = c->server_info(deadline());
    // No default source name means there is nothing to record from.
    if (!server || server->default_source.empty()) return nullptr;
    auto source = c->source_info(server->default_source, deadline());
    // The server makes a sink's monitor the default source when it has no
    // capture device: that is the system audio again, not a microphone.
    if (!source || source->is_monitor) return nullptr;
    return std::make_shared<PulseDevice>(c, std::move(source).value());
  }
};

}  // namespace

std::shared_ptr<Host> default_host() {
  // One host for the whole process, created on the first call; the static's initialisation is
  // thread-safe under C++11.
  static const auto host = std::make_shared<PulseHost>();
  return host;
}

}  // namespace plinthora::audioinput
