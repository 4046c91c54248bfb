// "settings.json" may have been edited by hand and the address comes from
// the page as typed: whatever the bytes, the readers must not crash, what the
// file reader accepts must survive being written and read again, and a
// normalised address must normalise to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plinthora::settings;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto read = read_settings(text); read.ok()) {
    auto again = read_settings(written_form(*read));
    if (!again.ok() || again->web_url != read->web_url) std::abort();
  }

  if (auto address = parse_web_url(text); address.ok()) {
    const std::string scheme = address->scheme();
    if ((scheme != "http" && scheme != "https") || !address->host() || address->host()->empty()) std::abort();
    auto again = parse_web_url(address->href());
    if (!again.ok() || again->href() != address->href()) std::abort();
  }
  return 0;
}
