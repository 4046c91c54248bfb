#pragma once
// The window half of the screen-capture binding on X11: the screens of the X
// display as displays, its top-level windows with their owning applications,
// and window streams that deliver BGRA frames. Xlib stays inside the .cpp:
// its headers define Window, Display, Status, None and Bool.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screencapture/screencapture.hpp"

namespace plinthora::screencapture {

// The display named by $DISPLAY, opened afresh for every call and stream.
std::shared_ptr<Service> window_service();

// Who owns a window, told from what X11 knows of it: WM_CLASS's instance and
// class names, and an application id (_GTK_APPLICATION_ID) when it has one.
// Known meeting applications and browsers get the bundle identifier of the
// same product on macOS, so the meeting rules recognise them; others get a
// reverse-domain application id, or else the instance name. The name is the
// class name.
struct ApplicationIdentity {
  std::string bundle_identifier;
  std::string application_name;
};
ApplicationIdentity application_identity(std::string_view instance, std::string_view class_name,
                                         std::string_view application_id);

// Scales a BGRA image to width x height with bilinear filtering; the result
// has rows of 4 * width bytes.
PixelBuffer scale_bgra(const PixelBuffer& source, std::uint32_t width, std::uint32_t height);

// The frame a window stream configured with `config` delivers from the
// window's pixels: scaled to the configured size when one is set and the
// window has another, else the pixels as they are.
PixelBuffer configured_frame(PixelBuffer window, const StreamConfiguration& config);

}  // namespace plinthora::screencapture
