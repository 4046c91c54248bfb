// The Linux answers of the permissions binding, against servers the tests
// start themselves.

#include "permissions/permissions.hpp"

#include <gtest/gtest.h>

#include "pulse/pulse_server.hpp"
#include "support/x_server.hpp"

namespace plinthora::permissions {
namespace {

TEST(ScreenCapturePreflight, FollowsWhetherTheDisplayAnswers) {
  {
    testing::XServer x(false);
    EXPECT_TRUE(system_permissions()->preflight_screen_capture());
    x.stop();
    EXPECT_FALSE(system_permissions()->preflight_screen_capture());
  }
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(system_permissions()->preflight_screen_capture());
  // Requesting has nothing to show on Linux and changes nothing.
  system_permissions()->request_screen_capture();
  EXPECT_FALSE(system_permissions()->preflight_screen_capture());
}

TEST(MicrophoneStatus, GrantedWhenTheAudioServerLetsUsIn) {
  testing::PulseServer server;
  EXPECT_EQ(system_permissions()->microphone_status(), MicrophoneStatus::Granted);
}

TEST(MicrophoneStatus, UnknownWithoutAnAudioServer) {
  testing::PulseServer server;
  server.stop();
  EXPECT_EQ(system_permissions()->microphone_status(), MicrophoneStatus::Unknown);
}

}  // namespace
}  // namespace plinthora::permissions
