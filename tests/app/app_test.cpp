#include "app/app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>

#include "config/capabilities.hpp"
#include "engine/fake_capture.hpp"
#include "names/fake_service.hpp"
#include "support/process.hpp"
#include "textrecognition/fake.hpp"

namespace plinthora::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using plinthora::testing::wait_until;

// A shell without a display: windows are records, events are kept.
class FakeShell final : public shell::App {
 public:
  struct Win {
    shell::WindowOptions options;
    std::string address;
    int focused = 0;
    int reloaded = 0;
  };
  std::map<std::string, Win> windows;
  std::vector<std::pair<std::string, json>> events;
  std::mutex events_mu;
  shell::Menu menu;
  std::filesystem::path dir = std::filesystem::temp_directory_path();

  int run(shell::Setup, shell::RunEventHandler) override { return 0; }
  void quit() override {}
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> hold(events_mu);
    events.emplace_back(event, payload);
  }
  Result<shell::Window> create_window(const shell::WindowOptions& options) override {
    if (windows.count(options.label)) return err("window exists");
    windows[options.label] = Win{options, options.content.where, 0, 0};
    return shell::Window(*this, options.label);
  }
  std::optional<shell::Window> window(const std::string& label) override {
    if (!windows.count(label)) return std::nullopt;
    return shell::Window(*this, label);
  }
  shell::Menu default_menu() const override { return menu; }
  Result<void> set_menu(const shell::Menu&) override { return {}; }
  void on_menu_event(shell::MenuEventHandler) override {}
  Result<std::filesystem::path> data_dir() const override { return dir / "data"; }
  Result<std::filesystem::path> config_dir() const override { return dir / "config"; }

 protected:
  Result<void> navigate(const std::string& label, const shell::Content& content) override {
    windows[label].address = content.where;
    return {};
  }
  Result<void> reload(const std::string& label) override {
    ++windows[label].reloaded;
    return {};
  }
  Result<void> focus(const std::string& label) override {
    ++windows[label].focused;
    return {};
  }
  Result<void> close(const std::string& label) override {
    windows.erase(label);
    return {};
  }
  Result<std::string> url(const std::string& label) const override { return windows.at(label).address; }
};

url::Url parse(const char* text) { return url::Url::parse(text).value(); }

// ---- arguments ----

struct StartCase {
  const char* name;
  json args;
  const char* error;  // nullptr: accepted
};

