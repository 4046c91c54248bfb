/*
 * Implements a one-frame hand-off: a sender and a receiver share a FrameSlot under its mutex.
 * try_send fills an empty slot and wakes the waiter, receive waits up to a limit and empties the
 * slot, and each destructor marks its own side gone. Frames forwards each video pixel buffer
 * through the guarded sender.
 */
#include "names/frames.hpp"

namespace plinthora::capture::screen_text {

FrameSender::~FrameSender() {
  // A moved-from sender holds no slot and announces nothing.
  if (!slot_) return;
  {
    std::lock_guard<std::mutex> hold(slot_->mu);
    slot_->sender_gone = true;
  }
  // Wakes a waiting receive so it returns Disconnected instead of running to its limit.
  slot_->ready.notify_all();
}

bool FrameSender::try_send(Frame frame) {
  {
    std::lock_guard<std::mutex> hold(slot_->mu);
    if (slot_->receiver_gone || slot_->frame) return false;
    slot_->frame = std::move(frame);
  }
  slot_->ready.notify_all();
  return true;
}

FrameReceiver::~FrameReceiver() {
  if (!slot_) return;
  std::lock_guard<std::mutex> hold(slot_->mu);
  slot_->receiver_gone = true;
  // Releases a waiting frame's pixel buffer now rather than when the sender goes.
  slot_->frame.reset();
}

std::pair<FrameReceiver::Status, Frame> FrameReceiver::receive(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(slot_->mu);
  slot_->ready.wait_for(hold, limit, [&] { return slot_->frame || slot_->sender_gone; });
  if (slot_->frame) return {Status::Frame, std::move(slot_->frame)};
  return {slot_->sender_gone ? Status::Disconnected : Status::Timeout, nullptr};
}

std::pair<FrameSender, FrameReceiver> frame_channel() {
  auto slot = std::make_shared<FrameSlot>();
  return {FrameSender(slot), FrameReceiver(slot)};
}

void Frames::did_output_sample_buffer(screencapture::SampleBuffer buffer, screencapture::OutputType type) {
  // Audio buffers and buffers without pixels are ignored.
  if (type == screencapture::OutputType::Audio || !buffer.pixel_buffer) return;
  // A poisoned sender drops the frame: nothing here can repair it.
  (void)sender_.lock([&](FrameSender& sender) { sender.try_send(std::move(buffer.pixel_buffer)); });
}

}  // namespace plinthora::capture::screen_text
