/*
 * Matches the lower-cased bundle identifier, application name and title against fixed patterns.
 * Native clients are checked first by bundle or name; after that, a known browser bundle hands the
 * title to browser_meeting.
 */
#include "names/meeting_app.hpp"

#include <string>

#include "util/ascii.hpp"

namespace plinthora::names {
namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::string_view> browser_meeting(std::string_view title) {
  // Tests run in order, so a title naming both Google Meet and Microsoft Teams gives "Meet"; a
  // Zoom title also needs "meeting" or "workplace".
  if (title.starts_with("meet - ") || has(title, "google meet")) return "Meet";
  if (has(title, "microsoft teams")) return "Teams";
  if (has(title, "zoom") && (has(title, "meeting") || has(title, "workplace"))) return "Zoom";
  if (has(title, "webex")) return "Webex";
  if (has(title, "whereby") || has(title, "jitsi")) return "Web meeting";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> meeting_app(std::string_view bundle_identifier,
                                            std::string_view application_name, std::string_view title) {
  // Lowering all three inputs lets every pattern below be written in lower case.
  const std::string bundle = ascii_lower(bundle_identifier);
  const std::string name = ascii_lower(application_name);
  const std::string heading = ascii_lower(title);
  if (bundle.starts_with("us.zoom.") || name == "zoom" || name == "zoom.us") return "Zoom";
  if (bundle.starts_with("com.microsoft.teams") || name.starts_with("microsoft teams")) return "Teams";
  if (has(bundle, "webex") || has(name, "webex")) return "Webex";
  // Slack counts only when the title mentions a huddle; any other Slack window falls through and
  // gives nothing.
  if (bundle == "com.tinyspeck.slackmacgap" && has(heading, "huddle")) return "Slack";
  for (std::string_view browser : BROWSER_BUNDLES) {
    // The first matching browser prefix decides, and its title alone gives the answer, which may
    // be nothing.
    if (bundle.starts_with(browser)) return browser_meeting(heading);
  }
  return std::nullopt;
}

}  // namespace plinthora::names
