// The real application under a private X server: its web app served on the
// development server's origin, driven through the page API.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/support.hpp"
#include "pulse/pulse_server.hpp"
#include "shell/page_server.hpp"
#include "support/meeting_scene.hpp"
#include "support/process.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace plinthora::app {
namespace {

using nlohmann::json;
using testing::wait_until;
using namespace std::chrono_literals;

constexpr std::uint16_t kDevPort = 5173;

// The test web app: calls the page API on load and posts what it saw.
constexpr const char* kPage = R"(<!doctype html><html><body>main test page<script>
const api = window.__PLINTHORA__;
const seen = {};
async function attempt(name, command, args) {
  try { seen[name] = {ok: true, value: await api.invoke(command, args)}; }
  catch (e) { seen[name] = {ok: false, error: String(e && e.message ? e.message : e)}; }
}
(async () => {
  await attempt('status', 'capture_status', {});
  await attempt('capabilities', 'capture_capabilities', {});
  await attempt('unknown', 'no_such_command', {});
  await attempt('noMeeting', 'capture_start', {apiUrl: 'http://127.0.0.1:1'});
  await attempt('settingsSet', 'settings_set', {webUrl: 'http://localhost:5173/'});
  await fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script></body></html>)";

// The application as a child process with its output in a file. Killed if
// the test leaves it running, so that no exit handler outlives the test.
class Application {
 public:
  explicit Application(const std::filesystem::path& log) : log_(log), child_({PLINTHORA_APP}, log) {}
  ~Application() { child_.signal(SIGKILL); }
  int wait(std::chrono::milliseconds limit = 30s) { return child_.wait(limit); }
  void signal(int signum) { child_.signal(signum); }
  std::string output() const { return plinthora::testing::read_file(log_); }

 private:
  std::filesystem::path log_;
  testing::Child child_;
};

// The web app on the development server's origin, which the compiled tables
// grant; null when another program holds the port.
std::unique_ptr<testing::PageServer> dev_server(std::map<std::string, std::string> pages) {
  try {
    return std::make_unique<testing::PageServer>(std::move(pages), kDevPort);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

constexpr const char* kPortTaken =
    "port 5173 is taken on this machine; the test needs the development server's origin";

// The bodies posted to `path` so far.
std::vector<json> posts_to(testing::PageServer& server, const std::string& path) {
  std::vector<json> bodies;
  for (const auto& [where, body] : server.posts())
    if (where == path) bodies.push_back(json::parse(body, nullptr, false));
  return bodies;
}

// The post to `path` after the first `skip`, once it has come.
std::optional<json> posted(testing::PageServer& server, const std::string& path,
                           std::chrono::milliseconds limit = 60s, std::size_t skip = 0) {
  std::optional<json> found;
  wait_until(
      [&] {
        const auto bodies = posts_to(server, path);
        if (bodies.size() <= skip) return false;
        found = bodies[skip];
        return true;
      },
      limit);
  return found;
}

// The id of the first window whose title matches `title`, once it is mapped.
std::string window_id(const std::string& title, const char* limit = "30") {
  std::string out;
  testing::run_program({"timeout", limit, "xdotool", "search", "--sync", "--onlyvisible", "--name", title},
                       &out);
  return out.substr(0, out.find('\n'));
}

// The id of the window that has the focus.
std::string active_window() {
  std::string out;
  testing::run_program({"xdotool", "getactivewindow"}, &out);
  return out.substr(0, out.find('\n'));
}

// A picture of a window, kept beside the test program for whoever reads a
// failed run.
void keep_screenshot(const std::string& title, const std::string& name) {
  const std::string id = window_id(title, "10");
  if (id.empty()) return;
  std::filesystem::create_directories(PLINTHORA_ARTEFACTS);
  testing::run_program(
      {"import", "-window", id, (std::filesystem::path(PLINTHORA_ARTEFACTS) / (name + ".png")).string()});
}

TEST(Application, WithoutADisplayEndsAtOnceWithAMessage) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("plinthora-nodisplay-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  for (const char* display : {"", ":987"}) {
    SCOPED_TRACE(display);
    if (*display == 0)
      ::unsetenv("DISPLAY");
    else
      ::setenv("DISPLAY", display, 1);
    Application app(dir / "log");
    EXPECT_NE(app.wait(), 0);
    const std::string out = app.output();
    EXPECT_NE(out.find("error while building Plinthora desktop: cannot open the display"), std::string::npos)
        << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "app.plinthora.desktop" / "pending"));
  std::filesystem::remove_all(dir);
}

TEST(Application, StartsOnTheWebAppAnswersItsPageAndComesForwardForASecondStart) {
  // The compiled tables grant this one origin; another port would test
  // another grant.
  auto server = dev_server({{"/", kPage}, {"/report", ""}});
  ASSERT_TRUE(server) << kPortTaken;
  testing::XServer x;
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  Application app(x.scratch() / "app.log");

  ASSERT_TRUE(wait_until([&] { return !server->posts().empty(); }, 60s)) << app.output();
  const json seen = json::parse(server->posts().front().second);
  EXPECT_TRUE(seen["status"]["ok"]) << seen.dump();
  EXPECT_EQ(seen["status"]["value"]["recording"], false);
  EXPECT_TRUE(seen["capabilities"]["ok"]) << seen.dump();
  EXPECT_EQ(seen["capabilities"]["value"]["platform"], "linux") << seen.dump();
  EXPECT_EQ(seen["unknown"]["error"], "Command no_such_command not allowed by ACL");
  EXPECT_FALSE(seen["noMeeting"]["ok"]);
  EXPECT_NE(seen["noMeeting"]["error"].get<std::string>().find("meetingId"), std::string::npos);
  // The web app in the main window may not change the address.
  EXPECT_EQ(seen["settingsSet"]["error"], "Command settings_set not allowed by ACL");
  EXPECT_NE(app.output().find("[plinthora-desktop] loading web app from http://localhost:5173/\n"),
            std::string::npos)
      << app.output();

  // A second start while this one runs brings its window forward, touches
  // nothing else and ends.
  const std::string main_window = window_id("^Plinthora$");
  // Its icon is the red mark on white.
  const std::vector<unsigned long> icon = testing::window_icon(std::stoul(main_window));
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  EXPECT_EQ(icon[2 + 0 * 32 + 0], 0xffffffffu);
  EXPECT_EQ(icon[2 + 8 * 32 + 22], 0xfff9423au);
  EXPECT_EQ(icon[2 + 20 * 32 + 8], 0xffffffffu);
  testing::Child notes({MEETING_WINDOW, "notes", "Notes", "Notes", "900x700", "100,100", "light", "0", "1"},
                       x.scratch() / "notes.log");
  const std::string other = window_id("^Notes$");
  testing::run_program({"xdotool", "windowactivate", "--sync", other});
  ASSERT_NE(active_window(), main_window);
  Application second(x.scratch() / "second.log");
  EXPECT_EQ(second.wait(), 0) << second.output();
  EXPECT_NE(second.output().find("already running for this user; its window was brought forward"),
            std::string::npos)
      << second.output();
  EXPECT_TRUE(wait_until([&] { return active_window() == main_window; }, 10s)) << active_window();
  EXPECT_EQ(server->posts().size(), 1u) << "the second start loaded a page";

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

// The web app records for `seconds` while the test plays speech, then stops
// and reports the answers and the status events it heard.
// With `announce_stop`, the page sends the stop and says so at once,
// without waiting for the stop's answer.
std::string recording_page(const std::string& api, int seconds, bool announce_stop = false) {
  return R"(<!doctype html><html><body>recording test page<script>
const api = window.__PLINTHORA__;
const seen = {statuses: []};
(async () => {
  await api.listen('capture://status', (e) => seen.statuses.push(e.payload));
  try {
    await api.invoke('capture_set_token', {token: 'tok-e2e'});
    seen.start = await api.invoke('capture_start', {meetingId: 'm-e2e', apiUrl: ')" +
         api + R"('});
    await fetch('/started', {method: 'POST', body: JSON.stringify(seen.start)});
    await new Promise((r) => setTimeout(r, )" +
         std::to_string(seconds * 1000) + R"());
    const stopping = api.invoke('capture_stop', {});)" +
         std::string(announce_stop ? "\n    await fetch('/stopping', {method: 'POST', body: ''});" : "") + R"(
    seen.stop = await stopping;
  } catch (e) { seen.error = String(e && e.message ? e.message : e); }
  await fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script></body></html>)";
}

// The recording page's first report: "/started", or what it said instead.
::testing::AssertionResult recording_started(testing::PageServer& server) {
  if (!wait_until([&] { return !server.posts().empty(); }, 60s))
    return ::testing::AssertionFailure() << "the page reported nothing";
  const auto first = server.posts().front();
  if (first.first != "/started") return ::testing::AssertionFailure() << first.first << ": " << first.second;
  return ::testing::AssertionSuccess();
}

TEST(Application, RecordsFromThePageAndUploadsLabelledChunks) {
  testing::XServer x;
  testing::PulseServer pulse;
  engine::testing::ApiPeer api(x.scratch() / "api");
  const auto speech =
      testing::make_speech(x.scratch(), "speech", "one two three four five six seven eight nine ten");
  auto server = dev_server({{"/", recording_page(api.base(), 9)}, {"/started", ""}, {"/report", ""}});
  ASSERT_TRUE(server) << kPortTaken;
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  Application app(x.scratch() / "app.log");

  ASSERT_TRUE(recording_started(*server)) << app.output();
  // Speech into what the computer plays and into the microphone.
  pulse.play("system", speech);
  pulse.play("mic_in", speech);

  ASSERT_TRUE(wait_until([&] { return server->posts().size() >= 2; }, 60s)) << app.output();
  const json seen = json::parse(server->posts().back().second);
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["start"]["recording"], true);
  EXPECT_EQ(seen["start"]["meetingId"], "m-e2e");
  EXPECT_EQ(seen["start"]["sources"], (json{"system", "microphone"}));
  EXPECT_EQ(seen["stop"]["recording"], false);
  ASSERT_FALSE(seen["statuses"].empty());
  bool heard_recording = false;
  for (const auto& status : seen["statuses"])
    heard_recording = heard_recording || status["recording"] == true;
  EXPECT_TRUE(heard_recording) << seen.dump();

  // The full chunk and the tail saved at the stop reach the server live.
  ASSERT_TRUE(wait_until([&] { return api.accepted("m-e2e").size() >= 2; }, 60s)) << api.log().dump();
  bool labelled = false;
  for (const auto& chunk : api.accepted("m-e2e")) {
    EXPECT_EQ(chunk["authorization"], "Bearer tok-e2e");
    const std::string labels = chunk["sources"].is_string() ? chunk["sources"].get<std::string>() : "";
    labelled = labelled || labels.find_first_of("bms") != std::string::npos;
  }
  EXPECT_TRUE(labelled) << api.log().dump();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

// A page on another origin that the web app's window reaches by a link.
constexpr const char* kOtherOriginPage = R"(<!doctype html><p>elsewhere</p><script>
const api = window.__PLINTHORA__;
const seen = {};
(async () => {
  try { await api.listen('capture://status', () => {}); seen.listen = 'allowed'; }
  catch (e) { seen.listen = String(e && e.message ? e.message : e); }
  try { await api.invoke('capture_status', {}); seen.status = 'allowed'; }
  catch (e) { seen.status = String(e && e.message ? e.message : e); }
  await fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script>)";

TEST(Application, APageOnAnotherOriginInTheMainWindowIsRefused) {
  testing::XServer x;
  testing::PageServer elsewhere({{"/other", kOtherOriginPage}, {"/report", ""}});
  const std::string link = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/other";
  auto server = dev_server({{"/", "<!doctype html><script>location.href = '" + link + "';</script>"}});
  ASSERT_TRUE(server) << kPortTaken;
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  Application app(x.scratch() / "app.log");
  ASSERT_TRUE(wait_until([&] { return !elsewhere.posts().empty(); }, 60s)) << app.output();
  const json seen = json::parse(elsewhere.posts().front().second);
  EXPECT_EQ(seen["listen"], "Command plugin:event|listen not allowed by ACL") << seen.dump();
  EXPECT_EQ(seen["status"], "Command capture_status not allowed by ACL") << seen.dump();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

constexpr const char* kIdlePage = R"(<!doctype html><p>idle</p><script>
window.__PLINTHORA__.invoke('capture_set_token', {token: 'tok-e2e'});
</script>)";

std::vector<std::filesystem::path> queued_chunks(const std::filesystem::path& data_home) {
  std::vector<std::filesystem::path> files;
  const auto pending = data_home / "app.plinthora.desktop" / "pending";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(pending, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".wav") files.push_back(it->path());
  }
  return files;
}

// Seconds of audio in the queued chunk files.
double queued_seconds(const std::filesystem::path& data_home) {
  double seconds = 0;
  for (const auto& file : queued_chunks(data_home))
    seconds += static_cast<double>(std::filesystem::file_size(file) - 44) / 2 / 16000;
  return seconds;
}

// However the program is ended: by a signal (a logout, Ctrl+C), by the
// menu's Quit, by the window manager closing the window, or by a signal
// right after the page's stop, while the capture saves the last chunk.
class EndedDuringARecording : public ::testing::TestWithParam<const char*> {};

TEST_P(EndedDuringARecording, KeepsTheTailAndUploadsItAfterRestart) {
  testing::XServer x;
  testing::PulseServer pulse;
  engine::testing::ApiPeer api(x.scratch() / "api");
  // The server is unreachable for chunks: everything stays in the queue.
  api.control({{"chunkDefault", {{"close", true}}}});
  const auto speech =
      testing::make_speech(x.scratch(), "speech", "the tail of this meeting must not be lost");
  const std::string how = GetParam();
  const bool after_stop = how == "stop, SIGTERM";
  // After a stop the recording lasts 9 s: a full chunk and a tail of 3 s.
  auto server = dev_server({{"/", recording_page(api.base(), after_stop ? 9 : 600, after_stop)},
                            {"/started", ""},
                            {"/stopping", ""},
                            {"/report", ""},
                            {"/idle", kIdlePage}});
  ASSERT_TRUE(server) << kPortTaken;
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  {
    Application app(x.scratch() / "first.log");
    ASSERT_TRUE(recording_started(*server)) << app.output();
    pulse.play("system", speech);
    if (after_stop) {
      ASSERT_TRUE(posted(*server, "/stopping")) << app.output();
      app.signal(SIGTERM);
    } else if (how == "SIGTERM") {
      app.signal(SIGTERM);
    } else {
      testing::run_program({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Plinthora$",
                            "windowfocus", "--sync", "key", GetParam()});
    }
    EXPECT_EQ(app.wait(), 0) << app.output();
  }
  // The PulseAudio fixture points XDG_DATA_HOME at its own scratch folder.
  const std::filesystem::path data_home = std::getenv("XDG_DATA_HOME");
  EXPECT_FALSE(queued_chunks(data_home).empty()) << "the recording's tail was not saved";
  if (after_stop) {
    EXPECT_GE(queued_seconds(data_home), 8.5) << "the chunk after the first was not saved";
  }

  // The next start resumes the queue and uploads it.
  api.control({{"chunkDefault", nullptr}});
  // The token lives in memory only: the web app gives it again after a start.
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/idle", 1);
  Application again(x.scratch() / "again.log");
  EXPECT_TRUE(
      wait_until([&] { return !api.accepted("m-e2e").empty() && queued_chunks(data_home).empty(); }, 90s))
      << api.log().dump() << again.output();
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0) << again.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

INSTANTIATE_TEST_SUITE_P(Application, EndedDuringARecording,
                         ::testing::Values("SIGTERM", "ctrl+q", "alt+F4", "stop, SIGTERM"),
                         [](const auto& info) {
                           const std::string name = info.param;
                           return name == "SIGTERM"         ? std::string("Signal")
                                  : name == "ctrl+q"        ? std::string("MenuQuit")
                                  : name == "stop, SIGTERM" ? std::string("SignalRightAfterAStop")
                                                            : std::string("WindowClosed");
                         });

// A page that says it has loaded and what `capture_status` answered it.
std::string landing_page(const std::string& report) {
  return R"(<!doctype html><p>)" + report + R"(</p><script>
(async () => {
  let status;
  try { status = {ok: true, value: await window.__PLINTHORA__.invoke('capture_status', {})}; }
  catch (e) { status = {ok: false, error: String(e && e.message ? e.message : e)}; }
  await fetch('/)" +
         report + R"(', {method: 'POST', body: JSON.stringify(status)});
})();
</script>)";
}

TEST(Application, TheSettingsWindowSavesAnAddressThatTheMainWindowAndTheNextStartUse) {
  testing::XServer x;
  auto server = dev_server(
      {{"/", landing_page("first")}, {"/first", ""}, {"/next", landing_page("arrived")}, {"/arrived", ""}});
  ASSERT_TRUE(server) << kPortTaken;
  // Another origin than the development server's: the window may only use
  // the page API there through the capability added when it opens.
  const std::string next = "http://127.0.0.1:5173/next";
  const auto settings_file = x.scratch() / "config" / "app.plinthora.desktop" / "settings.json";
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  {
    Application app(x.scratch() / "app.log");
    ASSERT_TRUE(posted(*server, "/first")) << app.output();

    // The field is filled from the saved settings when the page has loaded;
    // an address typed before that is overwritten, so the whole road is
    // tried again until the new address is the one saved.
    bool saved = false;
    for (int attempt = 1; attempt <= 4 && !saved; ++attempt) {
      testing::run_program({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Plinthora$",
                            "windowfocus", "--sync", "key", "ctrl+comma"});
      const std::string settings = window_id("^Plinthora · Server$");
      ASSERT_FALSE(settings.empty()) << "the settings window did not open\n" << app.output();
      std::this_thread::sleep_for(std::chrono::seconds(attempt));
      if (attempt == 1) keep_screenshot("^Plinthora · Server$", "settings-window");
      testing::run_program({"xdotool", "windowfocus", "--sync", settings, "mousemove", "--window", settings,
                            "240", "152", "click", "1", "key", "ctrl+a", "type", "--delay", "20", next});
      testing::run_program({"xdotool", "key", "Return"});
      saved = wait_until(
          [&] { return plinthora::testing::read_file(settings_file).find(next) != std::string::npos; }, 10s);
    }
    ASSERT_TRUE(saved) << plinthora::testing::read_file(settings_file) << app.output();
    EXPECT_EQ(json::parse(plinthora::testing::read_file(settings_file)), (json{{"webUrl", next}}));

    // The main window went to the new address, and the page API answers it
    // there; the settings window closed.
    const auto arrived = posted(*server, "/arrived");
    ASSERT_TRUE(arrived) << app.output();
    EXPECT_EQ((*arrived)["ok"], true) << arrived->dump();
    EXPECT_TRUE(wait_until([] { return window_id("^Plinthora · Server$", "1").empty(); }, 10s));
    keep_screenshot("^Plinthora$", "main-window");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.output();
  }

  // Without the variable, the next start reads the saved address. The first
  // start may have reached it more than once (a second try of the road).
  ::unsetenv("PLINTHORA_WEB_URL");
  const std::size_t arrivals = posts_to(*server, "/arrived").size();
  Application again(x.scratch() / "again.log");
  ASSERT_TRUE(posted(*server, "/arrived", 60s, arrivals)) << again.output();
  EXPECT_NE(again.output().find("[plinthora-desktop] loading web app from " + next + "\n"), std::string::npos)
      << again.output();
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0) << again.output();
}

// The web app starts a recording and reports the error event it hears and
// the status that follows it.
std::string ended_page(const std::string& api) {
  return R"(<!doctype html><p>meeting</p><script>
const api = window.__PLINTHORA__;
const seen = {};
(async () => {
  await api.listen('capture://error', (e) => { seen.error = e.payload; });
  await api.listen('capture://status', async (e) => {
    if (!seen.error || e.payload.recording || seen.status) return;
    seen.status = e.payload;
    await fetch('/ended', {method: 'POST', body: JSON.stringify(seen)});
  });
  await api.invoke('capture_set_token', {token: 'tok-e2e'});
  const started = await api.invoke('capture_start', {meetingId: 'm-ended', apiUrl: ')" +
         api + R"('});
  await fetch('/started', {method: 'POST', body: JSON.stringify(started)});
})();
</script>)";
}

TEST(Application, AMeetingTheServerHasEndedIsReportedAndItsAudioSentWithTus) {
  testing::XServer x;
  testing::PulseServer pulse;
  engine::testing::ApiPeer api(x.scratch() / "api");
  api.control({{"chunkDefault", {{"status", 409}}}});
  const auto speech = testing::make_speech(x.scratch(), "speech", "this meeting has already ended");
  auto server = dev_server({{"/", ended_page(api.base())}, {"/started", ""}, {"/ended", ""}});
  ASSERT_TRUE(server) << kPortTaken;
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  Application app(x.scratch() / "app.log");
  ASSERT_TRUE(posted(*server, "/started")) << app.output();
  pulse.play("system", speech);

  const auto ended = posted(*server, "/ended");
  ASSERT_TRUE(ended) << app.output();
  EXPECT_EQ((*ended)["error"],
            (json{{"message",
                   "The meeting has ended (no live session): recording stopped; remaining audio is uploaded "
                   "afterwards."}}));
  EXPECT_EQ((*ended)["status"]["meetingEnded"], true) << ended->dump();

  // Nothing went live; the audio arrives whole through tus.
  ASSERT_TRUE(wait_until([&] { return !api.finished("m-ended").empty(); }, 60s))
      << api.log().dump() << app.output();
  EXPECT_TRUE(api.accepted("m-ended").empty());
  for (const auto& f : api.finished("m-ended")) {
    EXPECT_EQ(f["metadata"]["filetype"], "audio/wav");
    EXPECT_EQ(f["metadata"]["offsetMs"], "0");
    EXPECT_EQ(f["offset"], f["size"]);
  }
  const std::uint64_t recorded = (*ended)["status"]["elapsedMs"];
  EXPECT_GE(engine::testing::covered_until(engine::testing::received_audio(api, "m-ended"), 0), recorded);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

// The web app reads the names of the meeting window and stops once it has
// heard four of them.
constexpr const char* kNamesPage = R"(<!doctype html><p>names</p><script>
const api = window.__PLINTHORA__;
let stopping = false;
(async () => {
  await api.listen('names://update', async (e) => {
    await fetch('/names', {method: 'POST', body: JSON.stringify(e.payload)});
    if (stopping || e.payload.app === null || e.payload.names.length < 4) return;
    stopping = true;
    const stopped = await api.invoke('names_stop', {});
    await fetch('/stopped', {method: 'POST', body: JSON.stringify({stopped})});
  });
  const started = await api.invoke('names_start', {meetingId: 'm-names'});
  await fetch('/started', {method: 'POST', body: JSON.stringify({started})});
})();
</script>)";

TEST(Application, ReadsTheNamesInAMeetingWindowForThePage) {
  testing::XServer x;
  std::vector<std::string> expected(testing::participant_names().begin(),
                                    testing::participant_names().begin() + 4);
  std::sort(expected.begin(), expected.end());
  testing::Child meeting(
      {MEETING_WINDOW, "zoom", "zoom", "Zoom Meeting", "1400x900", "0,0", "light", "0", "4"},
      x.scratch() / "meeting.log");
  ASSERT_FALSE(window_id("^Zoom Meeting$").empty());
  auto server = dev_server({{"/", kNamesPage}, {"/names", ""}, {"/started", ""}, {"/stopped", ""}});
  ASSERT_TRUE(server) << kPortTaken;
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  Application app(x.scratch() / "app.log");

  const auto started = posted(*server, "/started");
  ASSERT_TRUE(started) << app.output();
  EXPECT_EQ((*started)["started"], nullptr);
  const auto stopped = posted(*server, "/stopped", 120s);
  std::string heard;
  for (const json& update : posts_to(*server, "/names")) heard += update.dump() + "\n";
  ASSERT_TRUE(stopped) << heard << app.output();
  EXPECT_EQ((*stopped)["stopped"], nullptr);

  // The update that made the page stop: the meeting's label and its names.
  std::optional<json> read;
  for (const json& update : posts_to(*server, "/names"))
    if (update["app"] == "Zoom" && update["names"].size() >= 4) read = update;
  ASSERT_TRUE(read) << heard;
  EXPECT_EQ((*read)["meetingId"], "m-names");
  std::vector<std::string> names = (*read)["names"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected) << heard;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

}  // namespace
}  // namespace plinthora::app
