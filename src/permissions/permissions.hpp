#pragma once
// The permissions binding: what the operating system lets this program
// capture. Asking never shows a prompt; requesting may.

#include <memory>

namespace plinthora::permissions {

enum class MicrophoneStatus { NotDetermined, Restricted, Denied, Granted, Unknown };

class Permissions {
 public:
  virtual ~Permissions() = default;
  // Whether the screen (windows and system audio) can be captured now.
  virtual bool preflight_screen_capture() = 0;
  // Asks the user where the platform has a prompt; the answer is not given.
  virtual void request_screen_capture() = 0;
  virtual MicrophoneStatus microphone_status() = 0;
};

// The backend of the desktop this process runs on (X11 and PulseAudio).
std::shared_ptr<Permissions> system_permissions();

}  // namespace plinthora::permissions
