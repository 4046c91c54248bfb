// The shell on a real display: windows with real web views, pages from the
// asset table and from a local HTTP server, calling commands and listening
// to events through the page API.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page_server.hpp"
#include "shell/shell.hpp"
#include "support/process.hpp"
#include "support/x_server.hpp"

namespace plinthora::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::PageServer;

// Shared by the test pages: the API, and a promise turned into
// {value} or {error} so a page can report both.
constexpr const char* kPrelude = R"(<!doctype html><meta charset="utf-8"><title>t</title><script>
const api = window.__PLINTHORA__;
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
)";

// Puts the script after kPrelude and closes the script element, so every page has api and settle
// in scope.
std::string page(const std::string& script) { return std::string(kPrelude) + script + "</script>"; }

// Each outcome is stored in out under a fixed name, and the whole object goes out with the report
// command, which the fixture stores before quitting the loop. forbidden, dropped, unknown,
// notObject and throws cover the refusal and failure paths; later and laterRefused are answered
// from another thread. The fetch runs only on app: pages, the local test.
const std::string kCallsPage = page(R"(
(async () => {
  const out = {};
  out.echo = await settle(api.invoke("echo", { text: "a \"quoted\" \\ text" }));
  out.refused = await settle(api.invoke("forbidden", { any: 1 }));
  out.dropped = await settle(api.invoke("dropped"));
  out.unknown = await settle(api.invoke("unknown"));
  out.later = await settle(api.invoke("later"));
  out.laterRefused = await settle(api.invoke("laterRefused"));
  out.notObject = await settle(api.invoke("echo", [1, 2]));
  out.throws = await settle(api.invoke("throws"));
  out.secure = isSecureContext;
  // The API lives in the top frame only.
  const frame = document.createElement("iframe");
  frame.srcdoc = "<p>inside</p>";
  await new Promise((resolve) => { frame.onload = resolve; document.documentElement.appendChild(frame); });
  out.inFrame = typeof frame.contentWindow.__PLINTHORA__;
  if (location.protocol === "app:") out.fetched = await settle(fetch("/data.json").then((r) => r.json()));
  await api.invoke("report", out);
})();
)");

// One permission check as the fixture saw it: the command's name and who asked.
struct Asked {
  std::string command;
  Caller caller;
};

class ShellTest : public ::testing::Test {
 public:
  using Command = std::function<bool(App&, const Call&, Responder&)>;

 protected:
  // Builds the app with a permission hook and a command hook. The permission hook records each
  // check and refuses the names in refused_. The command hook handles report itself and otherwise
  // dispatches to commands_, returning false for names it does not hold.
  void make_app(Assets assets = {}, RgbaImage icon = {}) {
    AppConfig config;
    config.default_icon = std::move(icon);
    config.identifier = "org.example.ShellTest";
    config.product_name = "Shell test";
    config.program_name = "shell-test";
    config.api_global = "__PLINTHORA__";
    config.assets = std::move(assets);
    config.permission = [this](const std::string& command, const Caller& caller) -> Result<void> {
      asked_.push_back({command, caller});
      if (refused_.count(command) != 0) return err("Command " + command + " not allowed by ACL");
      return {};
    };
    // report stores the page's arguments, answers null and quits, so any page that calls it ends
    // the run.
    config.commands = [this](App& app, const Call& call, Responder& responder) {
      if (call.command == "report") {
        report_ = call.args;
        responder.resolve(nullptr);
        app.quit();
        return true;
      }
      const auto it = commands_.find(call.command);
      return it != commands_.end() && it->second(app, call, responder);
    };
    auto made = create_app(std::move(config));
    // An ASSERT in a helper returns only from the helper. The test goes on with app_ empty, and
    // its later steps fail.
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(*made);
  }

  static WindowOptions main_window(Content content) {
    // The title "Shell test" is what the xdotool searches in the menu and icon tests match.
    return WindowOptions{"main", std::move(content), "Shell test", {800, 600}, Size{400, 300}, true};
  }

