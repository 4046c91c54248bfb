// Uploads under faults. Whatever the network, the token or the server say,
// every saved chunk reaches the server at least once, live or merged, and no
// chunk is deleted before the server took it, except one that the server
// refused with a final answer, which is reported.

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "support.hpp"
#include "tus/tus.hpp"

namespace plinthora::engine::testing {
namespace {

const std::string kUnauthorised = "Not authorised to upload audio: sign in again (chunks are kept).";
const std::string kEnded =
    "The meeting has ended (no live session): recording stopped; remaining audio is uploaded afterwards.";

std::vector<std::int16_t> tone(std::size_t samples, std::int16_t level = 8000) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(i % 2 ? level : -level);
  return out;
}

std::vector<std::string> offsets_of(const std::vector<nlohmann::json>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c["offsetMs"]);
  return out;
}

// Writes fail with ENOSPC while `full` is set.
queue::Syscalls filling_disk(std::shared_ptr<std::atomic<bool>> full) {
  queue::Syscalls sys;
  sys.write = [full](int fd, const void* data, std::size_t size) -> ssize_t {
    if (full->load()) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  return sys;
}

class DrainTest : public EngineTest {
 protected:
  // Chunks of 500 ms left in the queue by an earlier run.
  void seed(const std::string& meeting, const std::vector<std::uint64_t>& offsets, bool ended = false) {
    queue::Queue q(queue_root());
    ASSERT_TRUE(q.set_meta(meeting, {api_url(), ended}).ok());
    for (auto o : offsets) ASSERT_TRUE(q.save(meeting, o, tone(8000), "sssss").ok());
  }
  // A merged file as the merge leaves it.
  std::filesystem::path seed_merged(const std::string& meeting, std::uint64_t offset, std::size_t samples) {
    const auto path = queue_root() / meeting / ("tus-" + queue::offset_stem(offset) + ".wav");
    const auto bytes = audio::encode_wav(tone(samples));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  tus::TusClient tus_client() {
    auto made = tus::TusClient::make(std::make_shared<http::Client>(rt_->handle()), api_url() + "/v1/uploads",
                                     std::string("tok-1"));
    if (!made.ok()) throw std::runtime_error("tus client");
    return std::move(made).value();
  }
  std::size_t tus_creations() const {
    std::size_t n = 0;
    const auto all = api_.log();
    for (const auto& t : all["tus"]) n += t["method"] == "POST";
    return n;
  }
  bool saw_status(const std::function<bool(const Status&)>& pred) const {
    const auto all = sink_->statuses();
    return std::any_of(all.begin(), all.end(), pred);
  }
};

// Network trouble, 429 and 5xx keep the chunks and set the offline flag
// without an error event; the next accepted chunk clears flag and error.
TEST_F(DrainTest, OfflineAnswersKeepTheChunksUntilTheServerTakesThem) {
  struct Case {
    const char* meeting;
    nlohmann::json rule;
    const char* last_error;  // prefix
  };
  const Case cases[] = {
      {"m-closed", {{"close", true}}, "Offline, keeping audio to retry: "},
      {"m-503",
       {{"status", 503}, {"body", R"({"title":"down"})"}},
       "Offline, keeping audio to retry: HTTP 503 down"},
      {"m-429",
       {{"status", 429}, {"body", "slow down"}},
       "Offline, keeping audio to retry: HTTP 429 slow down"},
      {"m-slow",
       {{"delayMs", 2500}, {"status", 200}},
       "Offline, keeping audio to retry: Operation timed out"},
  };
  EngineConfig config = short_config();
  config.post_limit = 1s;
  Engine& e = engine(config);
  ASSERT_TRUE(e.set_token("tok-1").ok());
  for (const auto& c : cases) {
    seed(c.meeting, {0, 500});
    api_.control({{"chunk", {c.rule, c.rule}}});
    e.resume_pending();
    ASSERT_TRUE(wait_until([&] { return meeting_dir_gone(c.meeting); })) << c.meeting;
    // A chunk whose answer came too late may arrive twice, never not at all.
    const auto live = offsets_of(api_.accepted(c.meeting));
    EXPECT_EQ(std::set<std::string>(live.begin(), live.end()), (std::set<std::string>{"0", "500"}))
        << c.meeting;
    EXPECT_TRUE(saw_status([&](const Status& s) {
      return s.offline && s.last_error && s.last_error->starts_with(c.last_error);
    })) << c.meeting;
    ASSERT_TRUE(wait_until([&] { return !e.status().offline; }));
    EXPECT_EQ(e.status().last_error, std::nullopt) << c.meeting;
  }
  EXPECT_TRUE(sink_->errors().empty());
}

TEST_F(DrainTest, ServerDownDuringARecordingThenBack) {
  Engine& e = engine();
  api_.control({{"chunkDefault", {{"close", true}}}});
  ASSERT_TRUE(e.start(params("m-down")).ok());
  ASSERT_TRUE(wait_until([&] { return e.status().offline; }));
  EXPECT_TRUE(e.status().last_error->starts_with("Offline, keeping audio to retry: "));
  EXPECT_GT(e.status().pending_chunks, 0u);
  api_.control({{"chunkDefault", nullptr}});
  ASSERT_TRUE(wait_until([&] { return !e.status().offline && api_.accepted("m-down").size() >= 3; }));
  EXPECT_EQ(e.status().last_error, std::nullopt);
  const std::uint64_t recorded = e.status().elapsed_ms;
  stop();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-down"); }));
  EXPECT_GE(covered_until(received_audio(api_, "m-down"), 0), recorded);
}

// A missing token and a 401 both wait for a new token, which starts the
// uploads at once (the 60 s wait is not what ends it).
TEST_F(DrainTest, NewTokenResumesUploadsWithoutTheLongWait) {
  EngineConfig config = short_config();
  config.retry_max = 60s;
  Engine& e = engine(config);
  seed("m-auth", {0, 500, 1000});
  e.resume_pending();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(api_.accepted("m-auth").empty());

  api_.control({{"chunkDefault", {{"status", 401}}}});
  ASSERT_TRUE(e.set_token("old").ok());
  ASSERT_TRUE(wait_until([&] { return sink_->has_error(kUnauthorised); }, 5s));
  EXPECT_EQ(e.status().pending_chunks, 3u);

  api_.control({{"chunkDefault", nullptr}});
  ASSERT_TRUE(e.set_token("new").ok());
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-auth"); }, 5s));
  const auto chunks = api_.accepted("m-auth");
  EXPECT_EQ(offsets_of(chunks), (std::vector<std::string>{"0", "500", "1000"}));
  for (const auto& c : chunks) EXPECT_EQ(c["authorization"], "Bearer new");
}

// The new token arrives while the pass that will hear 401 is still on the
// wire: the wait after that pass must end at once, not after a minute.
TEST_F(DrainTest, TokenGivenWhileAPassIsInFlightIsNotMissed) {
  EngineConfig config = short_config();
  config.retry_max = 60s;
  Engine& e = engine(config);
  api_.control({{"chunk", {{{"status", 401}, {"delayMs", 800}}}}});
  ASSERT_TRUE(e.set_token("old").ok());
  seed("m-late-token", {0});
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return !api_.log()["chunks"].empty(); }, 5s));
  ASSERT_TRUE(e.set_token("new").ok());
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-late-token"); }, 10s));
  const auto chunks = api_.accepted("m-late-token");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["authorization"], "Bearer new");
}