TEST(StartParams, ReadsOrRefusesEachArgument) {
  const StartCase cases[] = {
      {"all given",
       {{"meetingId", "m1"}, {"startOffsetMs", 90000}, {"token", "t"}, {"apiUrl", "http://a"}},
       nullptr},
      {"offset and token null",
       {{"meetingId", "m1"}, {"startOffsetMs", nullptr}, {"token", nullptr}, {"apiUrl", "http://a"}},
       nullptr},
      {"no meetingId",
       {{"apiUrl", "http://a"}},
       "invalid args `meetingId` for command `capture_start`: missing required key"},
      {"null meetingId", {{"meetingId", nullptr}, {"apiUrl", "http://a"}}, "invalid args `meetingId`"},
      {"no apiUrl", {{"meetingId", "m1"}}, "invalid args `apiUrl`"},
      {"numeric meetingId",
       {{"meetingId", 7}, {"apiUrl", "http://a"}},
       "`meetingId` for command `capture_start`: expected a string"},
      {"negative offset",
       {{"meetingId", "m1"}, {"startOffsetMs", -1}, {"apiUrl", "http://a"}},
       "invalid args `startOffsetMs`"},
      {"fractional offset",
       {{"meetingId", "m1"}, {"startOffsetMs", 1.5}, {"apiUrl", "http://a"}},
       "invalid args `startOffsetMs`"},
      {"text offset",
       {{"meetingId", "m1"}, {"startOffsetMs", "10"}, {"apiUrl", "http://a"}},
       "invalid args `startOffsetMs`"},
      // Arguments are read in order: the first bad one is reported.
      {"bad token and no apiUrl", {{"meetingId", "m1"}, {"token", 3}}, "invalid args `token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = start_params(c.args);
    if (c.error == nullptr) {
      ASSERT_TRUE(params) << params.error();
      EXPECT_EQ(params->meeting_id, "m1");
      EXPECT_EQ(params->api_url, "http://a");
    } else {
      ASSERT_FALSE(params);
      EXPECT_NE(params.error().find(c.error), std::string::npos) << params.error();
    }
  }
  auto full = start_params(cases[0].args);
  EXPECT_EQ(full->start_offset_ms, 90000u);
  EXPECT_EQ(full->token, "t");
  auto defaults = start_params(cases[1].args);
  EXPECT_EQ(defaults->start_offset_ms, 0u);
  EXPECT_FALSE(defaults->token.has_value());
}

// ---- commands on a real engine ----

class AllowAll final : public permissions::Permissions {
 public:
  bool preflight_screen_capture() override { return true; }
  void request_screen_capture() override {}
  permissions::MicrophoneStatus microphone_status() override {
    return permissions::MicrophoneStatus::Granted;
  }
};

struct Answer {
  std::promise<std::pair<bool, std::string>> promise;
  std::future<std::pair<bool, std::string>> future = promise.get_future();
  shell::Responder responder() {
    return shell::Responder([this](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
  }
  std::pair<bool, std::string> get() {
    if (future.wait_for(10s) != std::future_status::ready) return {false, "no answer within 10 s"};
    return future.get();
  }
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plinthora-app-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    shell_.dir = tmpl;
    auto factory = std::make_shared<
        const std::function<Result<engine::CaptureStarted>(mixer::SharedMixer, engine::ErrorCallback)>>(
        [this](mixer::SharedMixer, engine::ErrorCallback) -> Result<engine::CaptureStarted> {
          ++starts_;
          return err("no audio source in this test");
        });
    auto sink = std::make_shared<WebviewEvents>(shell_);
    auto engine = engine::Engine::make(shell_.dir / "pending", rt_.handle(), sink, factory);
    acl_ = std::make_shared<acl::Acl>(acl::Manifests{});
    state_ = std::shared_ptr<AppState>(new AppState{engine, {}, rt_.handle(), acl_, Services{}});
    state_->services.capabilities = [](bool request) { return nlohmann::ordered_json{{"request", request}}; };
  }
  void TearDown() override {
    rt_.shutdown();
    std::filesystem::remove_all(shell_.dir);
  }

  std::pair<bool, std::string> call(const std::string& command, json args = json::object()) {
    Answer answer;
    shell::Responder responder = answer.responder();
    const bool handled = handle_command(shell_, state_, shell::Call{command, std::move(args), {}}, responder);
    if (!handled) return {false, "not handled"};
    // A synchronous command has answered; an asynchronous one took it.
    { shell::Responder gone = std::move(responder); }
    return answer.get();
  }

  runtime::Runtime rt_;
  FakeShell shell_;
  std::shared_ptr<acl::Acl> acl_;
  std::shared_ptr<AppState> state_;
  std::atomic<int> starts_{0};
};

TEST_F(Commands, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"capture_Status", "plugin:event|listen", "", "names_start "}) {
    Answer answer;
    shell::Responder responder = answer.responder();
    EXPECT_FALSE(handle_command(shell_, state_, shell::Call{name, json::object(), {}}, responder)) << name;
    EXPECT_TRUE(responder.pending());
  }
}

