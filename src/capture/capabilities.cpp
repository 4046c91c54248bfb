/*
 * Builds the capture capability report by probing the platform without starting anything, and
 * serializes it as compact JSON. capabilities() fills the report from the screen-capture
 * preflight, the presence of a default input device and the microphone status. body() then
 * consumes it and writes the fields in insertion order.
 */
#include <nlohmann/json.hpp>

#include "capture/capture.hpp"
#include "json/strict.hpp"

namespace plinthora::capture {
namespace {

const char* microphone_permission(permissions::MicrophoneStatus status) {
  using S = permissions::MicrophoneStatus;
  // Each enumerator maps to its snake_case string, and a value outside the enum falls through to
  // "unknown".
  switch (status) {
    case S::NotDetermined:
      return "not_determined";
    case S::Restricted:
      return "restricted";
    case S::Denied:
      return "denied";
    case S::Granted:
      return "granted";
    case S::Unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace

// Rvalue-qualified: the strings are moved into the JSON, so the object's string fields are
// unspecified afterwards.
std::string Capabilities::body() && {
  nlohmann::ordered_json o;
  o["platform"] = std::move(platform);
  o["systemAudio"] = system_audio;
  o["microphone"] = microphone;
  o["screenRecordingPermission"] = std::move(screen_recording_permission);
  o["microphonePermission"] = std::move(microphone_permission);
  o["appVersion"] = std::move(app_version);
  return json::dump_compact(o);
}

Capabilities capabilities() { return capabilities(system_platform()); }

Capabilities capabilities(const Platform& platform) {
  const bool screen = platform.permissions->preflight_screen_capture();
  const bool microphone = platform.audio_input->default_input_device() != nullptr;
  Capabilities c;
  c.platform = "linux";
  c.system_audio = true;
  c.microphone = microphone;
  c.screen_recording_permission = screen ? "granted" : "denied";
  c.microphone_permission = microphone_permission(platform.permissions->microphone_status());
  c.app_version = "0.1.0";
  return c;
}

}  // namespace plinthora::capture
