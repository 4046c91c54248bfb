/*
 * Tests the capabilities report, built from a Platform of fake service, permissions and host. One
 * test pins the exact compact JSON text and key order for the default fakes. A table varies screen
 * permission, microphone status and device presence. It checks that the report comes from a single
 * preflight, with no permission request and no stream built on the device.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/capture.hpp"
#include "fakes.hpp"

namespace plinthora::capture {
namespace {

using permissions::MicrophoneStatus;

// Each Probe holds fresh fakes, and body() pairs them with a new FakeService on every call.
struct Probe {
  std::shared_ptr<testing::FakePermissions> permissions = std::make_shared<testing::FakePermissions>();
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::string body() {
    return capabilities(Platform{std::make_shared<testing::FakeService>(), permissions, host}).body();
  }
};

TEST(Capabilities, BodyIsCompactWithKeysInOrder) {
  Probe probe;
  EXPECT_EQ(
      probe.body(),
      R"({"platform":"linux","systemAudio":true,"microphone":true,"screenRecordingPermission":"granted",)"
      R"("microphonePermission":"granted","appVersion":"0.1.0"})");
}

TEST(Capabilities, ReportWhatThePlatformOffersWithoutAsking) {
  struct Case {
    const char* name;
    bool screen;
    bool device;
    MicrophoneStatus status;
    const char* screen_text;
    const char* status_text;
  };
  const std::vector<Case> cases = {
      {"no input device", true, false, MicrophoneStatus::Granted, "granted", "granted"},
      {"never asked", true, true, MicrophoneStatus::NotDetermined, "granted", "not_determined"},
      {"screen refused", false, true, MicrophoneStatus::Restricted, "denied", "restricted"},
      {"denied", true, true, MicrophoneStatus::Denied, "granted", "denied"},
      {"unknown", true, false, MicrophoneStatus::Unknown, "granted", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.permissions->granted = c.screen;
    probe.permissions->microphone = c.status;
    // A null device makes the report's "microphone" false.
    if (!c.device) probe.host->device = nullptr;
    const auto report = nlohmann::json::parse(probe.body());
    // systemAudio stays true even when screen permission is refused.
    EXPECT_EQ(report["systemAudio"], true);
    EXPECT_EQ(report["microphone"], c.device);
    EXPECT_EQ(report["screenRecordingPermission"], c.screen_text);
    EXPECT_EQ(report["microphonePermission"], c.status_text);
    // One look at the screen, no prompt, and the device is never opened.
    EXPECT_EQ(probe.permissions->preflights, 1);
    EXPECT_EQ(probe.permissions->requests, 0);
    // The built count can only be checked when a device is present.
    if (probe.host->device) {
      EXPECT_EQ(probe.host->device->log->built, 0);
    }
  }
}

}  // namespace
}  // namespace plinthora::capture
