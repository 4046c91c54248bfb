/*
 * Builds the compiled-in application context from the fixed config, the package data, the icon and
 * the one embedded page. The version constant is parsed as a semantic version and the permission
 * tables are built first, and a failure in either is returned before anything is assembled. The
 * directory lookups pass the application identifier to the settings helpers.
 */
#include "config/context.hpp"

#include <charconv>

#include "config/capabilities.hpp"

namespace plinthora::config {

namespace embedded {
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
}  // namespace embedded

namespace {

Result<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  // An empty part and a leading zero ("01") are rejected, though "0" alone passes. from_chars then
  // rejects signs, values past 2^64-1 and trailing text such as "3x".
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return err("invalid version number");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return err("invalid version number");
  return value;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut at the first '+' before the pre-release is sought, so a '-' inside the
  // build stays there. For example, "1.2.3-rc.1+exp-1" gives build "exp-1", pre "rc.1" and core
  // "1.2.3".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return err("empty build part");
    text = text.substr(0, plus);
  }
  if (auto minus = text.find('-'); minus != std::string_view::npos) {
    v.pre = std::string(text.substr(minus + 1));
    if (v.pre.empty()) return err("empty pre-release part");
    text = text.substr(0, minus);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return err("expected MAJOR.MINOR.PATCH");
    auto n = number(text.substr(0, dot));
    if (!n.ok()) return err(std::move(n).error());
    *parts[i] = *n;
    // min() keeps substr in range when the last part used the whole text.
    text = text.substr(std::min(dot + 1, text.size()));
  }
  return v;
}

std::optional<std::string_view> asset(std::string_view path) {
  if (path != kIndexPath) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(embedded::index_html), embedded::index_html_size);
}

Result<Context> build_context() {
  auto version = parse_semver(kVersion);
  if (!version.ok()) return err(std::move(version).error());
  auto permissions = build_acl();
  if (!permissions.ok()) return err(std::move(permissions).error());
  AppConfig config{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = std::string(kIdentifier),
      .content_security_policy = std::nullopt,
      .global_page_api = true,
      .windows = {},
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
  };
  PackageInfo package{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = "",
      .description = std::string(kDescription),
      .package_name = std::string(kPackageName),
  };
  return Context{
      .config = std::move(config),
      .package = std::move(package),
      .default_window_icon = default_window_icon(),
      .assets = {{std::string(kIndexPath), *asset(kIndexPath)}},
      .permissions = std::move(*permissions),
  };
}

std::optional<std::filesystem::path> config_dir(const settings::Getenv& getenv) {
  return settings::app_config_dir(kIdentifier, getenv);
}

std::optional<std::filesystem::path> data_dir(const settings::Getenv& getenv) {
  return settings::app_data_dir(kIdentifier, getenv);
}

}  // namespace plinthora::config
