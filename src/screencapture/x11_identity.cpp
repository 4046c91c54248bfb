// The meeting rules know applications by their macOS bundle identifiers.
// X11 windows carry WM_CLASS names instead, and Flatpak ids of some products
// (Edge's, Opera's, Slack's) would miss those rules, so the known names of
// the meeting applications and browsers are looked up first.

#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "screencapture/x11_service.hpp"
#include "util/ascii.hpp"

namespace plinthora::screencapture {
namespace {

// Lower-case WM_CLASS names and Flatpak ids -> bundle identifier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kKnownApplications = {{
    {"zoom", "us.zoom.xos"},
    {"us.zoom.zoom", "us.zoom.xos"},
    {"microsoft teams - preview", "com.microsoft.teams2"},
    {"microsoft teams", "com.microsoft.teams2"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"com.github.ismaelmartinez.teams_for_linux", "com.microsoft.teams2"},
    {"webex", "com.cisco.webexmeetingsapp"},
    {"ciscocollabhost", "com.cisco.webexmeetingsapp"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"com.slack.slack", "com.tinyspeck.slackmacgap"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"google-chrome-beta", "com.google.Chrome.beta"},
    {"google-chrome-unstable", "com.google.Chrome.dev"},
    {"com.google.chrome", "com.google.Chrome"},
    // Chromium is built from Chrome's sources: a meeting page in it is one.
    {"chromium", "com.google.Chrome"},
    {"chromium-browser", "com.google.Chrome"},
    {"org.chromium.chromium", "com.google.Chrome"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"microsoft-edge-beta", "com.microsoft.edgemac.Beta"},
    {"microsoft-edge-dev", "com.microsoft.edgemac.Dev"},
    {"com.microsoft.edge", "com.microsoft.edgemac"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"org.mozilla.firefox", "org.mozilla.firefox"},
    {"firefox-developer-edition", "org.mozilla.firefoxdeveloperedition"},
    {"firefoxdeveloperedition", "org.mozilla.firefoxdeveloperedition"},
    {"firefox-aurora", "org.mozilla.firefoxdeveloperedition"},
    {"brave-browser", "com.brave.Browser"},
    {"brave-browser-beta", "com.brave.Browser.beta"},
    {"brave-browser-nightly", "com.brave.Browser.nightly"},
    {"com.brave.browser", "com.brave.Browser"},
    {"vivaldi", "com.vivaldi.Vivaldi"},
    {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"vivaldi-snapshot", "com.vivaldi.Vivaldi.snapshot"},
    {"com.vivaldi.vivaldi", "com.vivaldi.Vivaldi"},
    {"opera", "com.operasoftware.Opera"},
    {"opera-beta", "com.operasoftware.OperaNext"},
    {"opera-developer", "com.operasoftware.OperaDeveloper"},
    {"com.opera.opera", "com.operasoftware.Opera"},
}};

std::optional<std::string_view> known(std::string_view name) {
  const std::string key = ascii_lower(name);
  for (const auto& [wm_class, bundle] : kKnownApplications) {
    if (wm_class == key) return bundle;
  }
  return std::nullopt;
}

// "org.example.App": at least two dot-separated labels of letters, digits,
// '_' and '-', the first starting with a letter.
bool reverse_domain(std::string_view id) {
  if (id.empty() || !std::isalpha(static_cast<unsigned char>(id.front()))) return false;
  int labels = 1;
  char previous = '.';
  for (char c : id) {
    if (c == '.') {
      if (previous == '.') return false;
      ++labels;
    } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      return false;
    }
    previous = c;
  }
  return labels >= 2 && previous != '.';
}

}  // namespace

ApplicationIdentity application_identity(std::string_view instance, std::string_view class_name,
                                         std::string_view application_id) {
  ApplicationIdentity identity{"", std::string(class_name)};
  for (std::string_view name : {class_name, instance, application_id}) {
    if (const auto bundle = known(name)) {
      identity.bundle_identifier = *bundle;
      return identity;
    }
  }
  for (std::string_view id : {application_id, class_name, instance}) {
    if (reverse_domain(id)) {
      identity.bundle_identifier = id;
      return identity;
    }
  }
  identity.bundle_identifier = instance;
  return identity;
}

}  // namespace plinthora::screencapture
