/*
 * Everything the service records sits behind one mutex that the streams it hands out also lock.
 * Each created stream gets a Created record kept in streams_, and its Stream object updates that
 * record as handlers are added, capture starts or stops, and the object is destroyed. Tests read
 * copies through streams() and running(). The failures set by fail apply to every later call until
 * replaced. create_stream uses shared_from_this, so the service must be owned by a shared_ptr
 * before any stream is made.
 */
#pragma once
// A scripted screen-capture service for the names watcher's tests: the test
// sets the windows, may make any call fail, and plays the delivery thread by
// pushing frames to the running streams.

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "screencapture/screencapture.hpp"

namespace plinthora::testing {

namespace sc = screencapture;

class FakeService final : public sc::Service, public std::enable_shared_from_this<FakeService> {
 public:
  // content makes shareable_content fail; each optional that is set makes that stream step return
  // its error.
  struct Failures {
    bool content = false;
    std::optional<sc::Error> create, add, start, stop;
  };
  static Failures content_fails() {
    Failures f;
    f.content = true;
    return f;
  }
  // Failures of one stream step: &Failures::create, ::add, ::start or ::stop.
  static Failures step_fails(std::optional<sc::Error> Failures::*step, sc::Error error) {
    Failures f;
    // The pointer to member picks which optional receives the error.
    f.*step = std::move(error);
    return f;
  }

  struct Created {
    sc::ContentFilter filter;
    sc::StreamConfiguration config;
    bool running = false, stopped = false, destroyed = false;
    std::vector<std::shared_ptr<sc::StreamOutputHandler>> handlers;
  };

  void set(sc::ShareableContent content) {
    std::lock_guard<std::mutex> hold(mu_);
    content_ = std::move(content);
  }
  // Failures are replaced as a whole, so fail({}) clears every earlier failure.
  void fail(Failures failures) {
    std::lock_guard<std::mutex> hold(mu_);
    failures_ = std::move(failures);
  }
  int scans() {
    std::lock_guard<std::mutex> hold(mu_);
    return scans_;
  }
  // Copies of every stream made so far, in order.
  std::vector<Created> streams() {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<Created> out;
    // The records are copied under the lock, so the caller gets a snapshot and holds no lock.
    for (const auto& s : streams_) out.push_back(*s);
    return out;
  }
  int running() {
    std::lock_guard<std::mutex> hold(mu_);
    return static_cast<int>(
        std::count_if(streams_.begin(), streams_.end(), [](auto& s) { return s->running; }));
  }
  // Hands a frame to the screen handlers of every running stream.
  void push(const sc::PixelBuffer& frame, sc::OutputType type = sc::OutputType::Screen) {
    // Handlers are gathered under the lock and called after it is released. A handler that calls
    // back into the service would otherwise block on the non-recursive mutex. Only running streams
    // receive the frame.
    std::vector<std::shared_ptr<sc::StreamOutputHandler>> handlers;
    {
      std::lock_guard<std::mutex> hold(mu_);
      for (const auto& s : streams_) {
        if (s->running) handlers.insert(handlers.end(), s->handlers.begin(), s->handlers.end());
      }
    }
    for (const auto& h : handlers) {
      sc::SampleBuffer buffer;
      // Each handler gets its own buffer holding a fresh copy of the frame.
      buffer.pixel_buffer = std::make_shared<const sc::PixelBuffer>(frame);
      h->did_output_sample_buffer(std::move(buffer), type);
    }
  }

  sc::Outcome<sc::ShareableContent> shareable_content() override {
    std::lock_guard<std::mutex> hold(mu_);
    // A scan is counted even when it is made to fail.
    ++scans_;
    if (failures_.content) return err(sc::Error{"shareable content", "refused"});
    return content_;
  }

  sc::Outcome<std::unique_ptr<sc::Stream>> create_stream(const sc::ContentFilter& filter,
                                                         const sc::StreamConfiguration& config) override {
    std::lock_guard<std::mutex> hold(mu_);
    // A failed creation adds no record.
    if (failures_.create) return err(*failures_.create);
    auto created = std::make_shared<Created>();
    created->filter = filter;
    created->config = config;
    streams_.push_back(created);
    return std::unique_ptr<sc::Stream>(std::make_unique<Stream>(shared_from_this(), streams_.back()));
  }

 private:
  class Stream final : public sc::Stream {
   public:
    Stream(std::shared_ptr<FakeService> service, std::shared_ptr<Created> record)
        : service_(std::move(service)), record_(std::move(record)) {}
    // The record stays in streams_ for inspection, marked as destroyed and not running. Clearing
    // its handlers means push no longer reaches them.
    ~Stream() override {
      std::lock_guard<std::mutex> hold(service_->mu_);
      record_->running = false;
      record_->destroyed = true;
      record_->handlers.clear();
    }
    sc::Outcome<std::monostate> add_stream_output(std::shared_ptr<sc::StreamOutputHandler> handler,
                                                  sc::OutputType) override {
      std::lock_guard<std::mutex> hold(service_->mu_);
      if (service_->failures_.add) return err(*service_->failures_.add);
      record_->handlers.push_back(std::move(handler));
      return std::monostate{};
    }
    sc::Outcome<std::monostate> start_capture() override {
      std::lock_guard<std::mutex> hold(service_->mu_);
      // A failing start leaves the stream not running.
      if (service_->failures_.start) return err(*service_->failures_.start);
      record_->running = true;
      return std::monostate{};
    }
    sc::Outcome<std::monostate> stop_capture() override {
      std::lock_guard<std::mutex> hold(service_->mu_);
      // The stream is marked stopped before the failure check, so even a failing stop leaves it
      // not running.
      record_->running = false;
      record_->stopped = true;
      if (service_->failures_.stop) return err(*service_->failures_.stop);
      return std::monostate{};
    }

   private:
    std::shared_ptr<FakeService> service_;
    std::shared_ptr<Created> record_;
  };

  std::mutex mu_;
  sc::ShareableContent content_;
  Failures failures_;
  int scans_ = 0;
  std::vector<std::shared_ptr<Created>> streams_;
};

}  // namespace plinthora::testing
