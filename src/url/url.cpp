/*
 * Parses URL strings into Url values and reads their parts back. Url keeps one serialized string,
 * href_, with 32-bit offsets marking where each component starts or ends, so every accessor is a
 * slice of it. Url::parse goes through Parser::run, which trims and cleans the input;
 * Parser::parse then walks a state machine over it, collecting each component into its own string
 * and copying parts of a base URL where the input is relative. build lays those strings out into
 * href_ and records the offsets.
 */
#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "url/host.hpp"
#include "url/percent.hpp"

namespace plinthora::url {

namespace {

using detail::append_encoded;
using detail::EncodeSet;

constexpr int kEof = -1;
// Offsets into href_ are uint32, so neither the input nor the serialized result may be longer than
// this.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

enum class Kind : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Switching on the length first limits each comparison to the one or two schemes of that size.
// Anything unlisted, "blob" included, is kOther, and every other kind counts as special, file
// included.
Kind kind_of(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return Kind::kWs;
      break;
    case 3:
      if (scheme == "wss") return Kind::kWss;
      if (scheme == "ftp") return Kind::kFtp;
      break;
    case 4:
      if (scheme == "http") return Kind::kHttp;
      if (scheme == "file") return Kind::kFile;
      break;
    case 5:
      if (scheme == "https") return Kind::kHttps;
      break;
    default:
      break;
  }
  return Kind::kOther;
}

// -1 for schemes without a default never equals a parsed port, which lies between 0 and 65535.
int default_port(Kind k) {
  switch (k) {
    case Kind::kHttp:
    case Kind::kWs:
      return 80;
    case Kind::kHttps:
    case Kind::kWss:
      return 443;
    case Kind::kFtp:
      return 21;
    default:
      return -1;
  }
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Lower-cases ASCII letters by adding 32; every other value passes through unchanged.
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// A drive letter is a letter plus ':' or '|', as in "C|"; only the ':' form counts as normalized.
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Recognizes "%2e" and "%2E" as an escaped dot, so ".%2e" and "%2e%2E" also count as ".." below.
bool is_dot_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}
bool is_single_dot(std::string_view s) { return s == "." || is_dot_2e(s); }
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_2e(s.substr(1))) || (is_dot_2e(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default:
      return false;
  }
}

}  // namespace

// Credentials begin right after "://". Without credentials username_end_ equals host_start_ and
// the slice is empty.
std::string_view Url::username_view() const {
  return has_host_ ? slice(scheme_end_ + 3, username_end_) : std::string_view();
}

// Credentials exist only when username_end_ stops short of host_start_. A ':' there starts the
// password, which runs up to the '@' just before the host.
std::string_view Url::password_view() const {
  if (username_end_ < host_start_ && href_[username_end_] == ':')
    return slice(username_end_ + 1, host_start_ - 1);
  return {};
}

// The path ends at whichever of the query or the fragment comes first, or at the end. It excludes
// any "/." that build inserts before it.
std::string_view Url::path_view() const {
  std::uint32_t end = query_start_      ? *query_start_
                      : fragment_start_ ? *fragment_start_
                                        : static_cast<std::uint32_t>(href_.size());
  return slice(pathname_start_, end);
}

// The leading '?' is dropped, so a lone "?" gives an empty but present query.
std::optional<std::string_view> Url::query_view() const {
  if (!query_start_) return std::nullopt;
  std::uint32_t end = fragment_start_ ? *fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return slice(*query_start_ + 1, end);
}

std::string Url::scheme() const { return std::string(scheme_view()); }
std::string Url::username() const { return std::string(username_view()); }
std::string Url::password() const { return std::string(password_view()); }
std::optional<std::string> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string(host_view());
}
std::optional<std::uint16_t> Url::port() const { return port_; }
std::string Url::pathname() const { return std::string(path_view()); }
std::optional<std::string> Url::query() const {
  auto q = query_view();
  if (!q) return std::nullopt;
  return std::string(*q);
}
std::optional<std::string> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return href_.substr(*fragment_start_ + 1);
}
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return kind_of(scheme_view()) != Kind::kOther; }

