#pragma once
// The application: start-up, the state every page command reaches, the nine
// page commands, the events sent to the pages, the two windows and the menu.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "acl/acl.hpp"
#include "engine/engine.hpp"
#include "names/watcher.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "url/url.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace plinthora::app {

inline constexpr std::string_view kProgram = "plinthora-desktop";
inline constexpr std::string_view kStatusEvent = "capture://status";
inline constexpr std::string_view kErrorEvent = "capture://error";
inline constexpr std::string_view kNamesEvent = "names://update";

// One line on standard error: "[plinthora-desktop] <text>".
void diagnostic(std::string_view text);

// The address as it may be logged: without user name and password.
std::string loggable(const url::Url& address);

// The names slot. `stops` counts the names_stop calls, so that a start that
// finishes after a stop it did not see releases its watcher instead of
// storing it.
struct NamesSlot {
  std::optional<capture::NameWatcher> watcher;
  std::uint64_t stops = 0;
};

// The services the commands and windows use besides the shell. Tests give
// fakes for the platform parts.
struct Services {
  std::function<nlohmann::ordered_json(bool request)> capabilities;
  std::function<Result<capture::NameWatcher>(capture::NamesCallback)> watch_names;
};
Services system_services();

struct AppState {
  std::shared_ptr<engine::Engine> engine;
  Guarded<NamesSlot> names;
  runtime::Handle runtime;
  // The permission model; used on the main thread only.
  std::shared_ptr<acl::Acl> acl;
  Services services;
};

// ---- events ----

// The engine's event sink: every status and error goes to the pages.
class WebviewEvents : public engine::EventSink {
 public:
  explicit WebviewEvents(shell::App& app) : app_(&app) {}
  void status(const engine::Status& status) override;
  void error(const std::string& message) override;

 private:
  shell::App* app_;
};

nlohmann::ordered_json status_payload(const engine::Status& status);
nlohmann::ordered_json error_payload(const std::string& message);
nlohmann::ordered_json names_payload(const std::string& meeting_id, std::optional<std::string_view> app,
                                     const std::vector<std::string>& names);
// The callback names_start gives the watcher for one meeting.
capture::NamesCallback names_callback(shell::App& app, std::string meeting_id);

// ---- command arguments ----

// Reads one argument; absent and null count as not given. A value of the
// wrong type is the argument error, naming the command and the key.
Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view command,
                                                   const char* key);
Result<std::string> required_string(const nlohmann::json& args, std::string_view command, const char* key);
Result<std::optional<std::uint64_t>> optional_u64(const nlohmann::json& args, std::string_view command,
                                                  const char* key);
Result<std::optional<bool>> optional_bool(const nlohmann::json& args, std::string_view command,
                                          const char* key);
// "meetingId", "startOffsetMs", "token", "apiUrl", in this order.
Result<engine::StartParams> start_params(const nlohmann::json& args);

// The command handler installed on the shell. `state` is empty until the
// setup step stores it.
bool handle_command(shell::App& app, const std::shared_ptr<AppState>& state, const shell::Call& call,
                    shell::Responder& responder);

// ---- windows and menu ----

// The origin text of the address ("http://localhost:5173").
std::string origin_text(const url::Url& address);
Result<void> open_main(shell::App& app, acl::Acl& acl, const url::Url& address);
Result<void> open_settings(shell::App& app);
void on_main_window(shell::App& app, acl::Acl& acl, const std::string& id);
void on_menu_event(shell::App& app, acl::Acl& acl, const std::string& id);
Result<shell::Menu> build_menu(shell::App& app);

// The settings operations' view of the shell.
class SettingsHost : public settings::App {
 public:
  SettingsHost(shell::App& app, acl::Acl& acl) : app_(app), acl_(acl) {}
  std::optional<std::filesystem::path> config_dir() const override;
  Result<void> open_main(const url::Url& address) override;
  void close_window(std::string_view label) override;

 private:
  shell::App& app_;
  acl::Acl& acl_;
};

// ---- start-up and exit ----

// An exclusive lock on "instance.lock" in the data directory, held until
// the process ends. Fails when another process holds it.
Result<int> lock_instance(const std::filesystem::path& data_dir);

// Held by the instance that has the lock: a later start of the same user
// connects to "instance.sock" beside the lock and asks for `present`, which
// runs on the channel's own thread.
class InstanceChannel {
 public:
  static Result<std::unique_ptr<InstanceChannel>> open(const std::filesystem::path& data_dir,
                                                       std::function<void()> present);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
  InstanceChannel(int fd, std::function<void()> present);
  void serve();

  int fd_;
  std::function<void()> present_;
  std::thread thread_;
};

// True when the running instance answered that it has brought its window
// forward.
bool ask_running_instance_to_present(const std::filesystem::path& data_dir);
// The main window, else the settings window, to the front.
void present_windows(shell::App& app);

// The setup step; fills `state`.
Result<void> setup(shell::App& app, std::shared_ptr<acl::Acl> acl, std::shared_ptr<AppState>& state,
                   std::unique_ptr<runtime::Runtime>& runtime);
// The exit event: stops a running recording and waits, at most `limit` in
// all, until every capture thread has saved its tail and the stop's upload
// pass is over.
void on_exit(const std::shared_ptr<AppState>& state,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The entry point's whole work; never returns.
[[noreturn]] void run();

}  // namespace plinthora::app