TEST_F(Commands, StatusAndTokenAnswerAtOnce) {
  auto status = call("capture_status");
  ASSERT_TRUE(status.first) << status.second;
  EXPECT_EQ(json::parse(status.second)["recording"], false);

  EXPECT_EQ(call("capture_set_token", {{"token", "abc"}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(state_->engine->token(), "abc");
  for (json args : {json::object(), json{{"token", nullptr}}, json{{"token", ""}}}) {
    ASSERT_TRUE(call("capture_set_token", {{"token", "abc"}}).first);
    EXPECT_TRUE(call("capture_set_token", args).first);
    EXPECT_FALSE(state_->engine->token().has_value()) << args.dump();
  }
  auto bad = call("capture_set_token", {{"token", 5}});
  EXPECT_FALSE(bad.first);
  EXPECT_NE(bad.second.find("`token`"), std::string::npos);
}

TEST_F(Commands, StartRefusesBadArgumentsBeforeAnyWorkAndPassesEngineErrors) {
  auto missing = call("capture_start", {{"apiUrl", "http://127.0.0.1:1"}});
  EXPECT_FALSE(missing.first);
  EXPECT_NE(missing.second.find("meetingId"), std::string::npos);
  EXPECT_EQ(starts_.load(), 0);

  auto failed = call("capture_start", {{"meetingId", "m1"}, {"apiUrl", "http://127.0.0.1:1"}});
  EXPECT_FALSE(failed.first);
  EXPECT_NE(failed.second.find("no audio source in this test"), std::string::npos) << failed.second;
  EXPECT_EQ(starts_.load(), 1);

  auto stopped = call("capture_stop");
  ASSERT_TRUE(stopped.first);
  EXPECT_EQ(json::parse(stopped.second)["recording"], false);
}

TEST_F(Commands, CapabilitiesReadsRequest) {
  EXPECT_EQ(json::parse(call("capture_capabilities").second)["request"], false);
  EXPECT_EQ(json::parse(call("capture_capabilities", {{"request", true}}).second)["request"], true);
  EXPECT_FALSE(call("capture_capabilities", {{"request", "yes"}}).first);
}

// Keeps every runtime worker busy until the promise is set, so that the
// tasks of calls sent meanwhile all run afterwards, in whatever order.
std::shared_ptr<std::promise<void>> hold_workers(const runtime::Handle& rt, int workers = 2) {
  auto release = std::make_shared<std::promise<void>>();
  auto held = std::make_shared<std::atomic<int>>(0);
  const std::shared_future<void> go = release->get_future().share();
  for (int i = 0; i < workers; ++i) {
    rt.spawn([](std::shared_future<void> go, std::shared_ptr<std::atomic<int>> n) -> runtime::Task<void> {
      ++*n;
      go.wait();
      co_return;
    }(go, held));
  }
  while (held->load() < workers) std::this_thread::sleep_for(1ms);
  return release;
}

// names_start and names_stop take effect in the order the page sent them,
// whatever order their tasks run in: a stop cancels the start sent before
// it, never the one sent after it.
TEST_F(Commands, NamesStartAndStopTakeEffectInCallOrder) {
  state_->services.watch_names = [](capture::NamesCallback callback) {
    capture::screen_text::Platform p;
    p.permissions = std::make_shared<AllowAll>();
    p.service = std::make_shared<testing::FakeService>();
    p.make_recogniser = [] {
      return std::make_unique<textrecognition::FakeRecogniser>(
          [](const screencapture::PixelBuffer&) -> Result<std::vector<textrecognition::Line>> {
            return std::vector<textrecognition::Line>{};
          });
    };
    p.diagnose = [](const std::string&) {};
    p.scan_interval = 20ms;
    p.frame_wait = 5ms;
    return capture::watch_names(std::move(callback), p);
  };
  struct Case {
    const char* name;
    std::vector<std::string> calls;  // "stop", or the meeting of a start
    std::optional<std::string> watching;
  };
  const Case cases[] = {
      {"a start alone", {"m-alone"}, "m-alone"},
      {"a stop sent while the start is under way", {"m-cancelled", "stop"}, std::nullopt},
      {"a stop and a start sent without waiting", {"stop", "m-after-stop"}, "m-after-stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call("names_stop").first);
    auto release = hold_workers(rt_.handle());
    std::vector<std::unique_ptr<Answer>> answers;
    for (const std::string& what : c.calls) {
      answers.push_back(std::make_unique<Answer>());
      shell::Responder responder = answers.back()->responder();
      const shell::Call sent = what == "stop" ? shell::Call{"names_stop", json::object(), {}}
                                              : shell::Call{"names_start", {{"meetingId", what}}, {}};
      ASSERT_TRUE(handle_command(shell_, state_, sent, responder));
    }
    release->set_value();
    for (auto& answer : answers) EXPECT_EQ(answer->get(), std::make_pair(true, std::string("null")));

    auto running = state_->names.lock([](NamesSlot& slot) { return slot.watcher.has_value(); });
    ASSERT_TRUE(running);
    EXPECT_EQ(*running, c.watching.has_value());
    if (!c.watching) continue;
    // The names thread reports once after its first look at the screen.
    const auto heard = [&] {
      std::lock_guard<std::mutex> hold(shell_.events_mu);
      for (const auto& [event, payload] : shell_.events)
        if (event == kNamesEvent && payload["meetingId"] == *c.watching && payload["app"].is_null())
          return true;
      return false;
    };
    EXPECT_TRUE(wait_until(heard));
  }
  EXPECT_TRUE(call("names_stop").first);
}

TEST_F(Commands, NamesStartWithoutMeetingIdIsRefused) {
  auto refused = call("names_start", {{"meetingId", nullptr}});
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("`meetingId` for command `names_start`"), std::string::npos);
}

// ---- events ----

// ---- exit ----

struct Finally {
  std::function<void()> run;
  ~Finally() { run(); }
};

// The exit stops the recording and its tail reaches the disk within the
// limit, even while the runtime is busy with long file work (here two
// merges of ended meetings whose writes hang), even when the recording is
// still starting, and even when a stop sent just before has already taken
// the recording while its capture thread still saves the last chunk.
TEST(Exit, SavesTheTailWhileTheRuntimeIsBusy) {
  enum class At { Recording, Starting, Stopping };
  struct Case {
    const char* name;
    At at;
  };
  for (const Case c :
       {Case{"recording", At::Recording}, Case{"starting", At::Starting}, Case{"stopping", At::Stopping}}) {
    SCOPED_TRACE(c.name);
    const auto dir = plinthora::testing::make_temp_dir("plinthora-exit");
    const auto root = dir / "pending";
    const std::string api = "http://127.0.0.1:9";  // nobody answers: uploads wait
    auto merges_held = std::make_shared<std::atomic<int>>(0);
    auto hang = std::make_shared<std::promise<void>>();
    // Once set, the live meeting's writes wait for `saving`: the capture
    // thread is then still busy with its tail when the exit comes.
    auto hold_live = std::make_shared<std::atomic<bool>>(false);
    auto saving = std::make_shared<std::promise<void>>();
    queue::Syscalls sys;
    sys.write = [merges_held, go = hang->get_future().share(), hold_live,
                 save = saving->get_future().share()](int fd, const void* data, std::size_t size) -> ssize_t {
      char target[4096] = {};
      const auto link = "/proc/self/fd/" + std::to_string(fd);
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0) {
        if (std::strstr(target, "/tus-")) {
          ++*merges_held;
          go.wait();
        } else if (hold_live->load() && std::strstr(target, "/m-live/")) {
          save.wait();
        }
      }
      return ::write(fd, data, size);
    };
    for (const char* ended : {"m-ended-1", "m-ended-2"}) {
      queue::Queue q(root);
      ASSERT_TRUE(q.set_meta(ended, {api, true}).ok());
      for (std::uint64_t o : {0, 6000})
        ASSERT_TRUE(q.save(ended, o, std::vector<std::int16_t>(1600), "s").ok());
    }
    // Gapless on disk from the start, up to where?
    const auto covered_on_disk = [&] {
      std::uint64_t covered = 0;
      for (const auto& chunk : queue::Queue(root).chunks("m-live")) {
        if (chunk.offset_ms > covered) break;
        covered = chunk.offset_ms + chunk.duration_ms;
      }
      return covered;
    };

    {
      // The shell and the capture outlive the runtime, whose tasks report
      // to the one and may start the other until it has shut down.
      FakeShell shell;
      engine::testing::FakeCapture capture;
      runtime::Runtime rt;
      auto open = std::make_shared<std::promise<void>>();
      if (c.at == At::Starting) {
        engine::testing::FakeSources gated;
        gated.gate = open->get_future().share();
        capture.set(gated);
      }
      engine::EngineConfig config;
      config.chunk_ms = 500;
      config.lag_ms = 100;
      auto engine = engine::Engine::make(root, rt.handle(), std::make_shared<WebviewEvents>(shell),
                                         capture.factory(), config, sys);
      ASSERT_TRUE(engine->set_token("tok").ok());
      engine->resume_pending();
      auto state = std::shared_ptr<AppState>(new AppState{engine, {}, rt.handle(), nullptr, Services{}});
      ASSERT_TRUE(wait_until([&] { return merges_held->load() == 2; }));

      auto started = std::async(std::launch::async, [&] { return engine->start({"m-live", api, {}, 0}); });
      std::thread let_save;
      // Whatever fails below, nothing is left waiting on a gate, and no
      // capture thread outlives the fakes it feeds from.
      const Finally let_go([&] {
        for (const auto& gate : {open, hang, saving}) {
          try {
            gate->set_value();
          } catch (const std::future_error&) {
          }
        }
        if (let_save.joinable()) let_save.join();
        EXPECT_TRUE(engine->wait_for_captures(std::chrono::steady_clock::now() + 10s));
      });
      if (c.at == At::Starting) {
        ASSERT_TRUE(wait_until([&] { return capture.starts.load() == 1; }));
      } else {
        ASSERT_TRUE(started.get().ok());
        ASSERT_TRUE(wait_until([&] { return engine->status().elapsed_ms >= 1200; }));
      }
      const auto before = engine->status().elapsed_ms;
      if (c.at == At::Stopping) {
        // What the page's stop does first; the rest of it would wait for
        // the busy runtime.
        hold_live->store(true);
        ASSERT_TRUE(engine->begin_stop().has_value());
        // The tail may be saved only well after the exit began.
        let_save = std::thread([&] {
          std::this_thread::sleep_for(300ms);
          saving->set_value();
        });
      }
      // Read the disk the moment the exit hands the process back.
      auto exited = std::async(std::launch::async, [&] {
        on_exit(state, 3000ms);
        return covered_on_disk();
      });
      if (c.at == At::Starting) {
        // The capture starts only now, after the exit asked it to stop.
        std::this_thread::sleep_for(100ms);
        open->set_value();
        (void)started.get();
      }
      ASSERT_EQ(exited.wait_for(10s), std::future_status::ready);
      EXPECT_FALSE(engine->status().recording);
      EXPECT_FALSE(engine->is_recording("m-live"));
      EXPECT_GE(exited.get(), before);
    }
    std::filesystem::remove_all(dir);
  }
}

TEST(Events, PayloadsCarryOutsideTextUnchanged) {
  const std::string message = "quote \" backslash \\ line\nend";
  EXPECT_EQ(error_payload(message).size(), 1u);
  EXPECT_EQ(json::parse(error_payload(message).dump())["message"], message);

  json first = names_payload("m1", std::nullopt, {});
  EXPECT_TRUE(first["app"].is_null());
  EXPECT_EQ(first["names"], json::array());
  // The page sees the keys in this order.
  EXPECT_EQ(names_payload("m1", std::string_view("Zoom"), {"Ada \"L\"", "Bob"}).dump(),
            R"({"meetingId":"m1","app":"Zoom","names":["Ada \"L\"","Bob"]})");

  engine::Status status;
  status.meeting_id = "m2";
  status.sources = {"system"};
  EXPECT_EQ(status_payload(status).dump(), status.to_json());
}

