// Linux has no per-application capture permission: an X11 client may read
// any window of its display, and the audio server decides who may record.
// So "permission" here means "the service is reachable and lets us in".

#include <X11/Xlib.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

#include <chrono>

#include "permissions/permissions.hpp"

namespace plinthora::permissions {
namespace {

constexpr auto kServerTimeout = std::chrono::seconds(2);

bool display_can_be_captured() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

// Connects to the audio server without starting one, and reads the outcome.
MicrophoneStatus audio_server_answer() {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return MicrophoneStatus::Unknown;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "plinthora-desktop permissions");
  MicrophoneStatus status = MicrophoneStatus::Unknown;
  if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    while (true) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        status = MicrophoneStatus::Granted;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        // A server that is there but turns this user away has said no; a
        // server that is not there has said nothing.
        if (pa_context_errno(context) == PA_ERR_ACCESS) status = MicrophoneStatus::Denied;
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0) {
        break;
      }
    }
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  return status;
}

class LinuxPermissions final : public Permissions {
 public:
  bool preflight_screen_capture() override { return display_can_be_captured(); }
  void request_screen_capture() override {}
  MicrophoneStatus microphone_status() override { return audio_server_answer(); }
};

}  // namespace

std::shared_ptr<Permissions> system_permissions() {
  static const auto instance = std::make_shared<LinuxPermissions>();
  return instance;
}

}  // namespace plinthora::permissions