  // Runs the loop until it ends; a loop still running after the limit is
  // ended and the test fails.
  void run(shell::Setup setup) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // The watchdog waits up to 30 seconds for done. If it is still false, it sets timed_out_ and
    // quits the app from its own thread.
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, 30s, [&] { return done; })) {
        timed_out_ = true;
        app_->quit();
      }
    });
    // run blocks the calling thread until the loop ends. Every RunEvent is recorded for later
    // checks.
    status_ = app_->run(std::move(setup), [this](App&, RunEvent event) { events_.push_back(event); });
    {
      // done is set under the mutex before the notify, so the watchdog cannot miss the wake-up and
      // time out after a finished run.
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(timed_out_) << "the page did not report in time";
  }

  shell::Setup open_main(Content content) {
    // content is captured by value, so the setup can run after the caller's argument is gone. A
    // failure to create the window becomes the setup's error.
    return [content](App& app) -> Result<void> {
      auto w = app.create_window(main_window(content));
      if (!w) return err(w.error());
      return {};
    };
  }

  // Work for another thread, joined before the app goes.
  void later(std::function<void()> work) {
    // The 50 ms delay gives the current handler time to return before the work starts. The threads
    // are joined in TearDown.
    threads_.emplace_back([work = std::move(work)] {
      std::this_thread::sleep_for(50ms);
      work();
    });
  }

  // Commands of the calls page: answered now, later from another thread, or
  // never.
  void add_call_commands() {
    // echo answers with the arguments unchanged.
    commands_["echo"] = [](App&, const Call& call, Responder& r) {
      r.resolve(call.args);
      return true;
    };
    // dropped claims the call but never answers. The page receives kNoAnswer as its error.
    commands_["dropped"] = [](App&, const Call&, Responder&) { return true; };
    // The exception escapes the handler, and the page receives its message as the error.
    commands_["throws"] = [](App&, const Call&, Responder&) -> bool {
      throw std::runtime_error("handler failed");
    };
    commands_["later"] = [this](App&, const Call&, Responder& r) {
      // The responder is moved into shared ownership, so it outlives the handler and the worker
      // thread can answer through it.
      auto shared = std::make_shared<Responder>(std::move(r));
      later([shared] { shared->resolve(json{{"from", "worker"}}); });
      return true;
    };
    commands_["laterRefused"] = [this](App&, const Call&, Responder& r) {
      auto shared = std::make_shared<Responder>(std::move(r));
      later([shared] { shared->reject("no \"meetingId\" given"); });
      return true;
    };
  }

  // Workers are joined before the app is destroyed, because they may still use it.
  void TearDown() override {
    for (auto& t : threads_) t.join();
    app_.reset();
  }

  long asked_count(std::string_view command) const {
    return std::count_if(asked_.begin(), asked_.end(), [&](const Asked& a) { return a.command == command; });
  }

  std::vector<std::string> asked_commands() const {
    std::vector<std::string> out;
    for (const auto& a : asked_) out.push_back(a.command);
    return out;
  }

  // First in, last out: the app needs it to the end. No window manager.
  testing::XServer display_{false};
  std::vector<Asked> asked_;
  // Commands the permission hook refuses. The hook reads this set at each call, and some tests
  // replace it before make_app.
  std::set<std::string> refused_ = {"forbidden"};
  std::map<std::string, Command> commands_;
  json report_;
  std::vector<RunEvent> events_;
  std::vector<std::thread> threads_;
  // Written by the watchdog thread and read only after its join.
  bool timed_out_ = false;
  int status_ = -1;
  std::unique_ptr<App> app_;
};

