/*
 * Checks the access tables from build_acl, which decide which commands a window label and page
 * origin may invoke. The compiled tables are first read directly for their keys and grants. Then
 * expect_decisions runs each caller against every_command: exactly the caller's allowed set must
 * pass, and every other command must fail with the ACL message. The run-time tests add a
 * remote-web capability for one address. They then check that only that exact scheme, host and
 * port gain the web app's commands, and only in the main window.
 */
#include "config/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace plinthora::config {
namespace {

using acl::Local;
using acl::Origin;

// Parses text as a remote origin and reports the text if parsing fails.
Origin remote(const char* text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return std::move(*u);
}

// Builds the tables and prints build_acl's error text if building fails.
acl::Acl compiled() {
  auto tables = build_acl();
  EXPECT_TRUE(tables.ok()) << tables.error();
  return std::move(*tables);
}

// The main window's web app gets these nine commands. The settings window gets the two below.
const std::set<std::string> kWebAppCommands = {
    "capture_capabilities", "capture_set_token",   "capture_start",
    "capture_status",       "capture_stop",        "names_start",
    "names_stop",           "plugin:event|listen", "plugin:event|unlisten",
};
const std::set<std::string> kSettingsCommands = {"settings_get", "settings_set"};

// Every command a page could name: the program's, the shell's event group
// and a sample of the shell's other built-ins.
std::vector<std::string> every_command() {
  std::vector<std::string> all(kWebAppCommands.begin(), kWebAppCommands.end());
  all.insert(all.end(), kSettingsCommands.begin(), kSettingsCommands.end());
  // Near misses such as a case-changed settings_get or a bare listen must be refused, so matching
  // is by exact name.
  for (const char* c :
       {"plugin:event|emit", "plugin:event|emit_to", "plugin:window|close", "plugin:webview|print",
        "plugin:menu|new", "plugin:path|resolve_directory", "plugin:image|new", "plugin:app|version",
        "plugin:tray|new", "plugin:resources|close", "unknown_command", "Settings_get", "listen"}) {
    all.emplace_back(c);
  }
  return all;
}

// An empty allowed set means every command in every_command must be refused.
struct Caller {
  const char* name;
  std::string window;
  Origin origin;
  std::set<std::string> allowed;
};

// The window label is passed as both window and webview. A refusal must carry exactly the text
// "Command <name> not allowed by ACL".
void expect_decisions(const acl::Acl& tables, const std::vector<Caller>& callers) {
  for (const Caller& caller : callers) {
    for (const std::string& command : every_command()) {
      SCOPED_TRACE(std::string(caller.name) + ": " + command);
      auto r = tables.check(command, caller.window, caller.window, caller.origin);
      if (caller.allowed.count(command)) {
        EXPECT_TRUE(r.ok());
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Command " + command + " not allowed by ACL");
      }
    }
  }
}

TEST(CompiledTables, ResolveToElevenKeysAndNoDenials) {
  const acl::Acl tables = compiled();
  EXPECT_TRUE(tables.denied().empty());
  std::vector<std::string> keys;
  for (const auto& [key, grants] : tables.allowed()) {
    SCOPED_TRACE(key);
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u);
    const acl::Grant& g = grants.front();
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_TRUE(g.webviews.empty());
    if (kSettingsCommands.count(key)) {
      EXPECT_EQ(g.windows.front().text(), "settings");
      EXPECT_TRUE(std::holds_alternative<Local>(g.origin));
    } else {
      EXPECT_EQ(g.windows.front().text(), "main");
      ASSERT_TRUE(std::holds_alternative<acl::RemotePattern>(g.origin));
      EXPECT_EQ(std::get<acl::RemotePattern>(g.origin).text(), "http://localhost:5173");
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"capture_capabilities", "capture_set_token", "capture_start",
                                            "capture_status", "capture_stop", "names_start", "names_stop",
                                            "plugin:event|listen", "plugin:event|unlisten", "settings_get",
                                            "settings_set"}));
  // The app manifest must list 18 permissions, although only eleven keys are allowed.
  EXPECT_EQ(tables.manifests().at("__app-acl__").permissions.size(), 18u);
}