TEST_F(DrainTest, RefusedChunkIsDeletedAndReported) {
  Engine& e = engine();
  ASSERT_TRUE(e.set_token("tok-1").ok());
  seed("m-refused", {0, 500, 1000});
  api_.control(
      {{"chunk", {nlohmann::json::object(), {{"status", 422}, {"body", R"({"detail":"bad audio"})"}}}}});
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-refused"); }));
  EXPECT_TRUE(sink_->has_error("Server refused an audio chunk (422): bad audio"));
  EXPECT_EQ(offsets_of(api_.accepted("m-refused")), (std::vector<std::string>{"0", "1000"}));
}

// 409 in the middle of a recording: the recording stops, and what is left
// is merged and sent with tus and its four metadata pairs.
TEST_F(DrainTest, MeetingEndedStopsTheRecordingAndUploadsTheRestWithTus) {
  Engine& e = engine();
  api_.control({{"chunk", {{{"status", 200}}, {{"status", 200}}}}, {"chunkDefault", {{"status", 409}}}});
  ASSERT_TRUE(e.start(params("m-ended")).ok());
  ASSERT_TRUE(wait_until([&] { return !e.is_recording("m-ended"); }));
  EXPECT_TRUE(sink_->has_error(kEnded));
  EXPECT_TRUE(e.status().meeting_ended);
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-ended"); }));

  std::uint64_t recorded = 0;
  for (const auto& s : sink_->statuses()) recorded = std::max(recorded, s.elapsed_ms);
  EXPECT_GE(covered_until(received_audio(api_, "m-ended"), 0), recorded);
  const auto log = api_.log();
  ASSERT_FALSE(log["finished"].empty());
  for (const auto& f : log["finished"]) {
    const std::string offset = f["metadata"]["offsetMs"];
    EXPECT_EQ(f["metadata"]["meetingId"], "m-ended");
    EXPECT_EQ(f["metadata"]["filename"], "plinthora-m-ended-" + offset + ".wav");
    EXPECT_EQ(f["metadata"]["filetype"], "audio/wav");
    EXPECT_NE(offset, "0");  // the first two chunks went live
  }
  EXPECT_FALSE(stop().recording);
}

