/*
 * Turns the host text of a URL into its serialized form, appending it to `out` and returning
 * nullptr or one of the fixed failure texts below. parse_host picks the route: bracketed text goes
 * to the IPv6 parser, and hosts of non-special schemes are only checked and percent-encoded.
 * Special hosts are percent-decoded and mapped to ASCII, by lower-casing or, when non-ASCII bytes
 * or an "xn--" label appear, through one shared ICU UTS #46 object. The result is then checked for
 * forbidden bytes and reparsed as IPv4 when its last label reads as a number.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "url/percent.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace plinthora::url::detail {
namespace {

constexpr const char* kIdnaError = "invalid international domain name";
constexpr const char* kDomainCharError = "invalid domain character";
constexpr const char* kIpv4Error = "invalid IPv4 address";
constexpr const char* kIpv6Error = "invalid IPv6 address";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the digit's value in base 16, or -1; callers compare the result against their own radix,
// so the same function serves octal and decimal digits too.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes no host may contain, opaque or not; '%' is absent so that opaque hosts can carry escapes.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also reject every C0 control, DEL and '%'. Escapes are decoded before this check, so a
// '%' left over comes from a malformed or doubly escaped sequence such as "%2541".
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 -------------------------------------------------------------------

// Values past 32 bits are clamped: they fail every range check the same way.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// A "0x" or "0X" prefix means hex, and any other leading '0' followed by more digits means octal;
// otherwise the part is decimal. The bare prefix "0x" reads as 0, "08" fails because 8 is not an
// octal digit, and an empty part fails. Clamping at kTooBig keeps value * 16 + 15 far from uint64
// overflow however long the digits run.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// A single trailing dot is ignored, and a lone "." is not a number. The last label counts if it is
// all decimal digits or parses in any radix, so "a.0x" goes to the IPv4 parser (and fails there)
// while "example.com" does not, since "com" has no decimal reading.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  auto dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes one to four dot-separated parts after dropping one trailing dot; an empty part or a fifth
// part fails, and the count check runs before parsing so even an empty fifth part is caught.
const char* parse_ipv4(std::string_view s, std::string& out) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.size() - start : dot - start);
    if (count == 4) return kIpv4Error;
    auto n = parse_ipv4_number(part);
    if (!n) return kIpv4Error;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return kIpv4Error;
  }
  std::uint64_t last = numbers[count - 1];
  // All but the last part must fit a byte, and the last fills every remaining byte, so its bound
  // is 2^(8*(5-count)): 2^32 for one part, 2^8 for four.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return kIpv4Error;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return nullptr;
}

// ---- IPv6 -------------------------------------------------------------------

const char* parse_ipv6(std::string_view in, std::string& out) {
  // Builds up to eight 16-bit pieces of at most four hex digits each, with at most one "::" whose
  // slot is kept in `compress`, and an optional dotted IPv4 tail that fills two pieces.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Yields -1 past the end, so every lookahead below needs no bounds check.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  // A leading colon is valid only as "::"; the first value after it then lands in piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return kIpv6Error;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return kIpv6Error;
    // A ':' at the start of a piece is the second colon of "::", since the first was consumed
    // after the previous piece; a second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return kIpv6Error;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read; a fifth stays at `p` and fails the checks below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    // A '.' means the digits just read begin an IPv4 tail, so the parser rewinds to them and
    // reparses them as decimal. The tail needs two free pieces, hence piece > 6 fails.
    if (at(p) == '.') {
      if (length == 0) return kIpv6Error;
      p -= length;
      if (piece > 6) return kIpv6Error;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return kIpv6Error;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return kIpv6Error;
        // Each decimal part is at most 255 with no leading zero: in "01" the second digit arrives
        // while v4 is already 0 and fails.
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int digit = at(p) - '0';
          if (v4 == -1) {
            v4 = digit;
          } else if (v4 == 0) {
            return kIpv6Error;
          } else {
            v4 = v4 * 10 + digit;
          }
          if (v4 > 255) return kIpv6Error;
          ++p;
        }
        // Two decimal parts fill one piece, high byte first: "1.2" becomes 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return kIpv6Error;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A trailing single colon, as in "1:", fails.
      if (at(p) == -1) return kIpv6Error;
    } else if (at(p) != -1) {
      return kIpv6Error;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces written after `compress` to the end, last first, leaving zeros between. In
  // "1::2", 1 sits at index 0, 2 at index 2 and compress is 2; one swap moves 2 to index 7, giving
  // 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kIpv6Error;
  }

  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The previous piece already wrote its ':', so a run in the middle or at the end needs one
      // more colon, and only a run at index 0 writes both. Jumping to the run's end with continue
      // also skips the trailing ':', so 1,0,0,0,0,0,0,0 prints "[1::]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    // Lower-case hex without leading zeros; shift 0 always prints, so a lone zero piece prints
    // "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        out.push_back(hex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return nullptr;
}

// ---- domains ----------------------------------------------------------------

class Uts46 {
 public:
  // If ICU fails to open the object, idna_ stays null and every to_ascii call fails, which
  // parse_domain reports as kIdnaError.
  Uts46() {
    UErrorCode status = U_ZERO_ERROR;
    idna_ = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
    if (U_FAILURE(status)) idna_ = nullptr;
  }
  ~Uts46() {
    if (idna_) uidna_close(idna_);
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;

  // ToASCII with CheckHyphens and VerifyDnsLength off: ICU cannot switch
  // those checks off, so their error bits are ignored here. They never
  // change ICU's output, only report.
  bool to_ascii(std::string_view domain, std::string& out) const {
    // Inputs longer than INT32_MAX / 4 bytes are refused, which keeps the int32 casts below in
    // range.
    if (!idna_ || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
    std::array<char, 256> stack;
    std::vector<char> heap;
    char* dest = stack.data();
    std::int32_t capacity = static_cast<std::int32_t>(stack.size());
    // The first try uses the 256-byte stack buffer. On overflow ICU reports the needed length, and
    // the one retry uses a heap buffer of that size plus one; an overflow on the retry counts as a
    // failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      std::int32_t len = uidna_nameToASCII_UTF8(
          idna_, domain.data(), static_cast<std::int32_t>(domain.size()), dest, capacity, &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        heap.resize(static_cast<std::size_t>(len) + 1);
        dest = heap.data();
        capacity = static_cast<std::int32_t>(heap.size());
        continue;
      }
      if (U_FAILURE(status)) return false;
      constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
      if (info.errors & ~ignored) return false;
      out.append(dest, static_cast<std::size_t>(len));
      return true;
    }
    return false;
  }

 private:
  UIDNA* idna_ = nullptr;
};

// Never destroyed: threads still parsing while the process exits must not
// find it closed.
const Uts46& uts46() {
  // A function-local static is initialized once, even when the first calls run concurrently.
  static const Uts46* instance = new Uts46;
  return *instance;
}

// Pure ASCII labels of which none is Punycode map to themselves in lower
// case under UTS #46 with these options; ICU is only needed for the rest.
bool needs_idna(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return true;
    // Matches an "xn--" label in any letter case at the start of the domain or right after a dot;
    // the size check keeps domain[i + 3] in range.
    if ((i == 0 || domain[i - 1] == '.') && domain.size() - i >= 4 && (c == 'x' || c == 'X') &&
        (domain[i + 1] == 'n' || domain[i + 1] == 'N') && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

const char* parse_domain(std::string_view input, std::string& out) {
  // Percent-decoding first: "%41" and "A" name the same host.
  std::string decoded;
  std::string_view domain = input;
  // Only well-formed %XX triples are decoded, and a lone or malformed '%' is copied and later
  // rejected as a forbidden domain character. Decoding runs once, so "%2541" becomes "%41", not
  // "A".
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
          hex_value(input[i + 2]) >= 0) {
        decoded.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
        i += 2;
      } else {
        decoded.push_back(input[i]);
      }
    }
    domain = decoded;
  }

  // `out` may already hold other text, so `start` marks where this domain begins.
  const std::size_t start = out.size();
  if (!needs_idna(domain)) {
    out += ascii_lower(domain);
  } else {
    // Decoded bytes that are not UTF-8 decode to U+FFFD, which UTS #46
    // disallows: no need to hand them to ICU.
    std::string repaired;
    // Only the return value is used here; `repaired` is scratch.
    if (repair_utf8(domain, repaired)) return kIdnaError;
    if (!uts46().to_ascii(domain, out)) return kIdnaError;
  }
  std::string_view ascii(out.data() + start, out.size() - start);
  if (ascii.empty()) return kIdnaError;
  for (char c : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return kDomainCharError;
  }
  if (ends_in_number(ascii)) {
    std::string v4(ascii);
    out.resize(start);
    return parse_ipv4(v4, out);
  }
  return nullptr;
}

// Opaque hosts keep '%' and are not decoded; only bytes of the forbidden host set fail. C0
// controls and bytes from 0x7F up are escaped as %XX by the kC0Control set, so a space fails while
// a non-ASCII byte is escaped.
const char* parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return kDomainCharError;
  }
  append_encoded(out, input, kC0Control);
  return nullptr;
}

}  // namespace

bool repair_utf8(std::string_view in, std::string& out) {
  // Valid input, the common case, is neither copied nor touched.
  if (is_valid_utf8(in)) return false;
  out = to_valid_utf8(in);
  return true;
}

// A leading '[' commits to IPv6, so a missing closing ']' fails instead of falling back to a
// domain. Empty text succeeds as an opaque host but fails as a domain with kIdnaError.
const char* parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kIpv6Error;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (!special) return parse_opaque_host(input, out);
  return parse_domain(input, out);
}

}  // namespace plinthora::url::detail
