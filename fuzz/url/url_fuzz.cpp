// Addresses come from settings files, the environment and servers'
// "Location" answers: whatever the bytes, parsing must not crash or read
// outside its input, and a parsed URL's serialization must read back as
// itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using plinthora::url::Url;

void check_fixed_point(const Url& u) {
  auto again = Url::parse(u.href());
  if (!again.ok() || again->href() != u.href()) std::abort();
  // Accessors slice the serialization; they must stay inside it.
  std::size_t total = u.scheme().size() + u.username().size() + u.password().size() +
                      u.host().value_or("").size() + u.pathname().size() + u.query().value_or("").size() +
                      u.fragment().value_or("").size();
  if (total > u.href().size()) std::abort();
  (void)u.origin();
}

const Url* base_for(std::uint8_t selector) {
  static const plinthora::Result<Url> bases[] = {
      Url::parse("http://user:pw@example.com:8080/a/b/c?q#f"),
      Url::parse("file:///C:/dir/file"),
      Url::parse("sc://host/p/q"),
      Url::parse("mailto:someone@example.com"),
  };
  return selector < 4 ? &bases[selector].value() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a base (or none); a heap copy of exactly the rest
  // lets AddressSanitizer see any read past the end.
  const Url* base = base_for(static_cast<std::uint8_t>(data[0] % 5));
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  auto* copy = new char[input.size()];
  input.copy(copy, input.size());
  std::string_view view(copy, input.size());
  auto parsed = base ? Url::parse(view, *base) : Url::parse(view);
  delete[] copy;
  if (parsed.ok()) check_fixed_point(*parsed);
  return 0;
}
