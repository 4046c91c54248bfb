#pragma once
// System audio on Linux: what the computer plays, taken from the monitor of
// the audio server's default sink. It does not depend on a screen, so the
// shareable content lists one display that stands for the whole desktop.

#include <memory>

#include "screencapture/screencapture.hpp"

namespace plinthora::screencapture {

// A stream on a display filter with `captures_audio` records the monitor of
// the default sink, follows the default sink when it changes, and delivers
// 32-bit float sample buffers to the audio handlers on a thread of its own.
// Window filters are refused: windows are another service's.
std::shared_ptr<Service> system_audio_service();

}  // namespace plinthora::screencapture
