/*
 * Turns capabilities into per-command allow and deny tables and decides page calls against them.
 * add_capability first settles the identifier. It then parses every glob and remote pattern and
 * resolves each permission reference through the manifests, all before touching the tables, and
 * finally adds one grant per command and origin. check looks in the deny table first, where a
 * grant refuses on origin alone, and then needs an allow grant that matches both origin and
 * caller. remote_web_capability only builds a Capability and adds nothing itself.
 */
#include "acl/acl.hpp"

#include <algorithm>
#include <set>

namespace plinthora::acl {

namespace {

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(label); });
}

Result<std::vector<Glob>> globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> out;
  for (const auto& p : patterns) {
    auto g = Glob::parse(p);
    if (!g.ok()) return err(std::move(g).error());
    out.push_back(std::move(*g));
  }
  return out;
}

// Compares local and the three pattern lists as sets, so order and repeated entries do not matter.
// Description and permissions are not compared.
bool same_scope(const Capability& a, const Capability& b) {
  using Set = std::set<std::string>;
  auto set = [](const std::vector<std::string>& v) { return Set(v.begin(), v.end()); };
  return a.local == b.local && set(a.remote) == set(b.remote) && set(a.windows) == set(b.windows) &&
         set(a.webviews) == set(b.webviews);
}

}  // namespace

bool Grant::matches_origin(const Origin& page) const {
  // A grant for local content matches only a Local page. A remote grant needs the page to carry an
  // address that its pattern matches.
  if (std::holds_alternative<Local>(origin)) return std::holds_alternative<Local>(page);
  const auto* address = std::get_if<url::Url>(&page);
  return address && std::get<RemotePattern>(origin).matches(*address);
}

bool Grant::matches_caller(std::string_view window, std::string_view webview) const {
  // A match on either a window glob or a webview glob is enough.
  return any_matches(windows, window) || any_matches(webviews, webview);
}

Result<std::string> Acl::add_capability(const Capability& capability) {
  // The identifier it will carry.
  std::string identifier = capability.identifier;
  // Suffixes are appended to the requested identifier, not stacked: if "x" and "x-2" are both
  // taken by other scopes, the result is "x-3". A same-scope match is refused even when found only
  // after suffixing.
  for (int n = 2;; ++n) {
    auto taken = std::find_if(capabilities_.begin(), capabilities_.end(),
                              [&](const Capability& c) { return c.identifier == identifier; });
    if (taken == capabilities_.end()) break;
    if (same_scope(*taken, capability)) return err("capability " + identifier + " already exists");
    identifier = capability.identifier + "-" + std::to_string(n);
  }

  // Every grant is built before any is added.
  auto windows = globs(capability.windows);
  if (!windows.ok()) return err(std::move(windows).error());
  auto webviews = globs(capability.webviews);
  if (!webviews.ok()) return err(std::move(webviews).error());
  std::vector<std::variant<Local, RemotePattern>> origins;
  if (capability.local) origins.emplace_back(Local{});
  for (const auto& text : capability.remote) {
    auto pattern = RemotePattern::parse(text);
    if (!pattern.ok()) return err(std::move(pattern).error());
    origins.emplace_back(std::move(*pattern));
  }
  std::vector<std::pair<std::string, bool>> commands;  // key, allowed (else denied)
  for (const auto& reference : capability.permissions) {
    const auto [manifest_key, id] = split_permission(reference);
    auto manifest = manifests_.find(manifest_key);
    const Permission* permission = manifest == manifests_.end() ? nullptr : manifest->second.find(id);
    if (!permission) return err("permission " + reference + " not found");
    for (const auto& c : permission->allow) commands.emplace_back(command_key(manifest_key, c), true);
    for (const auto& c : permission->deny) commands.emplace_back(command_key(manifest_key, c), false);
  }

  // Reached only after every parse and lookup succeeded, so a failure above leaves the tables and
  // capabilities_ untouched. A capability with neither local nor remote adds no grants but is
  // still stored.
  for (const auto& [key, allowed] : commands) {
    std::vector<Grant>& grants = (allowed ? allow_ : deny_)[key];
    for (const auto& origin : origins) grants.push_back(Grant{*windows, *webviews, origin});
  }
  Capability stored = capability;
  stored.identifier = identifier;
  capabilities_.push_back(std::move(stored));
  return identifier;
}

Result<void> Acl::check(std::string_view command, std::string_view window, std::string_view webview,
                        const Origin& page) const {
  auto refused = [&] { return err(std::string("Command ").append(command).append(" not allowed by ACL")); };
  // Deny grants are matched by origin only; their window and webview globs are not consulted.
  if (auto denied = deny_.find(command); denied != deny_.end()) {
    for (const Grant& g : denied->second) {
      if (g.matches_origin(page)) return refused();
    }
  }
  auto allowed = allow_.find(command);
  if (allowed == allow_.end()) return refused();
  for (const Grant& g : allowed->second) {
    if (g.matches_origin(page) && g.matches_caller(window, webview)) return {};
  }
  return refused();
}

Capability remote_web_capability(const url::Url& address) {
  const std::string origin = address.origin();
  std::string identifier = "remote-web-";
  for (char c : origin) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    identifier.push_back(alnum ? c : '-');
  }
  Capability c;
  c.identifier = std::move(identifier);
  c.remote = {origin};
  c.windows = {"main"};
  c.permissions.assign(kWebAppPermissions.begin(), kWebAppPermissions.end());
  return c;
}

}  // namespace plinthora::acl