// Returns the scheme, host and port as text for the special network schemes, and "null" for every
// other URL.
std::string Url::origin() const {
  Kind k = kind_of(scheme_view());
  if (k == Kind::kOther && scheme_view() == "blob") {
    // A blob URL belongs to the origin of the URL it wraps, when that one
    // is http or https.
    auto inner = Url::parse(path_view());
    if (inner.ok()) {
      Kind ik = kind_of(inner->scheme_view());
      if (ik == Kind::kHttp || ik == Kind::kHttps) return inner->origin();
    }
    return "null";
  }
  if (k == Kind::kOther || k == Kind::kFile) return "null";
  // scheme "://" host [":" port] is a prefix of href_ without credentials.
  std::string out;
  // The six extra bytes cover ':' plus a five-digit port.
  out.reserve(scheme_end_ + 3 + (host_end_ - host_start_) + 6);
  out.append(href_, 0, scheme_end_ + 3);
  out.append(host_view());
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

// Holds one parse's components as separate strings while the state machine runs. run creates a
// fresh Parser for each call, so every field starts empty.
class Parser {
 public:
  static Result<Url> run(std::string_view input, const Url* base);

 private:
  enum class State : std::uint8_t {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  const char* parse(std::string_view in, const Url* base);
  Result<Url> build() const;

  bool special() const { return kind_ != Kind::kOther; }
  // kind_ is recomputed on every scheme change, base copies included, and special() reads it.
  void set_scheme(std::string_view s) {
    scheme_.assign(s);
    kind_ = kind_of(scheme_);
  }
  // The base was already serialized, so these texts arrive escaped and are not escaped again.
  void copy_authority(const Url& base) {
    username_.assign(base.username_view());
    password_.assign(base.password_view());
    has_host_ = base.has_host_;
    host_.assign(base.host_view());
    port_ = base.port_;
  }
  void copy_path(const Url& base) {
    path_.assign(base.path_view());
    opaque_ = base.opaque_path_;
  }
  // The presence of the query is copied too, which keeps "?" apart from no query.
  void copy_query(const Url& base) {
    auto q = base.query_view();
    has_query_ = q.has_value();
    query_.assign(q.value_or(std::string_view()));
  }
  void start_query() {
    has_query_ = true;
    query_.clear();
  }
  void start_fragment() {
    has_fragment_ = true;
    fragment_.clear();
  }
  // Several states hand over to the query or the fragment the same way.
  bool open_query_or_fragment(int c, State& state) {
    if (c == '?') {
      start_query();
      state = State::kQuery;
      return true;
    }
    if (c == '#') {
      start_fragment();
      state = State::kFragment;
      return true;
    }
    return false;
  }
  // The path is kept serialized ("/a/b"): each segment follows a '/', and
  // the empty list is the empty string.
  void shorten_path() {
    // Cuts the last "/segment" at the final '/'. A file path holding only a normalized drive
    // letter, "/C:", is kept, so ".." cannot climb above the drive. An empty path stays empty.
    if (path_.empty()) return;
    auto last = path_.rfind('/');
    if (kind_ == Kind::kFile && last == 0 && is_normalized_drive_letter(std::string_view(path_).substr(1)))
      return;
    path_.resize(last);
  }

  std::string scheme_;
  Kind kind_ = Kind::kOther;
  std::string username_;
  std::string password_;
  bool has_host_ = false;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  // opaque_ marks a path kept as plain text rather than segments; has_query_ and has_fragment_
  // keep an absent part apart from an empty one.
  bool opaque_ = false;
  bool has_query_ = false;
  std::string query_;
  bool has_fragment_ = false;
  std::string fragment_;
};

// Rejects over-long input, trims leading and trailing bytes up to 0x20 (C0 controls and space),
// drops every tab, LF and CR, and replaces ill-formed UTF-8 with U+FFFD. A copy is made only when
// the scan shows one is needed, and pure ASCII skips the UTF-8 check.
Result<Url> Parser::run(std::string_view input, const Url* base) {
  if (input.size() > kMaxLength) return err(kTooLong);

  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string_view in = input.substr(b, e - b);

  bool has_tab_or_newline = false, has_non_ascii = false;
  for (char c : in) {
    has_tab_or_newline |= (c == '\t' || c == '\n' || c == '\r');
    has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  std::string cleaned;
  if (has_tab_or_newline) {
    cleaned.reserve(in.size());
    for (char c : in) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    in = cleaned;
  }
  std::string repaired;
  if (has_non_ascii && detail::repair_utf8(in, repaired)) in = repaired;

  Parser p;
  if (const char* failure = p.parse(in, base)) return err(failure);
  return p.build();
}

const char* Parser::parse(std::string_view in, const Url* base) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  auto rest = [&](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };

  State state = State::kSchemeStart;
  std::string buffer;  // the scheme, then the path segment being read
  std::ptrdiff_t p = 0;
  // p advances after every step. "--p" hands the same character to the next state, "p = -1"
  // restarts at index 0, and "p = end - 1" resumes at end after a bulk scan. The loop stops only
  // when p reaches n after a step, so a state that backs up at the end still gets its kEof turn.
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::kScheme;
        } else {
          // No letter first means no scheme, so this character is reprocessed as relative input.
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          set_scheme(buffer);
          buffer.clear();
          if (kind_ == Kind::kFile) {
            state = State::kFile;
          } else if (special() && base && base->scheme_view() == scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            opaque_ = true;
            path_.clear();
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all, as in "a b:". The buffer is discarded and parsing restarts at
          // index 0, because the loop adds 1 to -1.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        // With an opaque-path base only fragment-only input such as "#x" is allowed, and it keeps
        // the base's scheme, path and query. The '#' is consumed here, so kFragment starts after
        // it.
        if (!base) return "relative URL without a base";
        if (base->opaque_path_ && c != '#') return "relative URL with a cannot-be-a-base base";
        if (base->opaque_path_) {
          set_scheme(base->scheme_view());
          copy_path(*base);
          copy_query(*base);
          start_fragment();
          state = State::kFragment;
        } else {
          state = base->scheme_view() == "file" ? State::kFile : State::kRelative;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // The scheme comes from the base here, so special() now follows the base.
        set_scheme(base->scheme_view());
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(*base);
          copy_path(*base);
          copy_query(*base);
          if (!open_query_or_fragment(c, state) && c != kEof) {
            has_query_ = false;
            query_.clear();
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      // A second slash, or a backslash for special schemes, starts a new authority. Otherwise only
      // the base's authority is kept and the path restarts empty, so "/x" gives "/x".
      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority(*base);
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority: {
        // Credentials end at the last '@' before the host's end; earlier
        // '@'s are part of them (and escaped as such).
        std::ptrdiff_t end = p;
        std::ptrdiff_t at_sign = -1;
        for (; end < n; ++end) {
          char ch = in[end];
          if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special())) break;
          if (ch == '@') at_sign = end;
        }
        if (at_sign >= 0) {
          // Only the first ':' splits, so in "u:p:q" the password is "p:q", stored as "p%3Aq".
          std::string_view info = in.substr(p, at_sign - p);
          auto colon = info.find(':');
          append_encoded(username_, info.substr(0, colon), detail::kUserinfo);
          if (colon != std::string_view::npos)
            append_encoded(password_, info.substr(colon + 1), detail::kUserinfo);
          if (at_sign + 1 == end) return "empty host";
          p = at_sign + 1;
        }
        state = State::kHost;
        --p;
        break;
      }

      case State::kHost: {
        std::ptrdiff_t end = p;
        // Colons inside [...] belong to an IPv6 address, not to a port.
        bool in_brackets = false;
        for (; end < n; ++end) {
          char ch = in[end];
          if (ch == ':' && !in_brackets) break;
          if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special())) break;
          if (ch == '[') in_brackets = true;
          if (ch == ']') in_brackets = false;
        }
        std::string_view text = in.substr(p, end - p);
        const bool port_follows = at(end) == ':';
        if (text.empty() && (port_follows || special())) return "empty host";
        if (const char* failure = detail::parse_host(text, special(), host_)) return failure;
        has_host_ = true;
        if (port_follows) {
          state = State::kPort;
          // p stops on the ':' so the port state starts at the next character; otherwise p = end -
          // 1 hands the terminator to kPathStart.
          p = end;
        } else {
          state = State::kPathStart;
          p = end - 1;
        }
        break;
      }

      case State::kPort: {
        std::ptrdiff_t end = p;
        std::uint32_t value = 0;
        // Fails as soon as the value passes 65535, which also keeps the uint32 from overflowing on
        // long digit runs.
        for (; end < n && is_digit(in[end]); ++end) {
          value = value * 10 + static_cast<std::uint32_t>(in[end] - '0');
          if (value > 65535) return "invalid port number";
        }
        int d = at(end);
        // Anything after the digits other than the end or a path, query or fragment start fails,
        // so "h:8a" is rejected.
        if (d != kEof && d != '/' && d != '?' && d != '#' && !(d == '\\' && special()))
          return "invalid port number";
        if (end > p) {
          if (static_cast<int>(value) == default_port(kind_)) {
            port_.reset();
          } else {
            port_ = static_cast<std::uint16_t>(value);
          }
        }
        state = State::kPathStart;
        p = end - 1;
        break;
      }

      case State::kFile:
        set_scheme("file");
        has_host_ = true;
        host_.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme_view() == "file") {
          has_host_ = base->has_host_;
          host_.assign(base->host_view());
          copy_path(*base);
          copy_query(*base);
          // Same as kRelative, except that input starting with a drive letter replaces the base
          // path instead of shortening it.
          if (!open_query_or_fragment(c, state) && c != kEof) {
            has_query_ = false;
            query_.clear();
            if (!starts_with_drive_letter(rest(p))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme_view() == "file") {
            has_host_ = base->has_host_;
            host_.assign(base->host_view());
            if (!starts_with_drive_letter(rest(p))) {
              std::string_view path = base->path_view();
              auto end = path.find('/', 1);
              std::string_view first =
                  path.empty() ? path : path.substr(1, end == path.npos ? path.npos : end - 1);
              if (is_normalized_drive_letter(first)) {
                path_.push_back('/');
                path_.append(first);
              }
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost: {
        std::ptrdiff_t end = p;
        while (end < n && in[end] != '/' && in[end] != '\\' && in[end] != '?' && in[end] != '#') ++end;
        std::string_view text = in.substr(p, end - p);
        p = end - 1;
        if (is_drive_letter(text)) {
          // "file://C|/": the would-be host is the path's first segment.
          buffer.assign(text);
          // p = end - 1 makes kPath see the terminator next, so the buffered letter becomes the
          // first segment, with '|' turned into ':'.
          state = State::kPath;
        } else if (text.empty()) {
          host_.clear();
          state = State::kPathStart;
        } else {
          host_.clear();
          if (const char* failure = detail::parse_host(text, true, host_)) return failure;
          // For file URLs "localhost" means the same as no host.
          if (host_ == "localhost") host_.clear();
          state = State::kPathStart;
        }
        break;
      }

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (!open_query_or_fragment(c, state) && c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        // Each segment collects in buffer and is committed at a terminator: ".." drops the
        // previous segment and "." adds nothing. Before a non-slash end both leave a trailing '/',
        // so "/a/.." gives "/" and "/a/." gives "/a/".
        const bool slash = c == '/' || (c == '\\' && special());
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) path_.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) path_.push_back('/');
          } else {
            // A drive letter as the first file segment is normalized, so "C|" becomes "C:".
            if (kind_ == Kind::kFile && path_.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            path_.push_back('/');
            path_.append(buffer);
          }
          buffer.clear();
          // Switches to the query or fragment when the terminator is '?' or '#'; after a slash the
          // path goes on.
          open_query_or_fragment(c, state);
        } else {
          // Appends the whole run up to the next terminator at once, escaped with the path set.
          std::ptrdiff_t end = p;
          for (; end < n; ++end) {
            char ch = in[end];
            if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special())) break;
          }
          append_encoded(buffer, in.substr(p, end - p), detail::kPath);
          p = end - 1;
        }
        break;
      }

      case State::kOpaquePath:
        if (open_query_or_fragment(c, state)) break;
        if (c == ' ') {
          // A space right before the query or fragment is escaped so that
          // it survives their removal.
          int next = at(p + 1);
          path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          std::ptrdiff_t end = p;
          while (end < n && in[end] != '?' && in[end] != '#' && in[end] != ' ') ++end;
          append_encoded(path_, in.substr(p, end - p), detail::kC0Control);
          p = end - 1;
        }
        break;

      case State::kQuery: {
        // The query runs to the first '#'. Special schemes use kSpecialQuery, which also escapes
        // the single quote. Setting p = end lets the loop's increment step past the '#'.
        auto hash = in.find('#', static_cast<std::size_t>(p));
        std::ptrdiff_t end = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
        append_encoded(query_, in.substr(p, end - p), special() ? detail::kSpecialQuery : detail::kQuery);
        if (end < n) {
          start_fragment();
          state = State::kFragment;
          p = end;
        } else {
          p = n;
        }
        break;
      }

      case State::kFragment:
        // Everything left is fragment text; later '#' characters stay as they are.
        if (p < n) append_encoded(fragment_, in.substr(p), detail::kFragment);
        p = n;
        break;
    }
    if (p >= n) break;
  }
  return nullptr;
}