// The error texts come from different layers: the permission hook, kNoAnswer for an unanswered
// call, the shell's not-found and argument-shape messages, the handler's exception and the
// worker's rejection.
void expect_call_answers(const json& report) {
  EXPECT_EQ(report["echo"], json({{"value", {{"text", "a \"quoted\" \\ text"}}}}));
  EXPECT_EQ(report["refused"], json({{"error", "Command forbidden not allowed by ACL"}}));
  EXPECT_EQ(report["dropped"], json({{"error", std::string(kNoAnswer)}}));
  EXPECT_EQ(report["unknown"], json({{"error", "command unknown not found"}}));
  EXPECT_EQ(report["later"], json({{"value", {{"from", "worker"}}}}));
  EXPECT_EQ(report["laterRefused"], json({{"error", "no \"meetingId\" given"}}));
  EXPECT_EQ(report["notObject"], json({{"error", "invalid arguments for command echo: expected an object"}}));
  EXPECT_EQ(report["throws"], json({{"error", "handler failed"}}));
  EXPECT_EQ(report["secure"], true);
  EXPECT_EQ(report["inFrame"], "undefined");
}

TEST_F(ShellTest, LocalPageCallsAreDecidedAndAnswered) {
  make_app({{"/index.html", {"text/html", kCallsPage}},
            {"/data.json", {"application/json", R"({"served":true})"}}});
  add_call_commands();
  run(open_main(Content::local("/index.html")));
  expect_call_answers(report_);
  EXPECT_EQ(report_["fetched"], json({{"value", {{"served", true}}}}));
  // Each invoke is checked once, in call order, including the refused ones and the final report.
  // The listing has no entry for the fetch of /data.json.
  EXPECT_EQ(asked_commands(), (std::vector<std::string>{"echo", "forbidden", "dropped", "unknown", "later",
                                                        "laterRefused", "echo", "throws", "report"}));
  for (const auto& a : asked_) {
    EXPECT_EQ(a.caller.window, "main");
    EXPECT_EQ(a.caller.webview, "main");
    // Every caller of an asset page must count as local.
    EXPECT_TRUE(a.caller.local()) << *a.caller.origin;
  }
}

TEST_F(ShellTest, RemotePageCallsCarryItsOrigin) {
  PageServer server({{"/app/page", kCallsPage}});
  make_app();
  add_call_commands();
  // The origin is scheme, host and port only; the path and the ?x=1 query are not part of it.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  run(open_main(Content::url(origin + "/app/page?x=1")));
  expect_call_answers(report_);
  ASSERT_FALSE(asked_.empty());
  for (const auto& a : asked_) {
    EXPECT_EQ(a.caller.window, "main");
    EXPECT_EQ(a.caller.origin, std::optional<std::string>(origin));
  }
}

// Texts that break a payload pasted into script text, and values of every
// JSON kind.
const json kPayloads = json::array({
    "plain",
    "quote \" backslash \\ apostrophe ' end",
    "</script><script>window.evil = 1</script>",
    "line\u2028separator\u2029paragraph",
    "new\nline\ttab\r",
    "'); window.evil = 1; ('",
    "\u00e9\u00fc \u65e5\u672c",
    json{{"nested", json::array({1, 2.5, -3})}, {"none", nullptr}, {"flag", true}},
    json::array(),
    42,
    nullptr,
});

// The gone listener is removed before anything is emitted, so gone must stay 0. evil would be set
// only if a payload ran as script.
const std::string kEventsPage = page(R"(
(async () => {
  const got = [];
  let gone = 0;
  const stop = await api.listen("test://gone", () => gone++);
  await stop();
  await api.listen("test://ping", (e) => got.push(e.payload));
  await api.listen("test://end", () => api.invoke("report", { got, gone, evil: window.evil ?? null }));
  await api.invoke("ready");
})();
)");

TEST_F(ShellTest, EventsReachListenersWithExactPayloads) {
  make_app({{"/index.html", {"text/html", kEventsPage}}});
  commands_["ready"] = [this](App& app, const Call&, Responder& r) {
    // From another thread, as the engine and the names thread send them.
    later([&app] {
      app.emit("test://gone", "unlistened");
      for (const json& payload : kPayloads) app.emit("test://ping", payload);
      app.emit("test://end", nullptr);
    });
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::local("/index.html")));
  EXPECT_EQ(report_["got"], kPayloads);
  EXPECT_EQ(report_["gone"], 0);
  EXPECT_EQ(report_["evil"], nullptr);
  // Three listens (gone, ping, end) and one unlisten each pass through the permission hook.
  EXPECT_EQ(asked_count(kListenCommand), 3);
  EXPECT_EQ(asked_count(kUnlistenCommand), 1);
}