TEST(Events, LoggedAddressesCarryNoUserinfo) {
  EXPECT_EQ(loggable(parse("https://ada:secret@example.com:8443/app?x=1")),
            "https://example.com:8443/app?x=1");
  EXPECT_EQ(loggable(parse("https://ada@example.com/")), "https://example.com/");
  EXPECT_EQ(loggable(parse("http://localhost:5173/")), "http://localhost:5173/");
}

// ---- windows and menu ----

TEST(Windows, OpenMainGrantsOtherOriginsOnceAndReusesTheWindow) {
  FakeShell shell;
  acl::Acl acl = config::build_acl().value();
  const std::size_t compiled = acl.capabilities().size();
  ASSERT_TRUE(open_main(shell, acl, parse("http://localhost:5173/app")));
  EXPECT_EQ(acl.capabilities().size(), compiled);
  ASSERT_EQ(shell.windows.size(), 1u);
  const auto& main = shell.windows.at("main");
  EXPECT_EQ(main.options.title, "Plinthora");
  EXPECT_EQ(main.options.size.width, 1280);
  EXPECT_EQ(main.options.size.height, 860);
  ASSERT_TRUE(main.options.min_size.has_value());
  EXPECT_EQ(main.options.min_size->width, 720);
  EXPECT_EQ(main.options.min_size->height, 520);

  // The numeric loopback address is another origin and gets a grant.
  EXPECT_EQ(origin_text(parse("http://127.0.0.1:5173/x")), "http://127.0.0.1:5173");
  ASSERT_TRUE(open_main(shell, acl, parse("http://192.168.0.10:8080/platform/")));
  ASSERT_EQ(acl.capabilities().size(), compiled + 1);
  EXPECT_EQ(acl.capabilities().back().identifier, "remote-web-http---192-168-0-10-8080");
  EXPECT_EQ(shell.windows.size(), 1u);
  EXPECT_EQ(shell.windows.at("main").address, "http://192.168.0.10:8080/platform/");
  EXPECT_EQ(shell.windows.at("main").focused, 1);
  ASSERT_TRUE(open_main(shell, acl, parse("http://192.168.0.10:8080/other")));
  EXPECT_EQ(acl.capabilities().size(), compiled + 1);
  EXPECT_EQ(shell.windows.at("main").focused, 2);
}