TEST(CompiledTables, EachWindowAndOriginGetsOnlyItsOwnCommands) {
  expect_decisions(
      compiled(),
      {
          {"settings page", "settings", Local{}, kSettingsCommands},
          {"dev server root", "main", remote("http://localhost:5173/"), kWebAppCommands},
          {"dev server deep page", "main", remote("http://localhost:5173/a/b?x=1#top"), kWebAppCommands},
          {"dev server over https", "main", remote("https://localhost:5173/"), {}},
          {"dev server other port", "main", remote("http://localhost:5174/"), {}},
          {"dev server default port", "main", remote("http://localhost/"), {}},
          {"dev server numeric host", "main", remote("http://127.0.0.1:5173/"), {}},
          {"other host on the port", "main", remote("http://dev.example:5173/"), {}},
          {"local content in main", "main", Local{}, {}},
          {"dev server in settings", "settings", remote("http://localhost:5173/"), {}},
          {"other window, local", "other", Local{}, {}},
          {"other window, dev server", "other", remote("http://localhost:5173/"), {}},
          {"label differs in case", "Main", remote("http://localhost:5173/"), {}},
      });
}

// The compiled tables with the run-time capability of the web app at `address`.
void add_web_app(acl::Acl& tables, const char* address, const char* identifier) {
  auto parsed = url::Url::parse(address);
  ASSERT_TRUE(parsed.ok());
  auto added = tables.add_capability(acl::remote_web_capability(*parsed));
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(*added, identifier);
}

// The web app's origin is granted on any path and with an explicit :443. Suffix hosts, user-info
// that hides another host, http, another port, a trailing dot, a look-alike host and the settings
// window are all refused. The settings page keeps exactly its own two commands.
TEST(RunTimeCapability, GrantsTheWebAppOriginAndNothingLookingLikeIt) {
  acl::Acl tables = compiled();
  add_web_app(tables, "https://app.example/platform/", "remote-web-https---app-example");

  expect_decisions(tables,
                   {
                       {"web app", "main", remote("https://app.example/platform/"), kWebAppCommands},
                       {"web app elsewhere", "main", remote("https://app.example/x?y=1#z"), kWebAppCommands},
                       {"explicit default port", "main", remote("https://app.example:443/"), kWebAppCommands},
                       {"suffix host", "main", remote("https://app.example.evil.example/"), {}},
                       {"credentials trick", "main", remote("https://app.example@evil.example/"), {}},
                       {"plain http", "main", remote("http://app.example/"), {}},
                       {"other port", "main", remote("https://app.example:444/"), {}},
                       {"trailing dot", "main", remote("https://app.example./"), {}},
                       {"look-alike host", "main", remote("https://\xD0\xB0pp.example/"), {}},
                       {"web app in settings", "settings", remote("https://app.example/"), {}},
                       {"settings page unchanged", "settings", Local{}, kSettingsCommands},
                   });
}

// With http and port 8080, the identifier carries the port, as in 192-168-0-10-8080. Port 80 and
// https on 8080 are refused.
TEST(RunTimeCapability, AnHttpOriginWithAPortIsGrantedOnItsPortOnly) {
  acl::Acl tables = compiled();
  add_web_app(tables, "http://192.168.0.10:8080/platform/", "remote-web-http---192-168-0-10-8080");
  expect_decisions(tables,
                   {
                       {"same origin", "main", remote("http://192.168.0.10:8080/other"), kWebAppCommands},
                       {"default port", "main", remote("http://192.168.0.10/"), {}},
                       {"https", "main", remote("https://192.168.0.10:8080/"), {}},
                   });
}

}  // namespace
}  // namespace plinthora::config
