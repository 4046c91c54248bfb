#pragma once
// The local API server of the engine tests, the end-to-end tests and the
// benchmarks (tests/peers/api-server.mjs), and what the tests read from its
// log. Free of GoogleTest, so benchmarks can use it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/wav.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "tus/tus_peer.hpp"

namespace plinthora::engine::testing {

using namespace std::chrono_literals;

// tests/peers/api-server.mjs: live chunks, tus at /v1/uploads, scripted
// answers and a log of what it received.
class ApiPeer : public plinthora::testing::NodePeer {
 public:
  explicit ApiPeer(std::filesystem::path dir) : NodePeer("api-server.mjs", std::move(dir)) {}

  void control(const nlohmann::json& j) const {
    http::Request req("POST", base() + "/__control");
    req.with_body(j.dump()).time_limit(5s);
    auto got = client_.send(req);
    if (!got.ok() || got->status != 200) throw std::runtime_error("api peer control failed");
  }
  nlohmann::json log() const {
    http::Request req("GET", base() + "/__log");
    req.time_limit(5s);
    auto got = client_.send(req);
    if (!got.ok() || got->status != 200) throw std::runtime_error("api peer log failed");
    return nlohmann::json::parse(got->body);
  }
  // Live chunks of `meeting` that the server answered with 2xx.
  std::vector<nlohmann::json> accepted(const std::string& meeting) const {
    std::vector<nlohmann::json> out;
    const nlohmann::json all = log();
    for (const auto& c : all["chunks"]) {
      const int status = c["status"];
      if (c["meeting"] == meeting && status >= 200 && status <= 299) out.push_back(c);
    }
    return out;
  }

  // The tus uploads the server finished for one meeting.
  std::vector<nlohmann::json> finished(const std::string& meeting) const {
    std::vector<nlohmann::json> out;
    const nlohmann::json all = log();
    for (const auto& f : all["finished"])
      if (f["metadata"]["meetingId"] == meeting) out.push_back(f);
    return out;
  }
  std::filesystem::path upload_file(const std::string& id) const { return store() / "uploads" / id; }

 private:
  runtime::Runtime rt_{1, 1};
  mutable http::Client client_{rt_.handle()};
};

// Audio of one meeting that reached the server, live or merged, as
// [start, end) intervals in milliseconds.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> received_audio(const ApiPeer& api,
                                                                           const std::string& meeting) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  const auto duration = [](std::uint64_t bytes) {
    return (bytes - audio::kWavHeaderBytes) / 2 * 1000 / 16000;
  };
  for (const auto& c : api.accepted(meeting)) {
    const std::uint64_t at = std::stoull(c["offsetMs"].get<std::string>());
    spans.emplace_back(at, at + duration(c["size"].get<std::uint64_t>()));
  }
  for (const auto& f : api.finished(meeting)) {
    const std::uint64_t at = std::stoull(f["metadata"]["offsetMs"].get<std::string>());
    spans.emplace_back(at, at + duration(f["size"].get<std::uint64_t>()));
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

// The end of the gapless audio that starts at `from`; where a span is
// missing, the audio stops there.
inline std::uint64_t covered_until(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans,
                                   std::uint64_t from) {
  std::uint64_t end = from;
  for (const auto& [a, b] : spans) {
    if (a > end) break;
    end = std::max(end, b);
  }
  return end;
}

}  // namespace plinthora::engine::testing