TEST_F(ShellTest, EventsReachTheListeningPagesOfEveryWindow) {
  const std::string listening = page(R"(
(async () => {
  await api.listen("test://ping", (e) => api.invoke("heard", e.payload));
  await api.invoke("ready");
})();
)");
  PageServer server({{"/app", listening}});
  make_app({{"/index.html", {"text/html", listening}}});
  int ready = 0;
  std::set<std::pair<std::string, json>> heard;
  commands_["ready"] = [&](App& app, const Call&, Responder& r) {
    // The ping is emitted only after both pages have registered their listener and called ready.
    if (++ready == 2) app.emit("test://ping", json{{"n", 1}});
    r.resolve(nullptr);
    return true;
  };
  commands_["heard"] = [&](App& app, const Call& call, Responder& r) {
    heard.insert({call.caller.window, call.args});
    // The loop ends once both windows have answered, each keyed by the caller's window label.
    if (heard.size() == 2) app.quit();
    r.resolve(nullptr);
    return true;
  };
  run([&](App& app) -> Result<void> {
    auto main = app.create_window(
        main_window(Content::url("http://127.0.0.1:" + std::to_string(server.port()) + "/app")));
    if (!main) return err(main.error());
    // The settings window loads the asset copy of the page while main loads the same page over
    // HTTP, so one emit must reach a local page and a remote one.
    auto settings =
        app.create_window({"settings", Content::local("/index.html"), "Second", {500, 300}, {}, false});
    if (!settings) return err(settings.error());
    return {};
  });
  EXPECT_EQ(heard,
            (std::set<std::pair<std::string, json>>{{"main", json{{"n", 1}}}, {"settings", json{{"n", 1}}}}));
}

// The page counts every event that reaches its document, also those meant
// for a listener id it forged.
constexpr const char* kCountEvents = R"(
let heard = 0;
document.addEventListener("plinthora:event", (e) => { if (JSON.parse(e.detail).event === "test://ping") heard++; });
)";