// An upload cut off mid-file resumes at the server's offset from the URL
// saved beside the file, after a restart, without a new creation.
TEST_F(DrainTest, InterruptedTusUploadResumesFromItsSavedUrlAfterARestart) {
  seed("m-tus", {0, 500, 1000}, true);
  {
    Engine& first = engine();
    ASSERT_TRUE(first.set_token("tok-1").ok());
    // The creation goes through, every later tus request finds the
    // connection closed.
    api_.control({{"tus", {nlohmann::json::object()}}, {"tusDefault", {{"close", true}}}});
    first.resume_pending();
    ASSERT_TRUE(wait_until([&] {
      auto s = first.status();
      return s.offline && s.last_error && s.last_error->starts_with("Offline, will resume the upload: ");
    }));
  }
  const auto merged = queue::Queue(queue_root()).merged("m-tus");
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_TRUE(merged[0].tus.location.has_value());
  const std::string wav = read_file(merged[0].path);

  api_.control({{"tusDefault", nullptr}});
  Engine& second = restart();
  ASSERT_TRUE(second.set_token("tok-1").ok());
  second.resume_pending();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-tus"); }));
  EXPECT_EQ(tus_creations(), 1u);
  const std::string url = *merged[0].tus.location;
  EXPECT_TRUE(read_file(api_.upload_file(url.substr(url.rfind('/') + 1))) == wav);
  EXPECT_FALSE(second.status().offline);
}

// A directory whose audio all went out before the last run could remove it
// is removed at the next start.
TEST_F(DrainTest, ResumePendingUploadsEveryQueuedMeeting) {
  seed("m-a", {0, 500, 1000});
  seed("m-b", {3000, 3500});
  seed("m-sent", {});
  Engine& e = engine();
  ASSERT_TRUE(e.set_token("tok-1").ok());
  e.resume_pending();
  EXPECT_EQ(sink_->statuses().front().pending_chunks, 5u);
  EXPECT_TRUE(meeting_dir_gone("m-sent"));
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-a") && meeting_dir_gone("m-b"); }));
  EXPECT_EQ(offsets_of(api_.accepted("m-a")), (std::vector<std::string>{"0", "500", "1000"}));
  EXPECT_EQ(offsets_of(api_.accepted("m-b")), (std::vector<std::string>{"3000", "3500"}));
  EXPECT_EQ(e.status().pending_chunks, 0u);
}

// A full disk loses the chunks it could not save, reports it, and the
// recording goes on; what was saved before and after still arrives.
TEST_F(DrainTest, FullDiskWhileSavingIsReportedAndTheRecordingGoesOn) {
  auto full = std::make_shared<std::atomic<bool>>(false);
  const queue::Syscalls sys = filling_disk(full);
  Engine& e = engine(short_config(), sys);
  ASSERT_TRUE(e.start(params("m-full")).ok());
  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-full").size() >= 2; }));
  full->store(true);
  ASSERT_TRUE(wait_until([&] { return sink_->has_error_starting("could not save audio chunk: "); }));
  EXPECT_TRUE(e.is_recording("m-full"));
  EXPECT_TRUE(e.status().last_error->starts_with("could not save audio chunk: "));
  const std::size_t before = api_.accepted("m-full").size();
  full->store(false);
  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-full").size() >= before + 2; }));
  stop();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-full"); }));
  // The chunks saved before the disk filled up all arrived, gapless.
  const auto live = offsets_of(api_.accepted("m-full"));
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(live[i], std::to_string(500 * i));
}

