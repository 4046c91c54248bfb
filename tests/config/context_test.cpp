/*
 * Checks what build_context gathers: the app config and package data, the embedded asset table,
 * the bundle icon files and the permission tables. It also checks the config and data directories
 * that follow from an injected environment lookup. source_file reads files from the source tree,
 * so embedded content can be compared with the files it was made from.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace plinthora::config {
namespace {

// Reads the whole file as bytes. A missing file fails the test and yields an empty string.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(PLINTHORA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Context, CarriesTheApplicationIdentity) {
  auto context = build_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const AppConfig& c = context->config;
  EXPECT_EQ(c.product_name, "Plinthora");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, kIdentifier);
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_TRUE(c.global_page_api);
  EXPECT_TRUE(c.windows.empty());

  const PackageInfo& p = context->package;
  EXPECT_EQ(p.name, "Plinthora");
  // Fields are major, minor, patch, pre-release and build, as the parse test below shows.
  EXPECT_EQ(p.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description.size(), 90u);
  EXPECT_EQ(p.package_name, "plinthora-desktop");

  EXPECT_EQ(context->default_window_icon.rgba, default_window_icon().rgba);
  // Eleven allowed keys, the same count as in the compiled tables.
  EXPECT_EQ(context->permissions.allowed().size(), 11u);
}

TEST(SemVerParse, TakesThreeNumbersAndOptionalParts) {
  auto full = parse_semver("10.20.30-rc.1+build.5");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (SemVer{10, 20, 30, "rc.1", "build.5"}));
  // Rejects missing or extra parts, a leading zero, a non-digit, an empty pre-release or build
  // after '-' or '+', a sign, an empty middle part and a number too large.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3",
                          "99999999999999999999.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semver(bad).ok());
  }
}

TEST(Assets, HoldTheServerAddressPageOnly) {
  auto page = asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, source_file("ui/index.html"));
  // Lookup is exact: no root alias, no relative path, no case or extension variant and no trailing
  // slash.
  for (const char* other :
       {"/", "", "index.html", "/index.htm", "/INDEX.html", "/index.html/", "/favicon.ico"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(asset(other));
  }
  auto context = build_context();
  ASSERT_TRUE(context.ok());
  ASSERT_EQ(context->assets.size(), 1u);
  EXPECT_EQ(context->assets.begin()->first, "/index.html");
  EXPECT_EQ(context->assets.begin()->second, *page);
}

TEST(Assets, ThePageUsesTheShellsGlobalApiAndNoContentPolicy) {
  const std::string page(*asset("/index.html"));
  // The page must reach the shell through the global named by kPageApiGlobal, guarded with ?.
  // before invoke.
  EXPECT_NE(page.find("window." + std::string(kPageApiGlobal) + "?.invoke"), std::string::npos);
  EXPECT_EQ(page.find("Content-Security-Policy"), std::string::npos);
}

TEST(BundleIcons, ExistInTheirFormats) {
  auto context = build_context();
  ASSERT_TRUE(context.ok());
  // The leading signature bytes of each format. The ICO string is built with its length so that
  // its zero bytes are kept.
  const std::map<std::string, std::string> magic = {
      {".png", "\x89PNG\r\n\x1a\n"}, {".icns", "icns"}, {".ico", std::string("\0\0\1\0", 4)}};
  ASSERT_EQ(context->config.bundle_icons.size(), 5u);
  for (const std::string& icon : context->config.bundle_icons) {
    SCOPED_TRACE(icon);
    const std::string bytes = source_file("config/" + icon);
    // The extension is taken from the last dot, which selects the signature to compare.
    const std::string ext = icon.substr(icon.rfind('.'));
    ASSERT_TRUE(magic.count(ext));
    EXPECT_EQ(bytes.substr(0, magic.at(ext).size()), magic.at(ext));
  }
}

TEST(AppDirectories, SettingsAndQueueLieUnderTheIdentifier) {
  // Only HOME is set. With every other variable unset, both directories must fall under HOME,
  // ending in the app identifier.
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return "/home/someone";
    return std::nullopt;
  };
  EXPECT_EQ(config_dir(env), std::filesystem::path("/home/someone/.config/app.plinthora.desktop"));
  EXPECT_EQ(data_dir(env), std::filesystem::path("/home/someone/.local/share/app.plinthora.desktop"));
}

}  // namespace
}  // namespace plinthora::config