// Adds up the serialized length first, so an over-long result fails before anything is written and
// href_ is reserved once. The fixed extra 2 covers a "/." that may precede the path. Each part is
// then appended in order, and mark() records the offsets as it goes.
Result<Url> Parser::build() const {
  std::string port_text;
  if (port_) port_text = std::to_string(*port_);
  std::size_t size = scheme_.size() + 1 + path_.size() + 2;
  if (has_host_) size += 2 + username_.size() + password_.size() + 2 + host_.size() + 1 + port_text.size();
  if (has_query_) size += 1 + query_.size();
  if (has_fragment_) size += 1 + fragment_.size();
  if (size > kMaxLength) return err(kTooLong);

  Url url;
  std::string& h = url.href_;
  h.reserve(size);
  auto mark = [&h] { return static_cast<std::uint32_t>(h.size()); };
  h += scheme_;
  url.scheme_end_ = mark();
  h.push_back(':');
  if (has_host_) {
    h += "//";
    // Credentials are written only when non-empty, and a password without a username gives
    // "//:p@h". Without credentials username_end_ equals host_start_, which password_view relies
    // on.
    if (!username_.empty() || !password_.empty()) {
      h += username_;
      url.username_end_ = mark();
      if (!password_.empty()) {
        h.push_back(':');
        h += password_;
      }
      h.push_back('@');
    } else {
      url.username_end_ = mark();
    }
    url.host_start_ = mark();
    h += host_;
    url.host_end_ = mark();
    if (port_) {
      h.push_back(':');
      h += port_text;
    }
  } else {
    // All three offsets coincide, so the username, password and host views come back empty.
    url.username_end_ = url.host_start_ = url.host_end_ = mark();
    // Without it "//x" would read back as a host.
    if (!opaque_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') h += "/.";
  }
  url.pathname_start_ = mark();
  h += path_;
  if (has_query_) {
    url.query_start_ = mark();
    h.push_back('?');
    h += query_;
  }
  if (has_fragment_) {
    url.fragment_start_ = mark();
    h.push_back('#');
    h += fragment_;
  }
  url.port_ = port_;
  url.has_host_ = has_host_;
  url.opaque_path_ = opaque_;
  return url;
}

Result<Url> Url::parse(std::string_view input) { return Parser::run(input, nullptr); }

Result<Url> Url::parse(std::string_view input, const Url& base) { return Parser::run(input, &base); }

}  // namespace plinthora::url
