#pragma once
// The permission model consulted before every page call: capabilities
// resolved into allow and deny tables, and the decision for one call.
//
// Not synchronised: the shell builds it on its context thread and then uses
// it only on its main thread, where page calls and window operations arrive.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/manifest.hpp"
#include "acl/patterns.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace plinthora::acl {

// Pages of the application's own embedded content.
struct Local {};

// Where a calling page's content comes from: local, or its address.
using Origin = std::variant<Local, url::Url>;

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  bool local = false;                 // covers the application's own pages
  std::vector<std::string> remote;    // remote URL patterns
  std::vector<std::string> permissions;
};

struct Grant {
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::variant<Local, RemotePattern> origin;

  bool matches_origin(const Origin& page) const;
  bool matches_caller(std::string_view window, std::string_view webview) const;
};

// Command key -> grants, keys in ascending byte order.
using Table = std::map<std::string, std::vector<Grant>, std::less<>>;

class Acl {
 public:
  explicit Acl(Manifests manifests) : manifests_(std::move(manifests)) {}

  // Resolves the capability into grants. All or nothing: an unknown
  // permission or a pattern that does not parse adds no grant.
  //
  // Capability identifiers are derived from other names and may collide
  // (two origins can map to one identifier). A capability whose identifier
  // is taken counts as a duplicate, and is refused, only when the one
  // present covers the same content (local and remote patterns) and the
  // same windows and webviews; any other gets the identifier with a suffix
  // ("-2", "-3", ...). Gives the identifier under which it was added.
  Result<std::string> add_capability(const Capability& capability);

  // The decision for one page call: the deny table first, then the allow
  // table. `command` is a program command by its bare name, or a shell
  // command as "plugin:<group>|<command>" ("plugin:event|listen").
  // Refusal text: "Command <command> not allowed by ACL".
  Result<void> check(std::string_view command, std::string_view window, std::string_view webview,
                     const Origin& page) const;

  const Manifests& manifests() const { return manifests_; }
  const Table& allowed() const { return allow_; }
  const Table& denied() const { return deny_; }
  const std::vector<Capability>& capabilities() const { return capabilities_; }

 private:
  Manifests manifests_;
  std::vector<Capability> capabilities_;
  Table allow_;
  Table deny_;
};

// What the web app in the window "main" may do: the recording and names
// commands, and listening to events.
inline constexpr std::array<std::string_view, 9> kWebAppPermissions = {
    "allow-capture-capabilities", "allow-capture-start",     "allow-capture-stop",
    "allow-capture-set-token",    "allow-capture-status",    "allow-names-start",
    "allow-names-stop",           "core:event:allow-listen", "core:event:allow-unlisten"};

// The capability that lets the web app on `address`'s origin use the
// recording and names commands and listen to events in the window "main".
// Its identifier is "remote-web-" and the origin with every character other
// than an ASCII letter or digit replaced by '-'.
Capability remote_web_capability(const url::Url& address);

}  // namespace plinthora::acl
