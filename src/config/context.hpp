#pragma once
// The application context: the constant description of the application
// that start-up builds once and hands to the desktop shell. Everything in it
// is compiled in; nothing is read from disk at run time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/acl.hpp"
#include "config/icon.hpp"
#include "settings/app_dirs.hpp"
#include "util/result.hpp"

namespace plinthora::config {

inline constexpr std::string_view kProductName = "Plinthora";
inline constexpr std::string_view kVersion = "0.1.0";
// Names the per-application directories.
inline constexpr std::string_view kIdentifier = "app.plinthora.desktop";
inline constexpr std::string_view kDescription =
    "Plinthora desktop: native shell around the web app, with system audio + microphone capture";
inline constexpr std::string_view kPackageName = "plinthora-desktop";

// The global object through which every page reaches the shell:
// window.__PLINTHORA__.invoke(command, args) gives a promise of the answer,
// window.__PLINTHORA__.listen(event, handler) subscribes to an event. The
// server-address page (ui/index.html) uses this name.
inline constexpr std::string_view kPageApiGlobal = "__PLINTHORA__";

// The only local content: the application page "index.html".
inline constexpr std::string_view kIndexPath = "/index.html";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after '-', empty when none
  std::string build;  // after '+', empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// MAJOR.MINOR.PATCH[-pre][+build], numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // No content-security policy: the page's inline script and styles must run.
  std::optional<std::string> content_security_policy;
  // The shell injects its page API into every page as kPageApiGlobal.
  bool global_page_api = true;
  // The shell opens no window by itself; both are created in code.
  std::vector<std::string> windows;
  // Packaged icons, relative to the directory "config".
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  // Path of local content -> its bytes.
  std::map<std::string, std::string_view, std::less<>> assets;
  acl::Acl permissions;
};

// Fails only if one of the constants above did not parse.
Result<Context> build_context();

// The bytes of the application's local content at `path` ("/index.html");
// none for every other path.
std::optional<std::string_view> asset(std::string_view path);

// This application's directories: "settings.json" lives in the first, the
// upload queue "pending" in the second. None when the environment gives no
// usable home.
std::optional<std::filesystem::path> config_dir(const settings::Getenv& getenv = settings::process_getenv);
std::optional<std::filesystem::path> data_dir(const settings::Getenv& getenv = settings::process_getenv);

}  // namespace plinthora::config
