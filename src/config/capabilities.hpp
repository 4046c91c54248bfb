#pragma once
// The permission tables compiled into the application: the web app on the
// local development server may record, read names and listen to events in
// the window "main"; the server-address page in "settings" may read and set
// the address. Everything else is refused until the shell adds the web app's
// own origin at run time (acl::remote_web_capability).

#include <string_view>
#include <vector>

#include "acl/acl.hpp"
#include "settings/settings.hpp"
#include "util/result.hpp"

namespace plinthora::config {

// The development server's origin, without a path. The shell compares an
// address's origin with this text to skip the run-time grant for it.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:5173";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = settings::kSettingsWindow;

// "main-dev-server" and "settings-local".
std::vector<acl::Capability> compiled_capabilities();

// Both manifests with the compiled capabilities resolved. Fails only if a
// constant above were wrong.
Result<acl::Acl> build_acl();

}  // namespace plinthora::config
