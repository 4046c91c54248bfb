// URLs per second over the conformance data set, beside Node's built-in
// parser on the same inputs in the same run. Every base is parsed from its
// text each time, as `new URL(input, base)` does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using plinthora::url::Url;

// Each trial parses every case kRounds times. The same count goes to the node script, so both
// sides do equal work.
constexpr int kRounds = 1000;
const char* const kData = PLINTHORA_SOURCE_DIR "/tests/url/data/urltestdata.json";

struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Gives the length of the parsed href, or 0 when the input or its base fails to parse. measure
// sums these lengths so the parse results are used.
std::size_t parse_case(const Case& c) {
  if (!c.base) {
    auto u = Url::parse(c.input);
    return u.ok() ? u->href().size() : 0;
  }
  auto base = Url::parse(*c.base);
  if (!base.ok()) return 0;
  auto u = Url::parse(c.input, *base);
  return u.ok() ? u->href().size() : 0;
}

struct Figure {
  double per_second;
  double seconds;
};

// The best of a few trials: other work on the machine only ever slows a
// trial down.
constexpr int kTrials = 3;

Figure measure(const std::vector<Case>& cases) {
  // An untimed pass runs first, so the first trial does not pay for a cold start.
  for (const auto& c : cases) benchmark::DoNotOptimize(parse_case(c));
  Figure best{0, 0};
  for (int t = 0; t < kTrials; ++t) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (int r = 0; r < kRounds; ++r) {
      for (const auto& c : cases) bytes += parse_case(c);
    }
    benchmark::DoNotOptimize(bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Example: 800 cases × 1000 rounds in 0.5 s gives 1,600,000 URLs/s. Only a trial faster than
    // the best so far replaces it.
    const double per_second = static_cast<double>(cases.size()) * kRounds / seconds;
    if (per_second > best.per_second) best = {per_second, seconds};
  }
  return best;
}

std::optional<nlohmann::json> run_node() {
  // The paths are wrapped in single quotes for the shell that popen runs. kRounds and kTrials go
  // along so node repeats the same work.
  const std::string command = "node '" PLINTHORA_SOURCE_DIR "/bench/url/bench_url.mjs' '" +
                              std::string(kData) + "' " + std::to_string(kRounds) + " " +
                              std::to_string(kTrials);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) out.append(chunk, n);
  try {
    // Anything that is not one JSON document, including empty output when node cannot run, gives
    // nullopt, and the report then prints "unavailable".
    return nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void report(const char* label, std::size_t count, const Figure& ours, const nlohmann::json* node) {
  std::printf("%s (%zu inputs x %d rounds, best of %d trials)\n", label, count, kRounds, kTrials);
  std::printf("  plinthora::url  %12.0f URLs/s  (%.3f s)\n", ours.per_second, ours.seconds);
  if (node) {
    const double theirs = node->at("perSecond").get<double>();
    std::printf("  node URL.parse  %12.0f URLs/s  (%.3f s)\n", theirs, node->at("seconds").get<double>());
    std::printf("  ratio ours/node %12.2f\n", ours.per_second / theirs);
  } else {
    std::printf("  node URL.parse  unavailable\n");
  }
}

}  // namespace

int main() {
  std::ifstream file(kData);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", kData);
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<Case> all, valid;
  for (const auto& c : nlohmann::json::parse(text.str())) {
    // Entries that are not objects are skipped. A base is kept only when it is a string, so a null
    // base counts as none.
    if (!c.is_object()) continue;
    Case k{c.at("input").get<std::string>(), std::nullopt};
    if (c.contains("base") && c.at("base").is_string()) k.base = c.at("base").get<std::string>();
    // valid holds the cases that parse here, judged by a nonzero href length.
    if (parse_case(k) > 0) valid.push_back(k);
    all.push_back(std::move(k));
  }

  const Figure ours_all = measure(all);
  const Figure ours_valid = measure(valid);
  const auto node = run_node();
  // Without node output, both reports print the node line as unavailable.
  const nlohmann::json* node_all = node ? &node->at("all") : nullptr;
  const nlohmann::json* node_valid = node ? &node->at("valid") : nullptr;
  report("all inputs, failures included", all.size(), ours_all, node_all);
  report("inputs that parse", valid.size(), ours_valid, node_valid);
  return 0;
}
