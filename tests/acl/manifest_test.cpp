#include "acl/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plinthora::acl {
namespace {

TEST(AppManifest, AllowsAndDeniesEachCommandOnce) {
  const Manifest m = app_manifest();
  ASSERT_EQ(m.permissions.size(), 18u);
  EXPECT_TRUE(
      std::is_sorted(m.permissions.begin(), m.permissions.end(),
                     [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; }));
  EXPECT_EQ(m.permissions.front().identifier, "allow-capture-capabilities");
  EXPECT_EQ(m.permissions[8].identifier, "allow-settings-set");
  EXPECT_EQ(m.permissions[9].identifier, "deny-capture-capabilities");
  EXPECT_EQ(m.permissions.back().identifier, "deny-settings-set");
  for (std::string_view command : kCommands) {
    std::string id(command);
    std::replace(id.begin(), id.end(), '_', '-');
    const Permission* allow = m.find("allow-" + id);
    const Permission* deny = m.find("deny-" + id);
    ASSERT_TRUE(allow && deny) << command;
    EXPECT_EQ(allow->allow, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(allow->deny.empty());
    EXPECT_TRUE(deny->allow.empty());
    EXPECT_EQ(deny->deny, std::vector<std::string>{std::string(command)});
  }
  EXPECT_EQ(m.find("allow-capture"), nullptr);
  EXPECT_EQ(m.find("allow-settings_get"), nullptr);
}

TEST(CommandKeys, BareForTheProgramPluginFormForTheShell) {
  EXPECT_EQ(command_key(kAppManifest, "capture_start"), "capture_start");
  EXPECT_EQ(command_key(kEventManifest, "listen"), "plugin:event|listen");
  EXPECT_EQ(split_permission("core:event:allow-listen"),
            (std::pair<std::string_view, std::string_view>{"core:event", "allow-listen"}));
  EXPECT_EQ(split_permission("allow-names-stop"),
            (std::pair<std::string_view, std::string_view>{kAppManifest, "allow-names-stop"}));
}

}  // namespace
}  // namespace plinthora::acl
