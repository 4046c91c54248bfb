#include <gtest/gtest.h>

#include "capture/capture.hpp"
#include "fakes.hpp"

namespace plinthora::capture {
namespace {

using permissions::MicrophoneStatus;

TEST(Capabilities, ReportWhatThePlatformOffersWithoutAsking) {
  struct Case {
    const char* name;
    bool screen;
    bool microphone;
    MicrophoneStatus status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"everything", true, true, MicrophoneStatus::Granted,
       R"({"platform":"linux","systemAudio":true,"microphone":true,"screenRecordingPermission":"granted",)"
       R"("microphonePermission":"granted","appVersion":"0.1.0"})"},
      {"no input device", true, false, MicrophoneStatus::Granted,
       R"({"platform":"linux","systemAudio":true,"microphone":false,"screenRecordingPermission":"granted",)"
       R"("microphonePermission":"granted","appVersion":"0.1.0"})"},
      {"never asked", true, true, MicrophoneStatus::NotDetermined,
       R"({"platform":"linux","systemAudio":true,"microphone":true,"screenRecordingPermission":"granted",)"
       R"("microphonePermission":"not_determined","appVersion":"0.1.0"})"},
      {"screen refused", false, true, MicrophoneStatus::Restricted,
       R"({"platform":"linux","systemAudio":true,"microphone":true,"screenRecordingPermission":"denied",)"
       R"("microphonePermission":"restricted","appVersion":"0.1.0"})"},
      {"denied", true, true, MicrophoneStatus::Denied,
       R"({"platform":"linux","systemAudio":true,"microphone":true,"screenRecordingPermission":"granted",)"
       R"("microphonePermission":"denied","appVersion":"0.1.0"})"},
      {"unknown", true, true, MicrophoneStatus::Unknown,
       R"({"platform":"linux","systemAudio":true,"microphone":true,"screenRecordingPermission":"granted",)"
       R"("microphonePermission":"unknown","appVersion":"0.1.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto permissions = std::make_shared<testing::FakePermissions>();
    permissions->granted = c.screen;
    permissions->microphone = c.status;
    auto host = std::make_shared<testing::FakeHost>();
    if (!c.microphone) host->device = nullptr;
    auto report = capabilities(Platform{std::make_shared<testing::FakeService>(), permissions, host});
    EXPECT_EQ(std::move(report).body(), c.body);
    EXPECT_EQ(permissions->preflights, 1);
    EXPECT_EQ(permissions->requests, 0);
    // The device is only looked at, never opened.
    if (host->device) {
      EXPECT_EQ(host->device->log->built, 0);
    }
  }
}

}  // namespace
}  // namespace plinthora::capture
