#pragma once
// Which meeting service a window belongs to, from its owning application and
// its title. Native meeting applications are known by their application;
// a browser window is a meeting only when its title names one.

#include <array>
#include <optional>
#include <string_view>

namespace plinthora::names {

// Bundle-identifier prefixes of the browsers whose titles are looked at.
inline constexpr std::array<std::string_view, 8> BROWSER_BUNDLES = {
    "com.google.chrome",          "com.apple.safari",  "com.microsoft.edgemac", "org.mozilla.firefox",
    "company.thebrowser.browser", "com.brave.browser", "com.vivaldi.vivaldi",   "com.operasoftware.opera"};

// "Zoom", "Teams", "Webex", "Slack", "Meet", "Web meeting", or nothing. The
// label points at static text.
std::optional<std::string_view> meeting_app(std::string_view bundle_identifier,
                                            std::string_view application_name, std::string_view title);

}  // namespace plinthora::names
