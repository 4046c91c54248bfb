#pragma once
// The desktop-shell binding: an application with web-view windows found by
// label, the page API that lets a page call named commands and listen to
// events, the application menu and the run events.
//
// Every window, menu and web-view operation runs on the main thread (the one
// that called App::run). run_on_main, emit, quit and answering a call are the
// operations that may be used from any thread.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/rgba_image.hpp"

namespace plinthora::shell {

// One file of the application's own content, served under "app://localhost".
struct Asset {
  std::string mime;
  std::string bytes;
};
// Keyed by absolute path, e.g. "/index.html".
using Assets = std::map<std::string, Asset, std::less<>>;

// The origin of the application's own content as pages see it.
inline constexpr std::string_view kLocalOrigin = "app://localhost";

// Who made a call: the window and web view it came from and the origin of the
// page, read inside the shell's own script world so the page cannot forge it.
struct Caller {
  std::string window;
  std::string webview;
  // The page's origin ("https://example.com:8443"); none for the
  // application's own content.
  std::optional<std::string> origin;

  bool local() const { return !origin.has_value(); }
};

struct Call {
  std::string command;
  nlohmann::json args;  // always an object
  Caller caller;
};

// The one answer a call gets. Usable from any thread; the answer travels to
// the page through the main thread. A responder destroyed without answering
// rejects the call, so a page never waits for ever and never mistakes a lost
// call for success.
class Responder {
 public:
  // Receives true and the value's JSON text, or false and the error text.
  using Deliver = std::function<void(bool ok, std::string text)>;

  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Ordered, so an answer keeps its keys in the order they were written.
  void resolve(const nlohmann::ordered_json& value);
  void reject(std::string text);
  bool pending() const { return static_cast<bool>(deliver_); }

 private:
  void finish(bool ok, std::string text);
  Deliver deliver_;
};

// The text a call is rejected with when its responder was dropped.
inline constexpr std::string_view kNoAnswer = "the command ended without an answer";

// The shell's own commands a page needs for listening; they are subject to
// the permission decision like any other command.
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";

class App;

// Decides whether a call may reach the command handler; the error is the
// refusal text the page's call is rejected with.
using PermissionDecision = std::function<Result<void>(const std::string& command, const Caller& caller)>;
// Handles a call on the main thread, answering through the responder now or
// later (it may move the responder away). Returns false for a command it
// does not know; the shell then rejects the call as not found.
using CommandHandler = std::function<bool(App& app, const Call& call, Responder& responder)>;

// What a window shows: an address, or a path of the application's assets.
struct Content {
  enum class Kind { Url, Local };
  Kind kind = Kind::Url;
  std::string where;

  static Content url(std::string address) { return Content{Kind::Url, std::move(address)}; }
  static Content local(std::string path) { return Content{Kind::Local, std::move(path)}; }
  // The address the web view loads.
  std::string address() const;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowOptions {
  std::string label;
  Content content;
  std::string title;
  Size size;                     // inner size in logical pixels
  std::optional<Size> min_size;  // inner size
  bool resizable = true;
};

// A menu entry: a clickable item, a separator or a submenu. Items with a
// role are the shell's own (quit, copy, ...) and act without the menu-event
// callback; the others report their id to it.
struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };
  enum class Role { None, Quit, CloseWindow, Minimize, Fullscreen, Undo, Redo, Cut, Copy, Paste, SelectAll };

  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  // "CmdOrCtrl+Shift+H" notation: modifiers CmdOrCtrl, Ctrl, Shift, Alt,
  // Super joined by '+', then one key.
  std::string accelerator;
  bool enabled = true;
  Role role = Role::None;
  std::vector<MenuEntry> entries;  // of a submenu

  static MenuEntry item(std::string id, std::string text, std::string accelerator = {}, bool enabled = true);
  static MenuEntry separator();
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> entries);
};

struct Menu {
  std::vector<MenuEntry> entries;  // the top level
};

enum class RunEvent {
  Exit,  // sent once, when the event loop has ended
};

struct AppConfig {
  std::string identifier;    // reverse-domain; names the per-application directories
  std::string product_name;  // shown as the first menu's title
  std::string program_name;  // prefixes the shell's diagnostic lines
  std::string api_global;    // the page API's global name, e.g. "__PLINTHORA__"
  Assets assets;
  // Shown by every window; none when empty.
  RgbaImage default_icon;
  PermissionDecision permission;
  CommandHandler commands;
};

using Setup = std::function<Result<void>(App& app)>;
using RunEventHandler = std::function<void(App& app, RunEvent event)>;
using MenuEventHandler = std::function<void(App& app, const std::string& id)>;

// A window found by its label. The handle stays cheap and safe to keep: each
// operation looks the window up again and fails once it is gone.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Result<void> navigate(const Content& content);
  Result<void> reload();
  // Shows the window and brings it to the front.
  Result<void> focus();
  // Asks the window to close, as its close button does.
  Result<void> close();
  // The address the web view shows now.
  Result<std::string> url() const;

 private:
  App* app_;
  std::string label_;
};

class App {
 public:
  virtual ~App() = default;

  // Runs the event loop on the calling thread, which becomes the main thread.
  // `setup` runs once inside the loop before any window exists; when it
  // fails the shell writes its text and ends with status 1. The loop ends
  // when the last window has closed or quit() is called; `on_event` then
  // gets RunEvent::Exit, also after a failed setup. Returns the process's
  // exit status.
  virtual int run(Setup setup, RunEventHandler on_event) = 0;

  // Any thread.
  virtual void quit() = 0;
  virtual void run_on_main(std::function<void()> work) = 0;
  // Sends an event to every page that listens for `event`, in every window.
  // The payload reaches the page as that JSON value, keys in their order.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // Main thread.
  virtual Result<Window> create_window(const WindowOptions& options) = 0;
  virtual std::optional<Window> window(const std::string& label) = 0;
  // The shell's default application menu, to be completed by the caller.
  virtual Menu default_menu() const = 0;
  virtual Result<void> set_menu(const Menu& menu) = 0;
  virtual void on_menu_event(MenuEventHandler handler) = 0;

  // Per-application directories (not created here).
  virtual Result<std::filesystem::path> data_dir() const = 0;
  virtual Result<std::filesystem::path> config_dir() const = 0;

 protected:
  friend class Window;
  virtual Result<void> navigate(const std::string& label, const Content& content) = 0;
  virtual Result<void> reload(const std::string& label) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> close(const std::string& label) = 0;
  virtual Result<std::string> url(const std::string& label) const = 0;
};

// The GTK and WebKitGTK application. Fails when no display can be opened.
Result<std::unique_ptr<App>> create_app(AppConfig config);

}  // namespace plinthora::shell
