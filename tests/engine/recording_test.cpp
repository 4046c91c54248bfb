// Starting and stopping recordings: the road of one recording, partial and
// failed starts, overlapping starts and a stop that comes during a start.

#include <gtest/gtest.h>

#include "support.hpp"

namespace plinthora::engine::testing {
namespace {

// Start, chunks with their labels and offsets, live uploads, the tail at the
// stop, the status events in order, and the directory removed at the end.
TEST_F(EngineTest, OneRecordingFromStartToCleanup) {
  capture_.set(sources(true, true, 0.3f, 0));
  Engine& e = engine();
  auto started = e.start(params("m-road", 60'000));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(started->recording);
  EXPECT_EQ(started->meeting_id, "m-road");
  EXPECT_EQ(started->sources, (std::vector<std::string>{"system", "microphone"}));
  EXPECT_EQ(e.queue().meta("m-road"), (queue::MeetingMeta{api_url(), false}));

  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-road").size() >= 3; }));
  const Status before = e.status();
  const Status stopped = stop();
  EXPECT_FALSE(stopped.recording);
  EXPECT_EQ(stopped.meeting_id, std::nullopt);
  EXPECT_EQ(stopped.elapsed_ms, 0u);
  EXPECT_TRUE(stopped.sources.empty());
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-road"); }));

  const auto chunks = api_.accepted("m-road");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    EXPECT_EQ(c["offsetMs"], std::to_string(60'000 + 500 * i));
    EXPECT_EQ(c["authorization"], "Bearer tok-1");
    EXPECT_EQ(c["contentType"], "audio/wav");
    if (i + 1 < chunks.size()) {
      EXPECT_EQ(c["sources"], "sssss") << i;  // five 100 ms frames of system audio
      EXPECT_EQ(c["size"], 44 + 500 * 32);
    }
    const std::string body = read_file(c["file"].get<std::string>());
    auto pcm = audio::decode_wav(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    ASSERT_TRUE(pcm.ok());
    EXPECT_GT(*std::max_element(pcm->begin(), pcm->end()), 5000);
  }
  // The tail after the last full chunk made it too: the audio is gapless
  // up to at least what was recorded before the stop.
  EXPECT_GE(covered_until(received_audio(api_, "m-road"), 60'000), 60'000 + before.elapsed_ms);

  const auto statuses = sink_->statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_TRUE(statuses.front().recording);
  EXPECT_FALSE(statuses.back().recording);
  EXPECT_TRUE(sink_->errors().empty());
}

TEST_F(EngineTest, StartWithOnlyTheMicrophoneReportsTheOtherSource) {
  capture_.set(sources(false, true, 0, 0.2f));
  auto started = engine().start(params("m-mic"));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->sources, std::vector<std::string>{"microphone"});
  EXPECT_EQ(started->last_error, "system audio: refused by the test");
  EXPECT_TRUE(sink_->has_error("system audio: refused by the test"));
  ASSERT_TRUE(wait_until([&] { return !api_.accepted("m-mic").empty(); }));
  EXPECT_EQ(api_.accepted("m-mic")[0]["sources"], "mmmmm");
  stop();
}

TEST_F(EngineTest, FailedStartKeepsTokenAndMetadataAndRecordsNothing) {
  capture_.set(sources(false, false));
  auto got = engine().start(params("m-fail"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "system audio: refused by the test; microphone: refused by the test");
  EXPECT_EQ(engine().token(), "tok-1");
  EXPECT_TRUE(engine().queue().meta("m-fail").has_value());
  EXPECT_FALSE(engine().status().recording);
  EXPECT_FALSE(engine().has_drain("m-fail"));
  EXPECT_TRUE(sink_->statuses().empty());
  // A later start of the same meeting is not refused by a stale marker.
  capture_.set(FakeSources{});
  ASSERT_TRUE(engine().start(params("m-fail")).ok());
  stop();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-fail"); }));
}

TEST_F(EngineTest, SecondStartIsRefusedButItsTokenIsKept) {
  Engine& e = engine();
  ASSERT_TRUE(e.start(params("m-one")).ok());
  auto second = e.start(StartParams{"m-two", api_url(), std::string("tok-2"), 0});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "already recording meeting m-one");
  EXPECT_EQ(e.token(), "tok-2");
  EXPECT_FALSE(std::filesystem::exists(queue_root() / "m-two"));
  stop();
}

TEST_F(EngineTest, StopWithNothingRecordingSendsOneStatus) {
  const Status s = runtime::block_on(rt_->handle(), engine().stop());
  EXPECT_FALSE(s.recording);
  EXPECT_EQ(sink_->statuses().size(), 1u);
}

// A stop that arrives while the start waits for its capture thread stops
// that recording; a second start meanwhile is refused.
TEST_F(EngineTest, StopDuringStartIsNotLost) {
  std::promise<void> open;
  FakeSources gated;
  gated.gate = open.get_future().share();
  capture_.set(gated);
  Engine& e = engine();
  auto first = std::async(std::launch::async, [&] { return e.start(params("m-gate")); });
  ASSERT_TRUE(wait_until([&] { return capture_.starts.load() == 1; }));

  auto overlapping = e.start(params("m-other"));
  ASSERT_FALSE(overlapping.ok());
  EXPECT_EQ(overlapping.error(), "already recording meeting m-gate");

  auto stopped = std::async(std::launch::async, [&] { return stop(); });
  std::this_thread::sleep_for(100ms);  // the stop is now waiting on the start
  open.set_value();
  auto started = first.get();
  ASSERT_TRUE(started.ok()) << started.error();
  const Status s = stopped.get();
  EXPECT_FALSE(s.recording);
  EXPECT_FALSE(e.status().recording);
  EXPECT_FALSE(e.is_recording("m-gate"));
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-gate"); }));
}

// A start that fails before its capture thread exists (here the metadata
// cannot be written) still answers a stop that came while it was writing.
TEST_F(EngineTest, StopDuringAStartThatFailsIsAnswered) {
  auto entered = std::make_shared<std::promise<void>>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue::Syscalls sys;
  sys.write = [entered, released](int, const void*, std::size_t) -> ssize_t {
    entered->set_value();
    released.wait();
    errno = ENOSPC;
    return -1;
  };
  Engine& e = engine(short_config(), sys);
  auto started = std::async(std::launch::async, [&] { return e.start(params("m-nospace")); });
  entered->get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { return stop(); });
  std::this_thread::sleep_for(100ms);  // the stop is now waiting on the start
  release.set_value();

  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  auto got = started.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), queue::os_error(ENOSPC));
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(stopped.get().recording);
  EXPECT_EQ(capture_.starts.load(), 0);
  EXPECT_FALSE(e.status().recording);
}

}  // namespace
}  // namespace plinthora::engine::testing