TEST(Windows, SettingsOpensOnceAndMenuReloadsMain) {
  FakeShell shell;
  acl::Acl acl = config::build_acl().value();
  on_menu_event(shell, acl, "reload");  // no main window: nothing
  EXPECT_TRUE(shell.windows.empty());
  on_menu_event(shell, acl, "server-settings");
  on_menu_event(shell, acl, "server-settings");
  ASSERT_EQ(shell.windows.size(), 1u);
  const auto& settings = shell.windows.at("settings");
  EXPECT_EQ(settings.options.title, "Plinthora · Server");
  EXPECT_EQ(settings.options.size.width, 560);
  EXPECT_EQ(settings.options.size.height, 340);
  EXPECT_FALSE(settings.options.resizable);
  EXPECT_EQ(settings.options.content.kind, shell::Content::Kind::Local);
  EXPECT_EQ(settings.focused, 1);
  ASSERT_TRUE(open_main(shell, acl, parse("http://localhost:5173/")));
  on_menu_event(shell, acl, "reload");
  EXPECT_EQ(shell.windows.at("main").reloaded, 1);
}

std::vector<std::string> ids(const std::vector<shell::MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.kind == shell::MenuEntry::Kind::Separator ? "-"
                  : e.kind == shell::MenuEntry::Kind::Submenu ? "[" + e.text + "]"
                                                              : e.id);
  return out;
}

