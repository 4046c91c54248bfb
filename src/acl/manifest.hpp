#pragma once
// Permission manifests: which commands each named permission allows or
// denies. The program has its own manifest for its nine page commands; the
// shell's event group is the only manifest of the shell that any capability
// of this program names.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plinthora::acl {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct Manifest {
  // Ascending byte order of identifiers.
  std::vector<Permission> permissions;

  const Permission* find(std::string_view identifier) const;
};

// Keyed by namespace: "__app-acl__" for the program, "core:event" for the
// shell's event group.
using Manifests = std::map<std::string, Manifest, std::less<>>;

inline constexpr std::string_view kAppManifest = "__app-acl__";
inline constexpr std::string_view kEventManifest = "core:event";

// The page commands of this program.
inline constexpr std::array<std::string_view, 9> kCommands = {
    "capture_capabilities", "capture_set_token", "capture_start", "capture_status", "capture_stop",
    "names_start",          "names_stop",        "settings_get",  "settings_set",
};

// "allow-" and "deny-" permissions for every page command: 18 in all.
Manifest app_manifest();
// The shell's event commands: "listen", "unlisten", "emit", "emit_to", each
// with an "allow-" and a "deny-" permission.
Manifest event_manifest();
// Both, under their keys.
Manifests default_manifests();

// The key under which a command of `manifest` appears in the resolved
// tables: the bare command for the program's manifest, "plugin:<group>|<command>"
// for a shell manifest "core:<group>".
std::string command_key(std::string_view manifest, std::string_view command);

// Splits a permission reference into its manifest key and identifier:
// "core:event:allow-listen" -> ("core:event", "allow-listen"); an identifier
// without a namespace belongs to the program's manifest.
std::pair<std::string_view, std::string_view> split_permission(std::string_view reference);

}  // namespace plinthora::acl
