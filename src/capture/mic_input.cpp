/*
 * Opens the host's default input device in its default configuration and starts an input stream
 * whose sample type matches the device's format. start() picks the config, builds the mixer feed
 * for source 1 and dispatches on the sample format to build<T>. build<T> wraps the feed in a data
 * callback that converts each run to floats, plus an error callback that prefixes the label. Every
 * error result and every runtime error message begins with "microphone: ".
 */
#include "capture/mic_input.hpp"

#include <span>
#include <utility>
#include <vector>

namespace plinthora::capture::mic_input {

template <class T>
Result<std::unique_ptr<audioinput::Stream>> build(audioinput::Device& device,
                                                  const audioinput::StreamConfig& config,
                                                  mixer::SourceFeed feed, engine::ErrorCallback on_error,
                                                  const std::string& label) {
  // The scratch buffer only grows, so the real-time input thread stops
  // allocating once it has seen the largest run.
  auto data = [feed = std::move(feed), scratch = std::vector<float>()](std::span<const T> run) mutable {
    // clear() keeps the capacity, so reserve() allocates only when a run is longer than every
    // earlier one.
    scratch.clear();
    scratch.reserve(run.size());
    // Each sample is converted by to_float: an int16 of -16384 becomes -0.5, and a uint16 of 32768
    // becomes 0.
    for (T x : run) scratch.push_back(to_float(x));
    feed.feed_interleaved(scratch);
  };
  auto error = [on_error = std::move(on_error), label](std::string text) {
    (*on_error)(label + ": " + text);
  };
  // Both callbacks are moved into the stream builder, and the feed travels inside the data
  // callback.
  auto stream = device.build_input_stream<T>(config, std::move(data), std::move(error));
  if (!stream) return err(label + ": " + stream.error());
  // A built stream that fails to play is discarded along with the error, so a successful result
  // always holds a stream whose play() succeeded.
  if (auto played = (*stream)->play(); !played) return err(label + ": " + played.error());
  return stream;
}

// These are explicit instantiations for the five sample types, and build is defined only here. A
// new format therefore needs a line here as well as a case in start.
template Result<std::unique_ptr<audioinput::Stream>> build<float>(audioinput::Device&,
                                                                  const audioinput::StreamConfig&,
                                                                  mixer::SourceFeed, engine::ErrorCallback,
                                                                  const std::string&);
template Result<std::unique_ptr<audioinput::Stream>> build<double>(audioinput::Device&,
                                                                   const audioinput::StreamConfig&,
                                                                   mixer::SourceFeed, engine::ErrorCallback,
                                                                   const std::string&);
template Result<std::unique_ptr<audioinput::Stream>> build<std::int16_t>(audioinput::Device&,
                                                                         const audioinput::StreamConfig&,
                                                                         mixer::SourceFeed,
                                                                         engine::ErrorCallback,
                                                                         const std::string&);
template Result<std::unique_ptr<audioinput::Stream>> build<std::int32_t>(audioinput::Device&,
                                                                         const audioinput::StreamConfig&,
                                                                         mixer::SourceFeed,
                                                                         engine::ErrorCallback,
                                                                         const std::string&);
template Result<std::unique_ptr<audioinput::Stream>> build<std::uint16_t>(audioinput::Device&,
                                                                          const audioinput::StreamConfig&,
                                                                          mixer::SourceFeed,
                                                                          engine::ErrorCallback,
                                                                          const std::string&);

Result<std::unique_ptr<audioinput::Stream>> start(audioinput::Host& host, mixer::SharedMixer mixer,
                                                  engine::ErrorCallback on_error) {
  // The label is copied into a std::string so the error messages can be built with +.
  const std::string label = kLabel;
  auto device = host.default_input_device();
  if (!device) return err(label + ": no input device");
  auto supported = device->default_input_config();
  if (!supported) return err(label + ": " + supported.error());
  // The stream asks for the device's own channel count and rate, with the third field left unset.
  const audioinput::StreamConfig config{supported->channels, supported->sample_rate, std::nullopt};
  // The feed is source 1 of the mixer at the device's rate and channel count, e.g. 44100 Hz and 2
  // channels for a stereo default config.
  mixer::SourceFeed feed(std::move(mixer), 1, supported->sample_rate, supported->channels);
  using F = audioinput::SampleFormat;
  switch (supported->sample_format) {
    case F::I16:
      return build<std::int16_t>(*device, config, std::move(feed), std::move(on_error), label);
    case F::I32:
      return build<std::int32_t>(*device, config, std::move(feed), std::move(on_error), label);
    case F::U16:
      return build<std::uint16_t>(*device, config, std::move(feed), std::move(on_error), label);
    case F::F32:
      return build<float>(*device, config, std::move(feed), std::move(on_error), label);
    case F::F64:
      return build<double>(*device, config, std::move(feed), std::move(on_error), label);
    // Any format without a case fails before a stream is built, and the message carries the
    // format's short name.
    default:
      return err(label + ": unsupported sample format " +
                 std::string(audioinput::short_name(supported->sample_format)));
  }
}

}  // namespace plinthora::capture::mic_input
