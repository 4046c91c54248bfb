/*
 * Table test of meeting_app, which maps a window's bundle id, app name and title to a meeting
 * label or to none. In the table, some apps match by bundle id or name alone. Browsers match by
 * title, but the same titles in a non-browser give nothing. A bare "Zoom" title gives nothing
 * where "Zoom Meeting" matches, and Slack counts only for a huddle title. Upper-case ASCII still
 * matches, but "Zoöm" does not.
 */
#include "names/meeting_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace plinthora::names {
namespace {

struct Case {
  std::string_view bundle, name, title;
  // std::nullopt means the window is not taken as a meeting.
  std::optional<std::string_view> label;
};

TEST(MeetingApp, TableOfWindows) {
  const std::vector<Case> cases = {
      {"us.zoom.xos", "Anything", "Anything", "Zoom"},
      {"", "Zoom", "", "Zoom"},
      {"com.example", "zoom.us", "", "Zoom"},
      {"us.zoom", "Zoom Workplace", "", std::nullopt},
      {"com.microsoft.teams2", "", "", "Teams"},
      {"", "Microsoft Teams (work or school)", "", "Teams"},
      {"com.cisco.webexmeetingsapp", "", "", "Webex"},
      {"", "Cisco Webex Meetings", "", "Webex"},
      {"com.tinyspeck.slackmacgap", "Slack", "Huddle in #general", "Slack"},
      {"com.tinyspeck.slackmacgap", "Slack", "general", std::nullopt},
      {"com.google.Chrome", "Google Chrome", "Meet - abc-defg-hij", "Meet"},
      {"com.google.Chrome", "Google Chrome", "My call - Google Meet", "Meet"},
      {"com.google.Chrome", "Google Chrome", "Zoom", std::nullopt},
      {"com.google.Chrome", "Google Chrome", "Zoom Meeting", "Zoom"},
      {"com.google.Chrome", "Google Chrome", "Zoom Workplace", "Zoom"},
      {"com.google.Chrome", "Google Chrome", "Jitsi Meet", "Web meeting"},
      {"com.google.Chrome", "Google Chrome", "Whereby", "Web meeting"},
      {"com.google.Chrome", "Google Chrome", "Inbox", std::nullopt},
      {"com.google.chrome.canary", "", "Cisco WEBEX", "Webex"},
      {"org.mozilla.firefoxdeveloperedition", "", "Meet - x", "Meet"},
      {"com.apple.Safari", "Safari", "Microsoft Teams", "Teams"},
      {"com.example.editor", "Editor", "Google Meet", std::nullopt},
      {"COM.BRAVE.BROWSER", "", "MEET - X", "Meet"},
      {"com.vivaldi.Vivaldi", "", "Réunion Jitsi", "Web meeting"},
      {"", "ZOOM", "", "Zoom"},
      {"", "Zoöm", "", std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure message prints all three inputs, so the failing row can be found.
    EXPECT_EQ(meeting_app(c.bundle, c.name, c.title), c.label)
        << "bundle " << c.bundle << ", name " << c.name << ", title " << c.title;
  }
}

}  // namespace
}  // namespace plinthora::names
