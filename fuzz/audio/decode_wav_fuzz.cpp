// The decoder reads chunk files that may have been truncated or damaged on
// disk; it must never read outside its input, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap copy of exactly `size` bytes, so AddressSanitizer catches any
  // read past the end.
  std::vector<std::uint8_t> copy(data, data + size);
  auto r = plinthora::audio::decode_wav(copy);
  if (r.ok()) {
    // Re-encoding and decoding what was read must give it back unchanged.
    auto again = plinthora::audio::decode_wav(plinthora::audio::encode_wav(*r));
    if (!again.ok() || *again != *r) std::abort();
  }
  return 0;
}