TEST_F(ShellTest, RefusedListenRegistersNothing) {
  // With listen refused, the page API's listen fails. The forged request sent straight to the
  // shell, with handler 7, must be refused too, so no ping reaches the document.
  refused_ = {std::string(kListenCommand)};
  make_app({{"/index.html", {"text/html", page(std::string(kCountEvents) + R"(
(async () => {
  const listen = await settle(api.listen("test://ping", () => {}));
  // Straight to the shell's world, past the page API.
  document.dispatchEvent(new CustomEvent("plinthora:call", { detail: JSON.stringify(
      { id: 1000000, command: "plugin:event|listen", args: { event: "test://ping", handler: 7 } }) }));
  await api.invoke("ready");
  await api.invoke("ready");
  await new Promise((resolve) => setTimeout(resolve, 300));
  await api.invoke("report", { listen, heard });
})();
)")}}});
  // Each ready emits one ping. Two rounds and a 300 ms wait give a wrongly registered listener the
  // chance to be counted.
  commands_["ready"] = [](App& app, const Call&, Responder& r) {
    app.emit("test://ping", "not for you");
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::local("/index.html")));
  EXPECT_EQ(report_["listen"], json({{"error", "Command plugin:event|listen not allowed by ACL"}}));
  EXPECT_EQ(report_["heard"], 0);
  // Two checks, the API's listen and the forged one, were both refused.
  EXPECT_EQ(asked_count(kListenCommand), 2);
}

TEST_F(ShellTest, ListenersVanishWhenThePageNavigatesToAnotherOrigin) {
  PageServer server({{"/first", page(R"(
(async () => {
  await api.listen("test://ping", () => api.invoke("report", { heardOnFirst: true }));
  await api.invoke("go");
})();
)")},
                     {"/second", page(std::string(kCountEvents) + R"(
(async () => {
  await api.listen("test://end", () => api.invoke("report", { heard }));
  await api.invoke("ready");
})();
)")}});
  const std::string first = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string second = "http://localhost:" + std::to_string(server.port());
  make_app();
  commands_["go"] = [&](App& app, const Call&, Responder& r) {
    // A failed navigation goes back to the page as the rejection text.
    auto navigated = app.window("main")->navigate(Content::url(second + "/second"));
    if (navigated)
      r.resolve(nullptr);
    else
      r.reject(navigated.error());
    return true;
  };
  commands_["ready"] = [](App& app, const Call&, Responder& r) {
    app.emit("test://ping", "for the first page only");
    app.emit("test://end", nullptr);
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::url(first + "/first")));
  // The first page never reports, and the second heard no ping: the first page's listener was not
  // carried over.
  EXPECT_EQ(report_, json({{"heard", 0}}));
  std::set<std::optional<std::string>> origins;
  for (const auto& a : asked_) origins.insert(a.caller.origin);
  // Callers carry the origin of the page that made each call, so both origins appear.
  EXPECT_EQ(origins, (std::set<std::optional<std::string>>{first, second}));
}

const std::string kReadyPage = page("api.invoke('ready');");

// Puts the application's items into the default menu the way the
// application does: one after the first entry of the first submenu, two at
// the top of "View".
Menu menu_with_items(Menu menu) {
  // at(0) throws if the default menu has no entries. The item goes in after the first entry of
  // that submenu.
  auto& first = menu.entries.at(0).entries;
  first.insert(first.begin() + 1, MenuEntry::item("server-settings", "Server Settings\u2026", "CmdOrCtrl+,"));
  for (auto& entry : menu.entries) {
    if (entry.kind == MenuEntry::Kind::Submenu && entry.text == "View") {
      entry.entries.insert(
          entry.entries.begin(),
          {MenuEntry::item("reload", "Reload", "CmdOrCtrl+R"),
           MenuEntry::item("home", "Back to Start", "CmdOrCtrl+Shift+H"), MenuEntry::separator()});
    }
  }
  // A disabled item with its own accelerator, added at the top level.
  menu.entries.push_back(MenuEntry::item("off", "Disabled", "CmdOrCtrl+D", false));
  return menu;
}

TEST_F(ShellTest, MenuAcceleratorsReachTheCallbackAndQuitEndsTheLoop) {
  make_app({{"/index.html", {"text/html", kReadyPage}}});
  std::vector<std::string> chosen;
  commands_["ready"] = [this](App&, const Call&, Responder& r) {
    later([] {
      // xdotool waits for the window titled "Shell test", focuses it and sends the keys 50 ms
      // apart. ctrl+d targets the disabled item and ctrl+q the default menu's Quit.
      testing::run_program({"xdotool", "search", "--sync", "--name", "^Shell test$", "windowfocus", "--sync",
                            "key", "--delay", "50", "ctrl+shift+h", "ctrl+d", "ctrl+comma", "ctrl+r",
                            "ctrl+q"});
    });
    r.resolve(nullptr);
    return true;
  };
  run([&](App& app) -> Result<void> {
    Menu bad = app.default_menu();
    bad.entries.push_back(MenuEntry::item("bad", "Bad", "CmdOrCtrl+Nokey"));
    // set_menu refuses a menu containing an accelerator it cannot translate.
    EXPECT_FALSE(app.set_menu(bad));
    if (auto set = app.set_menu(menu_with_items(app.default_menu())); !set) return set;
    app.on_menu_event([&](App&, const std::string& id) { chosen.push_back(id); });
    return open_main(Content::local("/index.html"))(app);
  });
  // The disabled item stays silent; the default menu's Quit ends the loop.
  EXPECT_EQ(chosen, (std::vector<std::string>{"home", "server-settings", "reload"}));
  // Quit ends the loop with a single Exit event.
  EXPECT_EQ(events_, std::vector<RunEvent>{RunEvent::Exit});
}

TEST_F(ShellTest, WindowsAreFoundByLabelAndClosingTheLastEndsTheLoop) {
  make_app({{"/index.html", {"text/html", kReadyPage}}, {"/second.html", {"text/html", page(R"(
api.invoke("second");
)")}}});
  std::vector<std::string> seen;
  commands_["ready"] = [&](App& app, const Call&, Responder& r) {
    std::optional<Window> main = app.window("main");
    EXPECT_TRUE(main.has_value());
    EXPECT_FALSE(app.window("settings").has_value());
    // Labels are unique; a second "main" is refused with the text checked below.
    auto twice = app.create_window(main_window(Content::local("/index.html")));
    EXPECT_FALSE(twice);
    if (!twice) seen.push_back(twice.error());
    if (auto url = main->url()) seen.push_back(*url);
    EXPECT_TRUE(main->focus());
    EXPECT_TRUE(main->navigate(Content::local("/second.html")));
    r.resolve(nullptr);
    return true;
  };
  commands_["second"] = [&](App& app, const Call&, Responder& r) {
    if (auto url = app.window("main")->url()) seen.push_back(*url);
    // Closing the last window ends the loop with status 0.
    EXPECT_TRUE(app.window("main")->close());
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::local("/index.html")));
  EXPECT_EQ(seen, (std::vector<std::string>{"a window labelled \"main\" already exists",
                                            "app://localhost/index.html", "app://localhost/second.html"}));
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(events_, std::vector<RunEvent>{RunEvent::Exit});
  EXPECT_FALSE(app_->window("main").has_value());
  // A Window made from a label after its window is gone reports that no such window exists.
  EXPECT_EQ(Window(*app_, "main").reload().error(), "no window labelled \"main\"");
}

TEST_F(ShellTest, WindowsShowTheDefaultIcon) {
  // Every pixel differs, so that rows, columns and channels cannot be
  // mixed up unseen; alpha is kept as it is.
  make_app({{"/index.html", {"text/html", kReadyPage}}},
           RgbaImage{3, 2, {255, 0,  0,  255, 0,  255, 0,  255, 0,   0,   255, 255,  //
                            10,  20, 30, 255, 40, 50,  60, 128, 255, 255, 255, 0}});
  std::vector<unsigned long> icon;
  commands_["ready"] = [&](App& app, const Call&, Responder& r) {
    later([&] {
      std::string id;
      testing::run_program({"xdotool", "search", "--name", "^Shell test$"}, &id);
      icon = testing::window_icon(std::strtoul(id.c_str(), nullptr, 10));
      // The quit is posted to the main thread through run_on_main.
      app.run_on_main([&] { app.quit(); });
    });
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::local("/index.html")));
  // The expected list starts with the icon's width and height, 3 and 2, followed by one entry for
  // each of its six pixels.
  EXPECT_EQ(icon, (std::vector<unsigned long>{3, 2, 0xffff0000, 0xff00ff00, 0xff0000ff, 0xff0a141e,
                                              0x8028323c, 0x00ffffff}));
}

TEST_F(ShellTest, TerminationSignalEndsTheLoopWithTheExitEvent) {
  make_app({{"/index.html", {"text/html", kReadyPage}}});
  // The handler sends SIGTERM to its own process. The loop must still end normally, with status 0
  // and the Exit event.
  commands_["ready"] = [](App&, const Call&, Responder& r) {
    ::kill(::getpid(), SIGTERM);
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::local("/index.html")));
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(events_, std::vector<RunEvent>{RunEvent::Exit});
}

TEST_F(ShellTest, WorkFromOtherThreadsRunsOnTheMainThread) {
  make_app({{"/index.html", {"text/html", kReadyPage}}});
  const auto main_thread = std::this_thread::get_id();
  std::vector<bool> on_main;
  commands_["ready"] = [&](App& app, const Call&, Responder& r) {
    later([&] {
      // Both closures are posted from the worker and must run on the thread that called run. The
      // second also checks the window still exists, then ends the loop.
      app.run_on_main([&] { on_main.push_back(std::this_thread::get_id() == main_thread); });
      app.run_on_main([&] {
        on_main.push_back(std::this_thread::get_id() == main_thread && app.window("main").has_value());
        app.quit();
      });
    });
    r.resolve(nullptr);
    return true;
  };
  run(open_main(Content::local("/index.html")));
  EXPECT_EQ(on_main, (std::vector<bool>{true, true}));
}

TEST_F(ShellTest, FailedSetupEndsWithItsTextAndStatusOne) {
  // One setup returns an error and the other throws. Each must end the same way: its text on
  // stderr after the program name, status 1 and a single Exit event.
  const std::function<Result<void>()> failures[] = {
      [] { return err("no data directory"); },
      []() -> Result<void> { throw std::runtime_error("no data directory"); },
  };
  for (const auto& fail : failures) {
    // make_app replaces app_ on each round, so the second round runs on a fresh app.
    make_app();
    ::testing::internal::CaptureStderr();
    run([&](App&) { return fail(); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[shell-test] no data directory\n");
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(events_, std::vector<RunEvent>{RunEvent::Exit});
    // events_ accumulates across runs, so it is cleared between rounds.
    events_.clear();
  }
}

// Without a display the application cannot start; it must say so, not crash.
// Each try runs in a child so that no display is ever opened in this process.
TEST(ShellWithoutDisplay, CreatingTheAppFailsWithAClearText) {
  // nullptr stands for an unset DISPLAY; ":65000" names a display that this test never starts.
  for (const char* display : {static_cast<const char*>(nullptr), ":65000"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (display == nullptr)
        ::unsetenv("DISPLAY");
      else
        ::setenv("DISPLAY", display, 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("GDK_BACKEND", "x11", 1);
      auto made = create_app(AppConfig{});
      // The error must begin with "cannot open the display"; the child's exit status carries the
      // verdict back.
      const bool clear = !made && made.error().find("cannot open the display") == 0;
      ::_exit(clear ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (display ? display : "no DISPLAY");
  }
}

struct SizeCase {
  const char* name;
  WindowOptions options;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class WindowSizeTest : public ShellTest, public ::testing::WithParamInterface<SizeCase> {};

// The page gets the inner size asked for, below the menu bar.
TEST_P(WindowSizeTest, PageGetsTheInnerSize) {
  make_app({{"/index.html", {"text/html", page(R"(
// The window may still be fitting itself: wait for the size asked for in
// the query, then report what there is.
const want = new URLSearchParams(location.search);
const deadline = Date.now() + 5000;
(function check() {
  const fits = innerWidth === Number(want.get("w")) && innerHeight === Number(want.get("h"));
  if (fits || Date.now() > deadline) api.invoke("report", { width: innerWidth, height: innerHeight });
  else setTimeout(check, 50);
})();
)")}}});
  // The wanted size travels in the query so the page knows what to wait for; the Fixed case loads
  // /index.html?w=560&h=340.
  WindowOptions options = GetParam().options;
  options.content = Content::local("/index.html?w=" + std::to_string(options.size.width) +
                                   "&h=" + std::to_string(options.size.height));
  run([&](App& app) -> Result<void> {
    // The default menu is set first, so the size is checked with a menu bar above the page.
    if (auto set = app.set_menu(app.default_menu()); !set) return set;
    auto w = app.create_window(options);
    if (!w) return err(w.error());
    return {};
  });
  // Both the resizable and the fixed window must give the page exactly the size asked for.
  EXPECT_EQ(report_, json({{"width", options.size.width}, {"height", options.size.height}}));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowSizeTest,
    ::testing::Values(
        SizeCase{"Resizable", {"main", Content::local("/index.html"), "Main", {800, 600}, Size{400, 300}}},
        SizeCase{"Fixed", {"settings", Content::local("/index.html"), "Fixed", {560, 340}, {}, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plinthora::shell

// Under LeakSanitizer: the system libraries keep caches for the life of the
// process (fonts, the script engine's structures, GLib's type data) and
// never free them. Only allocations made inside those libraries are
// excused; the shell's own are still checked.
extern "C" const char* __lsan_default_suppressions() {
  // One suppression per line, in the leak:pattern form, matched against the library a leaked
  // allocation came from.
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\n";
}
