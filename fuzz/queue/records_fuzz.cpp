// "meta.json" and the tus state files are read back after crashes and by
// later versions of the program; whatever bytes they hold, the readers must
// not crash, and what they accept must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "queue/records.hpp"

namespace {

template <class Parse>
void round_trip(const std::string& text, Parse parse) {
  auto first = parse(text);
  if (!first.ok()) return;
  const std::string written = plinthora::queue::to_json(*first);
  auto second = parse(written);
  if (!second.ok() || !(*second == *first)) std::abort();
  if (plinthora::queue::to_json(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  round_trip(text, plinthora::queue::parse_meeting_meta);
  round_trip(text, plinthora::queue::parse_tus_state);
  return 0;
}
