/*
 * Checks that app_config_dir and app_data_dir build their paths from an injected environment
 * lookup, not from the process environment. The cases cover XDG variables winning over HOME, empty
 * or relative XDG values falling back to HOME, and the cases where no absolute base is left.
 */
#include "settings/app_dirs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace plinthora::settings {
namespace {

// Builds a Getenv from a fixed map. The map is moved into the lambda, so each returned function
// owns its own copy. A name that is absent gives nullopt, which is not the same as a variable set
// to an empty string.
Getenv from(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct DirCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> config;
  std::optional<std::string> data;
};

// In "xdg without home" only the config directory can be built. Data has no XDG value and no HOME
// to fall back on, so it comes back empty.
TEST(AppDirs, FollowTheXdgRules) {
  const DirCase cases[] = {
      {"home only", {{"HOME", "/home/u"}}, "/home/u/.config/id.example", "/home/u/.local/share/id.example"},
      {"xdg homes win",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       "/c/id.example",
       "/d/id.example"},
      {"empty xdg values fall back",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/u/.config/id.example",
       "/home/u/.local/share/id.example"},
      {"relative xdg values are ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "conf"}, {"XDG_DATA_HOME", "./data"}},
       "/home/u/.config/id.example",
       "/home/u/.local/share/id.example"},
      {"xdg without home", {{"XDG_CONFIG_HOME", "/c"}}, "/c/id.example", std::nullopt},
      {"nothing usable", {{"HOME", "relative"}}, std::nullopt, std::nullopt},
      {"empty environment", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = app_config_dir("id.example", from(c.env));
    auto data = app_data_dir("id.example", from(c.env));
    // Each path is compared through its string form, so an empty result on both sides counts as
    // equal.
    EXPECT_EQ(config ? std::optional<std::string>(config->string()) : std::nullopt, c.config);
    EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data);
  }
}

}  // namespace
}  // namespace plinthora::settings