// After a restart, chunks of a meeting wait for a token; a new start of that
// meeting writes its metadata while its capture is still starting. The
// drain that uploads the old chunks must not remove the new metadata.
TEST_F(DrainTest, DrainKeepsTheDirectoryOfAMeetingThatIsStarting) {
  seed("m-restart", {0, 500});
  Engine& e = engine();
  e.resume_pending();
  std::promise<void> open;
  FakeSources gated;
  gated.gate = open.get_future().share();
  capture_.set(gated);
  auto started = std::async(std::launch::async, [&] { return e.start(params("m-restart", 10'000)); });
  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-restart").size() == 2; }));
  std::this_thread::sleep_for(2 * short_config().idle_wait);  // passes that find nothing to send
  EXPECT_TRUE(e.queue().meta("m-restart").has_value());
  open.set_value();
  ASSERT_TRUE(started.get().ok());
  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-restart").size() >= 4; }));
  const std::uint64_t recorded = e.status().elapsed_ms;
  stop();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-restart"); }));
  EXPECT_GE(covered_until(received_audio(api_, "m-restart"), 10'000), 10'000 + recorded);
}

// While the capture thread saves its tail after a stop, a drain pass that
// finds nothing pending must not remove the directory under it.
TEST_F(DrainTest, DrainKeepsTheDirectoryWhileTheTailIsSaved) {
  auto slow = std::make_shared<std::atomic<bool>>(false);
  queue::Syscalls sys;
  sys.write = [slow](int fd, const void* data, std::size_t size) -> ssize_t {
    if (slow->load()) std::this_thread::sleep_for(400ms);
    return ::write(fd, data, size);
  };
  Engine& e = engine(short_config(), sys);
  ASSERT_TRUE(e.start(params("m-tail")).ok());
  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-tail").size() >= 2; }));
  const std::uint64_t recorded = e.status().elapsed_ms;
  slow->store(true);
  stop();
  slow->store(false);
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-tail"); }));
  EXPECT_FALSE(sink_->has_error_starting("could not save audio chunk: "));
  EXPECT_GE(covered_until(received_audio(api_, "m-tail"), 0), recorded);
}

// Merged files of a meeting that is live again are sent after its chunks.
TEST_F(DrainTest, LivePassSendsStrandedMergedFiles) {
  seed("m-stranded", {5000});
  seed_merged("m-stranded", 0, 16000 * 5);
  Engine& e = engine();
  ASSERT_TRUE(e.set_token("tok-1").ok());
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-stranded"); }));
  EXPECT_EQ(offsets_of(api_.accepted("m-stranded")), std::vector<std::string>{"5000"});
  EXPECT_EQ(covered_until(received_audio(api_, "m-stranded"), 0), 5500u);
}

// A saved upload that holds more than the file is not the file's: the file
// stays, the URL is forgotten and the next pass uploads it anew.
TEST_F(DrainTest, UploadLongerThanTheFileIsNotTakenForIt) {
  const auto file = seed_merged("m-longer", 0, 1000);
  queue::Queue q(queue_root());
  ASSERT_TRUE(q.set_meta("m-longer", {api_url(), true}).ok());
  const auto other = dir_ / "other.wav";
  std::ofstream(other, std::ios::binary) << std::string(9000, 'x');
  auto client = tus_client();
  auto old = runtime::block_on(rt_->handle(), client.upload(other, {}, std::nullopt, 4, nullptr));
  ASSERT_TRUE(old.ok());
  ASSERT_TRUE(q.save_tus_state(q.merged("m-longer").at(0), old->url).ok());
  const std::string wav = read_file(file);

  Engine& e = engine();
  ASSERT_TRUE(e.set_token("tok-1").ok());
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-longer"); }));
  EXPECT_TRUE(
      sink_->has_error_starting("Upload of remaining audio ended at offset 9000 for a file of 2044 bytes"));
  const auto log = api_.log();
  ASSERT_EQ(log["finished"].size(), 2u);
  const std::string id = log["finished"][1]["id"];
  EXPECT_TRUE(read_file(api_.upload_file(id)) == wav);
}

// A chunk that exists but cannot be read is kept and reported; one that is
// gone is dropped from the list.
TEST_F(DrainTest, UnreadableChunkIsKeptAndReported) {
  seed("m-unreadable", {0});
  // Reading the start of a process's memory file fails with EIO.
  const auto odd = queue_root() / "m-unreadable" / (queue::offset_stem(500) + ".wav");
  std::filesystem::create_symlink("/proc/self/mem", odd);
  Engine& e = engine();
  ASSERT_TRUE(e.set_token("tok-1").ok());
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return sink_->has_error_starting("could not read audio chunk "); }));
  EXPECT_TRUE(std::filesystem::is_symlink(odd));
  EXPECT_EQ(offsets_of(api_.accepted("m-unreadable")), std::vector<std::string>{"0"});
  std::filesystem::remove(odd);
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-unreadable"); }));
}

// A drain task that ends by an exception is not lost in silence: it is
// logged, leaves the drain table and sets the last error, so that the next
// ensure_drain starts a new task that uploads what is left.
TEST_F(DrainTest, DrainTaskEndedByAnExceptionIsLoggedAndReplaced) {
  Engine& e = engine();
  ASSERT_TRUE(e.set_token("tok-1").ok());
  seed("m-broken", {0});
  api_.control({{"chunkDefault", {{"status", 503}}}});
  ::testing::internal::CaptureStderr();
  sink_->throw_once();  // the status after the first pass
  e.ensure_drain("m-broken");
  ASSERT_TRUE(wait_until([&] { return !e.has_drain("m-broken"); }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[plinthora-desktop] engine: task ended by an exception: sink broke"), std::string::npos)
      << log;
  EXPECT_EQ(e.status().last_error, "upload task failed: sink broke");
  EXPECT_EQ(e.status().pending_chunks, 1u);

  api_.control({{"chunkDefault", nullptr}});
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-broken"); }));
  EXPECT_EQ(offsets_of(api_.accepted("m-broken")), std::vector<std::string>{"0"});
}

// After the meeting, every answer that is not the server taking the audio
// keeps it on disk: the merged file with its saved upload, or the chunks
// when they could not be merged; it all arrives once the fault is gone.
TEST_F(DrainTest, AfterMeetingFaultsKeepTheAudioUntilTheServerHasIt) {
  enum class Fault { Tus, Merge };
  struct Case {
    const char* meeting;
    Fault fault;
    nlohmann::json rule;  // every tus request after the creation
    const char* error;    // prefix
    bool new_token;       // needed before the upload goes on
  };
  const Case cases[] = {
      {"m-tus-401",
       Fault::Tus,
       {{"status", 401}},
       "Not authorised to upload the remaining audio: sign in again.",
       true},
      {"m-tus-400",
       Fault::Tus,
       {{"status", 400}, {"body", "bad offset"}},
       "Upload of remaining audio refused (400): bad offset. The file is kept at ",
       false},
      {"m-merge", Fault::Merge, nullptr, "could not prepare audio for upload: ", false},
  };
  auto disk_full = std::make_shared<std::atomic<bool>>(false);
  const queue::Syscalls sys = filling_disk(disk_full);
  EngineConfig config = short_config();
  config.retry_max = 60s;  // only a new token ends the wait after a 401
  Engine& e = engine(config, sys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meeting);
    seed(c.meeting, {0, 500, 1000}, true);
    ASSERT_TRUE(e.set_token("tok-1").ok());
    if (c.fault == Fault::Tus) api_.control({{"tus", {nlohmann::json::object()}}, {"tusDefault", c.rule}});
    disk_full->store(c.fault == Fault::Merge);
    e.resume_pending();
    ASSERT_TRUE(wait_until([&] { return sink_->has_error_starting(c.error); }));

    const queue::Queue q(queue_root());
    if (c.fault == Fault::Tus) {
      const auto merged = q.merged(c.meeting);
      ASSERT_EQ(merged.size(), 1u);
      EXPECT_TRUE(std::filesystem::exists(merged[0].path));
      EXPECT_TRUE(merged[0].tus.location.has_value()) << "the upload's URL is kept beside the file";
    } else {
      EXPECT_EQ(q.chunks(c.meeting).size(), 3u);
      EXPECT_TRUE(q.merged(c.meeting).empty());
    }

    api_.control({{"tusDefault", nullptr}});
    disk_full->store(false);
    if (c.new_token) {
      ASSERT_TRUE(e.set_token("tok-2").ok());
    }
    ASSERT_TRUE(wait_until([&] { return meeting_dir_gone(c.meeting); }));
    EXPECT_GE(covered_until(received_audio(api_, c.meeting), 0), 1500u);
    const auto tus = api_.log()["tus"];
    EXPECT_EQ(tus.back()["authorization"], c.new_token ? "Bearer tok-2" : "Bearer tok-1");
  }
}

// A 409 for a meeting left from an earlier run ends that meeting only: the
// recording that runs meanwhile goes on and its chunks still go live.
TEST_F(DrainTest, MeetingEndedForAnotherMeetingLeavesTheRecordingAlone) {
  seed("m-old", {0, 500});
  Engine& e = engine();
  ASSERT_TRUE(e.start(params("m-now")).ok());
  api_.control({{"chunk", {{{"status", 409}}}}});
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return sink_->has_error(kEnded); }));
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-old"); }));
  EXPECT_EQ(covered_until(received_audio(api_, "m-old"), 0), 1000u);
  EXPECT_TRUE(e.is_recording("m-now"));
  const std::size_t live = api_.accepted("m-now").size();
  ASSERT_TRUE(wait_until([&] { return api_.accepted("m-now").size() >= live + 2; }));
  EXPECT_TRUE(e.is_recording("m-now"));
  EXPECT_FALSE(stop().recording);
}

