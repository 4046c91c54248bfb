/*
 * Defines the two compiled-in capabilities and loads them into an Acl over the default manifests.
 */
#include "config/capabilities.hpp"

#include <string>

namespace plinthora::config {

std::vector<acl::Capability> compiled_capabilities() {
  acl::Capability dev;
  dev.identifier = "main-dev-server";
  dev.windows = {std::string(kMainWindow)};
  dev.remote = {std::string(kDevServerOrigin)};
  dev.permissions.assign(acl::kWebAppPermissions.begin(), acl::kWebAppPermissions.end());

  acl::Capability settings;
  settings.identifier = "settings-local";
  settings.windows = {std::string(kSettingsWindow)};
  settings.local = true;
  settings.permissions = {"allow-settings-get", "allow-settings-set"};
  return {dev, settings};
}

Result<acl::Acl> build_acl() {
  acl::Acl tables(acl::default_manifests());
  for (const auto& capability : compiled_capabilities()) {
    auto added = tables.add_capability(capability);
    // The first capability the tables reject ends the build with its error, and no partial table
    // is returned.
    if (!added.ok()) return err(std::move(added).error());
  }
  return tables;
}

}  // namespace plinthora::config
