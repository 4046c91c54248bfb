#include "acl/acl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plinthora::acl {
namespace {

url::Url page(const char* text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return std::move(*u);
}

Capability capability(std::string id, std::vector<std::string> windows, bool local,
                      std::vector<std::string> remote, std::vector<std::string> permissions) {
  Capability c;
  c.identifier = std::move(id);
  c.windows = std::move(windows);
  c.local = local;
  c.remote = std::move(remote);
  c.permissions = std::move(permissions);
  return c;
}

TEST(RemoteWebCapability, CarriesTheOriginAndTheNineGrants) {
  const Capability c = remote_web_capability(page("http://192.168.0.10:8080/platform/?x#y"));
  EXPECT_EQ(c.identifier, "remote-web-http---192-168-0-10-8080");
  EXPECT_EQ(c.description, "");
  EXPECT_EQ(c.remote, std::vector<std::string>{"http://192.168.0.10:8080"});
  EXPECT_FALSE(c.local);
  EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(c.webviews.empty());
  EXPECT_EQ(c.permissions, (std::vector<std::string>{
                               "allow-capture-capabilities", "allow-capture-start", "allow-capture-stop",
                               "allow-capture-set-token", "allow-capture-status", "allow-names-start",
                               "allow-names-stop", "core:event:allow-listen", "core:event:allow-unlisten"}));

  EXPECT_EQ(remote_web_capability(page("https://app.example:443/platform/")).identifier,
            "remote-web-https---app-example");
  const Capability idn =
      remote_web_capability(page("https://b\xC3\xBC"
                                 "cher.example/"));
  EXPECT_EQ(idn.remote, std::vector<std::string>{"https://xn--bcher-kva.example"});
  EXPECT_EQ(idn.identifier, "remote-web-https---xn--bcher-kva-example");
}

TEST(Acl, AddingIsAllOrNothing) {
  Acl acl(default_manifests());
  auto unknown =
      acl.add_capability(capability("c", {"main"}, true, {}, {"allow-settings-get", "allow-nothing"}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "permission allow-nothing not found");
  EXPECT_FALSE(
      acl.add_capability(capability("c", {"main"}, false, {"https://*.example"}, {"allow-settings-get"}))
          .ok());
  EXPECT_FALSE(acl.add_capability(capability("c", {"ma[in"}, true, {}, {"allow-settings-get"})).ok());
  EXPECT_FALSE(acl.add_capability(capability("c", {"main"}, true, {}, {"core:window:allow-close"})).ok());
  EXPECT_TRUE(acl.allowed().empty());
  EXPECT_TRUE(acl.capabilities().empty());
  EXPECT_FALSE(acl.check("settings_get", "main", "main", Local{}).ok());
}

TEST(Acl, DenyGrantsWinForTheirOrigin) {
  Acl acl(default_manifests());
  ASSERT_TRUE(
      acl.add_capability(capability("allow", {"*"}, true, {}, {"allow-settings-get", "allow-settings-set"}))
          .ok());
  ASSERT_TRUE(acl.check("settings_get", "settings", "settings", Local{}).ok());
  ASSERT_TRUE(acl.add_capability(capability("deny", {"other"}, true, {}, {"deny-settings-get"})).ok());
  auto r = acl.check("settings_get", "settings", "settings", Local{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command settings_get not allowed by ACL");
  EXPECT_TRUE(acl.check("settings_set", "settings", "settings", Local{}).ok());
}

TEST(Acl, AWebviewPatternAlsoAdmitsTheCaller) {
  Acl acl(default_manifests());
  Capability c = capability("inner", {}, true, {}, {"allow-capture-status"});
  c.webviews = {"panel-*"};
  ASSERT_TRUE(acl.add_capability(c).ok());
  EXPECT_TRUE(acl.check("capture_status", "anything", "panel-1", Local{}).ok());
  EXPECT_FALSE(acl.check("capture_status", "panel-1", "main", Local{}).ok());
}

TEST(Acl, ADuplicateIsRefusedAndTheFirstGrantStays) {
  Acl acl(default_manifests());
  const Capability c = remote_web_capability(page("https://app.example/platform/"));
  ASSERT_TRUE(acl.add_capability(c).ok());
  auto again = acl.add_capability(remote_web_capability(page("https://app.example/other/")));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "capability remote-web-https---app-example already exists");
  EXPECT_EQ(acl.capabilities().size(), 1u);
  EXPECT_EQ(acl.allowed().at("capture_start").size(), 1u);
  EXPECT_TRUE(acl.check("capture_start", "main", "main", page("https://app.example/x")).ok());
}

TEST(Acl, OriginsWhoseIdentifiersCollideKeepTheirOwnGrants) {
  Acl acl(default_manifests());
  const Capability hyphen = remote_web_capability(page("https://a-b.example/"));
  const Capability dotted = remote_web_capability(page("https://a.b.example/"));
  ASSERT_EQ(hyphen.identifier, dotted.identifier);

  auto first = acl.add_capability(hyphen);
  auto second = acl.add_capability(dotted);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, "remote-web-https---a-b-example");
  EXPECT_EQ(*second, "remote-web-https---a-b-example-2");
  // An origin whose own identifier is the suffixed one still gets a grant.
  auto third = acl.add_capability(remote_web_capability(page("https://a-b.example-2/")));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, "remote-web-https---a-b-example-2-2");

  for (const char* origin : {"https://a-b.example/", "https://a.b.example/p", "https://a-b.example-2/"}) {
    SCOPED_TRACE(origin);
    EXPECT_TRUE(acl.check("capture_start", "main", "main", page(origin)).ok());
  }
  EXPECT_FALSE(acl.check("capture_start", "main", "main", page("https://ab.example/")).ok());
  EXPECT_FALSE(acl.add_capability(dotted).ok());
}

}  // namespace
}  // namespace plinthora::acl
