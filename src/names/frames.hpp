#pragma once
// The one-slot frame channel between a window stream's delivery thread and
// the names thread, and the stream handler that feeds it. The handler never
// waits: a frame that finds the slot taken is dropped, so the names thread
// always reads a frame that waited, never a newer one swapped in.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "screencapture/screencapture.hpp"
#include "util/guarded.hpp"

namespace plinthora::capture::screen_text {

using Frame = std::shared_ptr<const screencapture::PixelBuffer>;

struct FrameSlot {
  std::mutex mu;
  std::condition_variable ready;
  Frame frame;
  bool sender_gone = false, receiver_gone = false;
};

class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameSlot> slot) : slot_(std::move(slot)) {}
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&&) noexcept = delete;
  ~FrameSender();
  // False when the slot is taken or the receiver is gone; never waits.
  bool try_send(Frame frame);

 private:
  std::shared_ptr<FrameSlot> slot_;
};

class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameSlot> slot) : slot_(std::move(slot)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept = delete;
  ~FrameReceiver();

  enum class Status { Frame, Timeout, Disconnected };
  // A waiting frame comes before the news that the sender is gone.
  std::pair<Status, Frame> receive(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<FrameSlot> slot_;
};

std::pair<FrameSender, FrameReceiver> frame_channel();

// The screen handler of a window capture.
class Frames final : public screencapture::StreamOutputHandler {
 public:
  explicit Frames(FrameSender sender) : sender_(std::in_place, std::move(sender)) {}
  void did_output_sample_buffer(screencapture::SampleBuffer buffer, screencapture::OutputType type) override;

 private:
  Guarded<FrameSender> sender_;
};

}  // namespace plinthora::capture::screen_text
