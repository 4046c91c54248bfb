/*
 * Builds the permission manifests from command lists and maps command and permission names to the
 * keys the permission tables use. allow_and_deny gives each command an "allow-" and a "deny-"
 * permission, with underscores turned into hyphens. It then sorts the list by identifier, which is
 * the order Manifest::find's binary search depends on. default_manifests puts the program's
 * manifest and the event group's manifest under their namespace keys.
 */
#include "acl/manifest.hpp"

#include <algorithm>

namespace plinthora::acl {

const Permission* Manifest::find(std::string_view identifier) const {
  // Binary search is correct only because allow_and_deny sorted the list with this same byte-wise
  // comparison; an unsorted list would give false misses.
  auto it = std::lower_bound(permissions.begin(), permissions.end(), identifier,
                             [](const Permission& p, std::string_view id) { return p.identifier < id; });
  if (it == permissions.end() || it->identifier != identifier) return nullptr;
  return &*it;
}

namespace {

// "capture_set_token" -> "capture-set-token".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

template <class Commands>
Manifest allow_and_deny(const Commands& commands) {
  Manifest m;
  for (std::string_view c : commands) {
    m.permissions.push_back({"allow-" + hyphenated(c), {std::string(c)}, {}});
    m.permissions.push_back({"deny-" + hyphenated(c), {}, {std::string(c)}});
  }
  // Sorting after both pushes interleaves the halves: "allow-names-stop" sorts before
  // "deny-capture-start".
  std::sort(m.permissions.begin(), m.permissions.end(),
            [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
  return m;
}

}  // namespace

Manifest app_manifest() { return allow_and_deny(kCommands); }

Manifest event_manifest() {
  constexpr std::array<std::string_view, 4> commands = {"listen", "unlisten", "emit", "emit_to"};
  return allow_and_deny(commands);
}

Manifests default_manifests() {
  Manifests all;
  all.emplace(kAppManifest, app_manifest());
  all.emplace(kEventManifest, event_manifest());
  return all;
}

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  // "core:event" gives group "event" and key "plugin:event|listen"; with no ':' find gives npos,
  // npos + 1 wraps to 0, and the whole name becomes the group.
  std::string_view group = manifest.substr(manifest.find(':') + 1);
  std::string key = "plugin:";
  key.append(group).append("|").append(command);
  return key;
}

std::pair<std::string_view, std::string_view> split_permission(std::string_view reference) {
  // The last colon is used, so a namespace that itself contains ':' stays whole.
  const auto last_colon = reference.rfind(':');
  if (last_colon == std::string_view::npos) return {kAppManifest, reference};
  return {reference.substr(0, last_colon), reference.substr(last_colon + 1)};
}

}  // namespace plinthora::acl