// A meeting directory that cannot be listed for a while (descriptors run
// out) is not taken for an empty one: its chunks stay and go out later.
TEST_F(DrainTest, DirectoryThatCannotBeListedKeepsItsChunks) {
  auto unlistable = std::make_shared<std::atomic<bool>>(false);
  queue::Syscalls sys;
  sys.opendir = [unlistable](const char* path) -> DIR* {
    if (unlistable->load() && std::string_view(path).ends_with("/m-listing")) {
      errno = EMFILE;
      return nullptr;
    }
    return ::opendir(path);
  };
  seed("m-listing", {0, 500});
  Engine& e = engine(short_config(), sys);
  ASSERT_TRUE(e.set_token("tok-1").ok());
  unlistable->store(true);
  e.ensure_drain("m-listing");
  runtime::block_on(rt_->handle(), e.wait_for_pass("m-listing"));
  runtime::block_on(rt_->handle(), e.wait_for_pass("m-listing"));
  EXPECT_EQ(queue::Queue(queue_root()).chunks("m-listing").size(), 2u);
  EXPECT_TRUE(e.has_drain("m-listing"));
  EXPECT_TRUE(api_.accepted("m-listing").empty());

  unlistable->store(false);
  ASSERT_TRUE(wait_until([&] { return meeting_dir_gone("m-listing"); }));
  EXPECT_EQ(offsets_of(api_.accepted("m-listing")), (std::vector<std::string>{"0", "500"}));
}

// The application's exit does not wait for a live POST to time out: the
// runtime's shutdown cancels it, and the chunk stays queued for next time.
TEST_F(DrainTest, ShutdownDoesNotWaitForAnUploadInFlight) {
  EngineConfig config = short_config();
  config.post_limit = 60s;
  seed("m-exit", {0});
  api_.control({{"chunkDefault", {{"delayMs", 30'000}, {"status", 200}}}});
  Engine& e = engine(config);
  ASSERT_TRUE(e.set_token("tok-1").ok());
  e.resume_pending();
  ASSERT_TRUE(wait_until([&] { return api_.log()["chunks"].size() == 1; }));
  auto down = std::async(std::launch::async, [&] { rt_->shutdown(); });
  ASSERT_EQ(down.wait_for(10s), std::future_status::ready);
  engine_.reset();
  EXPECT_EQ(queue::Queue(queue_root()).chunks("m-exit").size(), 1u);
}

}  // namespace
}  // namespace plinthora::engine::testing
