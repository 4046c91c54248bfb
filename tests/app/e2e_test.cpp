// The real application under a private X server: its web app served on the
// development server's origin, driven through the page API.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/support.hpp"
#include "pulse/pulse_server.hpp"
#include "shell/page_server.hpp"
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

// The application as a child process with its standard error in a file.
class Application {
 public:
  explicit Application(const std::filesystem::path& log) : log_(log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
    char* argv[] = {const_cast<char*>(PLINTHORA_APP), nullptr};
    if (posix_spawn(&pid_, PLINTHORA_APP, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Application() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the end; the exit status (128 + the signal for one that ended
  // it), or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit = 30s) {
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int signum) { ::kill(pid_, signum); }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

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

TEST(Application, StartsOnTheWebAppAnswersItsPageAndRefusesASecondInstance) {
  // The compiled tables grant this one origin; another port would test
  // another grant.
  std::optional<testing::PageServer> server;
  try {
    server.emplace(std::map<std::string, std::string>{{"/", kPage}, {"/report", ""}}, kDevPort);
  } catch (const std::runtime_error&) {
    FAIL() << "port 5173 is taken on this machine; the test needs the development server's origin";
  }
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
  EXPECT_NE(
      app.output().find("[plinthora-desktop] loading web app from http://localhost:5173/ (source: env)"),
      std::string::npos)
      << app.output();

  // A second start while this one runs changes nothing and says why.
  Application second(x.scratch() / "second.log");
  EXPECT_NE(second.wait(), 0);
  EXPECT_NE(second.output().find("already running"), std::string::npos) << second.output();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.output();
  ::unsetenv("PLINTHORA_WEB_URL");
}

// The web app records for `seconds` while the test plays speech, then stops
// and reports the answers and the status events it heard.
std::string recording_page(const std::string& api, int seconds) {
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
    seen.stop = await api.invoke('capture_stop', {});
  } catch (e) { seen.error = String(e && e.message ? e.message : e); }
  await fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script></body></html>)";
}

TEST(Application, RecordsFromThePageAndUploadsLabelledChunks) {
  testing::XServer x;
  testing::PulseServer pulse;
  engine::testing::ApiPeer api(x.scratch() / "api");
  const auto speech =
      testing::make_speech(x.scratch(), "speech", "one two three four five six seven eight nine ten");
  std::optional<testing::PageServer> server;
  try {
    server.emplace(
        std::map<std::string, std::string>{
            {"/", recording_page(api.base(), 9)}, {"/started", ""}, {"/report", ""}},
        kDevPort);
  } catch (const std::runtime_error&) {
    FAIL() << "port 5173 is taken on this machine; the test needs the development server's origin";
  }
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  Application app(x.scratch() / "app.log");

  ASSERT_TRUE(wait_until([&] { return !server->posts().empty(); }, 60s)) << app.output();
  ASSERT_EQ(server->posts().front().first, "/started") << server->posts().front().second << app.output();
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
  std::optional<testing::PageServer> server;
  try {
    server.emplace(std::map<std::string, std::string>{{"/", "<!doctype html><script>location.href = '" +
                                                                link + "';</script>"}},
                   kDevPort);
  } catch (const std::runtime_error&) {
    FAIL() << "port 5173 is taken on this machine; the test needs the development server's origin";
  }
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

TEST(Application, TerminatedDuringARecordingKeepsTheTailAndUploadsItAfterRestart) {
  testing::XServer x;
  testing::PulseServer pulse;
  engine::testing::ApiPeer api(x.scratch() / "api");
  // The server is unreachable for chunks: everything stays in the queue.
  api.control({{"chunkDefault", {{"close", true}}}});
  const auto speech =
      testing::make_speech(x.scratch(), "speech", "the tail of this meeting must not be lost");
  std::optional<testing::PageServer> server;
  try {
    server.emplace(
        std::map<std::string, std::string>{
            {"/", recording_page(api.base(), 600)}, {"/started", ""}, {"/idle", kIdlePage}},
        kDevPort);
  } catch (const std::runtime_error&) {
    FAIL() << "port 5173 is taken on this machine; the test needs the development server's origin";
  }
  ::setenv("PLINTHORA_WEB_URL", "http://localhost:5173/", 1);
  {
    Application app(x.scratch() / "first.log");
    ASSERT_TRUE(wait_until([&] { return !server->posts().empty(); }, 60s)) << app.output();
    ASSERT_EQ(server->posts().front().first, "/started") << server->posts().front().second << app.output();
    pulse.play("system", speech);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.output();
  }
  // The PulseAudio fixture points XDG_DATA_HOME at its own scratch folder.
  const std::filesystem::path data_home = std::getenv("XDG_DATA_HOME");
  EXPECT_FALSE(queued_chunks(data_home).empty()) << "the recording's tail was not saved";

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

}  // namespace
}  // namespace plinthora::app
