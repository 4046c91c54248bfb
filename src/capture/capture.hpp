#pragma once
// Audio capture for the engine: the factory that starts a recording's two
// sources (system audio, then the default microphone), and the report of
// what this computer can record.

#include <memory>
#include <optional>
#include <string>

#include "audioinput/audioinput.hpp"
#include "engine/capture_factory.hpp"
#include "permissions/permissions.hpp"
#include "screencapture/screencapture.hpp"

namespace plinthora::capture {

// The platform services the capture code stands on.
struct Platform {
  std::shared_ptr<screencapture::Service> system_audio;
  std::shared_ptr<permissions::Permissions> permissions;
  std::shared_ptr<audioinput::Host> audio_input;
};

// This desktop's services: PulseAudio for both sources, X11 for the screen.
Platform system_platform();

// The factory on this desktop's services.
engine::CaptureFactory factory();
// The same on the given services (tests give fakes).
engine::CaptureFactory factory(Platform platform);

struct Capabilities {
  std::string platform;
  bool system_audio = true;
  bool microphone = false;
  std::string screen_recording_permission;
  std::string microphone_permission;
  std::string app_version;

  // The compact JSON object of the report, keys in field order.
  std::string body() &&;
};

// Only looks: never prompts and never starts a capture.
Capabilities capabilities();
Capabilities capabilities(const Platform& platform);

}  // namespace plinthora::capture
