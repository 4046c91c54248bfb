/*
 * Gives each test its own directory under the system temporary folder, removed with its whole tree
 * when the TempDir goes away, plus helpers that write, read and list files byte for byte and build
 * recognizable sample runs.
 */
#pragma once
// A private scratch directory per test, and small file helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/wav.hpp"

namespace plinthora::queue::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "plinthora-queue-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in the string's own buffer, so tmpl holds the created
    // path afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void put(const fs::path& path, const std::string& bytes) {
  // Missing parents are created, so a test can write deep inside a meeting folder in one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline void put(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  put(path, std::string(bytes.begin(), bytes.end()));
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `n` samples, distinct per `seed`, so concatenations can be checked.
inline std::vector<std::int16_t> samples(std::size_t n, int seed) {
  std::vector<std::int16_t> s(n);
  // Example: seed 1 gives 1000, 1001 … 1976 and repeats from 1000 at i = 977, while seed 2 starts
  // at 2000, so runs of seeds 1 and 2 never share a value.
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<std::int16_t>(seed * 1000 + static_cast<int>(i % 977));
  return s;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Any listing error, a missing directory included, just ends the loop, so the result is empty or
  // partial instead of an exception.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace plinthora::queue::testing
