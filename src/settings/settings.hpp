#pragma once
// The web-app address: where it comes from (settings file, environment,
// compiled-in default), how an address is checked and normalised, how it is
// stored, and the two commands of the server-address page.
//
// Everything here runs on the shell's main thread, one call at a time, and
// keeps no state: every call reads the file and the environment again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "queue/atomic_file.hpp"
#include "settings/app_dirs.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace plinthora::settings {

inline constexpr const char* kFileName = "settings.json";
inline constexpr const char* kEnvVariable = "PLINTHORA_WEB_URL";
inline constexpr std::string_view kSettingsWindow = "settings";

// The address compiled into this build; empty when it carries none.
extern const std::string_view kBuildWebUrl;

// What this module needs of the desktop shell. The shell implements it over
// its application handle; tests use a fake.
class App {
 public:
  virtual ~App() = default;
  // The per-application configuration directory; none when the shell
  // cannot resolve it.
  virtual std::optional<std::filesystem::path> config_dir() const = 0;
  // Creates the main window on `address`, or re-targets and focuses the
  // existing one. The error is the shell's text.
  virtual Result<void> open_main(const url::Url& address) = 0;
  // Asks the window with this label to close when it exists; a failure to
  // close is not reported.
  virtual void close_window(std::string_view label) = 0;
  // One environment variable of the process; none when it is not set.
  virtual std::optional<std::string> getenv(const char* name) const { return process_getenv(name); }
};

// The record of the settings file.
struct Settings {
  std::optional<std::string> web_url;
};

// Lenient reader: an object whose "webUrl" is a string or null (other keys
// ignored), or an array of at most one string or null. Anything else, and a
// "webUrl" given twice, is an error.
Result<Settings> read_settings(std::string_view text);

// The file's written form: three lines, no line end after the last.
std::string written_form(const Settings& settings);

// Trims Unicode white space, parses, and accepts http and https URLs with a
// host. Errors: "not a URL: <parser's text>" or
// "use an http:// or https:// address".
Result<url::Url> parse_web_url(std::string_view text);

// The settings file: config_dir()/settings.json.
std::optional<std::filesystem::path> path(const App& app);

// The raw candidates in the order they are tried; absent ones are empty.
struct Candidates {
  std::optional<std::string> settings;     // "settings"
  std::optional<std::string> env;          // "env"
  std::optional<std::string> build;        // "build"
  std::optional<std::string> dev_default;  // "dev-default"
};

struct Resolved {
  std::optional<url::Url> address;
  std::string_view source;  // "settings", "env", "build", "dev-default" or "none"
};

// Reads the settings file and the environment; the compiled-in default is
// present only when this build carries one. Never fails: anything unreadable
// is absent.
Candidates gather(const App& app);
// The first candidate that is neither absent, blank nor invalid.
Resolved pick(const Candidates& candidates);
// pick(gather(app)).
Resolved resolve(const App& app);

struct SettingsView {
  std::optional<std::string> web_url;  // normalised; null when none
  std::string source;
  std::string settings_file;  // empty when there is no configuration directory
};
// Keys in this order: "webUrl", "source", "settingsFile".
nlohmann::ordered_json to_json(const SettingsView& view);

// The command `settings_get`; never fails.
SettingsView settings_get(const App& app);

// The command `settings_set`: validate, store, open the main window on the
// address and close the settings window. The file is replaced atomically
// (temporary sibling, flush, rename), so a crash or a full disk leaves the
// previous address rather than an empty file. Once the new file is in
// place the address counts as saved, even when flushing its directory
// fails afterwards (written to standard error). `sys` is for tests.
Result<void> settings_set(App& app, std::string_view web_url, const queue::Syscalls& sys = queue::Syscalls{});

}  // namespace plinthora::settings