TEST(Menu, ItemsGoIntoTheFirstSubmenuAndView) {
  using shell::MenuEntry;
  FakeShell shell;
  shell.menu.entries = {
      MenuEntry::submenu("App", {MenuEntry::item("about", "About"), MenuEntry::item("quit", "Quit")}),
      MenuEntry::submenu("View", {MenuEntry::item("full", "Full")})};
  auto menu = build_menu(shell);
  ASSERT_TRUE(menu);
  EXPECT_EQ(ids(menu->entries[0].entries), (std::vector<std::string>{"about", "server-settings", "quit"}));
  EXPECT_EQ(ids(menu->entries[1].entries), (std::vector<std::string>{"reload", "home", "-", "full"}));
  EXPECT_EQ(menu->entries[1].entries[1].accelerator, "CmdOrCtrl+Shift+H");
  EXPECT_EQ(menu->entries[0].entries[1].text, "Server Settings…");
  EXPECT_EQ(menu->entries.size(), 2u);
}

TEST(Menu, WithoutSubmenusItemsAreAppended) {
  using shell::MenuEntry;
  FakeShell shell;
  shell.menu.entries = {MenuEntry::item("about", "About"), MenuEntry::submenu("view", {})};
  auto menu = build_menu(shell);
  ASSERT_TRUE(menu);
  EXPECT_EQ(ids(menu->entries),
            (std::vector<std::string>{"about", "[view]", "server-settings", "reload", "home"}));
}

// ---- start-up and exit ----

TEST(Instance, SecondLockIsRefusedAndTheLockIsNotInherited) {
  char tmpl[] = "/tmp/plinthora-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = std::filesystem::path(tmpl) / "data";
  auto first = lock_instance(dir);
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(::fcntl(*first, F_GETFD) & FD_CLOEXEC, 0);
  auto second = lock_instance(dir);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already running"), std::string::npos);
  ::close(*first);
  auto third = lock_instance(dir);
  EXPECT_TRUE(third);
  if (third) ::close(*third);
  std::filesystem::remove_all(tmpl);
}

// A later start reaches the running instance through the channel beside
// the lock; without a channel, or once it is gone, it is told nothing.
TEST(Instance, ASecondStartAsksTheRunningInstanceToPresentItsWindow) {
  char tmpl[] = "/tmp/plinthora-channel-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  EXPECT_FALSE(ask_running_instance_to_present(dir));

  // A socket file left behind by an instance that ended.
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
  }
  EXPECT_FALSE(ask_running_instance_to_present(dir));

  std::atomic<int> presented{0};
  {
    auto channel = InstanceChannel::open(dir, [&] { ++presented; });
    ASSERT_TRUE(channel) << channel.error();
    // No access for the group or others.
    EXPECT_EQ(std::filesystem::status(dir / "instance.sock").permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    EXPECT_TRUE(ask_running_instance_to_present(dir));
    EXPECT_TRUE(ask_running_instance_to_present(dir));
    EXPECT_EQ(presented, 2);
  }
  EXPECT_FALSE(ask_running_instance_to_present(dir));

  // A data directory too deep for a socket path: no channel, and a second
  // start falls back to saying that one is running.
  const std::filesystem::path deep = dir / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  auto channel = InstanceChannel::open(deep, [] {});
  ASSERT_FALSE(channel);
  EXPECT_NE(channel.error().find("too long"), std::string::npos);
  EXPECT_FALSE(ask_running_instance_to_present(deep));
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace plinthora::app
