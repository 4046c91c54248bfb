#include "names/tally.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "names/screen_text.hpp"
#include "textrecognition/letters.hpp"

namespace plinthora::names {
namespace {

// One Unicode scalar value of a UTF-8 text and where it stands.
struct Char {
  UChar32 c;
  std::size_t begin, end;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    out.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
  }
  return out;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }
bool is_alphabetic(UChar32 c) { return u_isUAlphabetic(c); }
bool is_alphanumeric(UChar32 c) { return is_alphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }
bool is_upper(UChar32 c) { return (c >= 'A' && c <= 'Z') || u_isUUppercase(c); }

bool is_role_separator(UChar32 c) {
  return c == ',' || c == '-' || c == '|' || c == 0x00B7 || c == 0x2013 || c == 0x2022;
}

bool is_rejected(UChar32 c) {
  if (c >= '0' && c <= '9') return true;
  constexpr std::u32string_view kRejected = U":@/\\|%#&_=+<>[]{}()?!\"\u201C\u201D\u2026";
  return kRejected.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

template <class Pred>
std::string_view trim_end(std::string_view s, Pred drop) {
  const auto cs = decode(s);
  std::size_t end = s.size();
  for (auto it = cs.rbegin(); it != cs.rend() && drop(it->c); ++it) end = it->begin;
  return s.substr(0, end);
}

template <class Pred>
std::string_view trim(std::string_view s, Pred drop) {
  const auto cs = decode(s);
  std::size_t begin = s.size();
  for (const Char& ch : cs) {
    if (!drop(ch.c)) {
      begin = ch.begin;
      break;
    }
  }
  return trim_end(s.substr(begin), drop);
}

std::string_view trim_space(std::string_view s) { return trim(s, is_space); }
std::string_view trim_space_end(std::string_view s) { return trim_end(s, is_space); }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

std::string collapse_whitespace(std::string_view line) {
  std::string out;
  bool in_word = false;
  for (const Char& ch : decode(line)) {
    if (is_space(ch.c)) {
      in_word = false;
      continue;
    }
    if (!in_word && !out.empty()) out += ' ';
    in_word = true;
    out.append(line.substr(ch.begin, ch.end - ch.begin));
  }
  return out;
}

enum class Strip { Again, Stop, Reject };

// One round of role stripping: a trailing "(role, role)" group or a trailing
// "- role" tail comes off; anything else in parentheses rejects the line.
Strip strip_role_once(std::string& text) {
  text = std::string(trim_space_end(text));
  if (text.find('(') != std::string::npos && !text.empty() && text.back() == ')') {
    const std::size_t open = text.rfind('(');
    const std::string_view content = std::string_view(text).substr(open + 1, text.size() - open - 2);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = content.find(',', start);
      if (!is_role(content.substr(start, comma == std::string_view::npos ? comma : comma - start))) {
        return Strip::Reject;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    text = std::string(trim_space_end(std::string_view(text).substr(0, open)));
    return Strip::Again;
  }
  const auto cs = decode(text);
  const auto sep =
      std::find_if(cs.rbegin(), cs.rend(), [](const Char& ch) { return is_role_separator(ch.c); });
  if (sep == cs.rend()) return Strip::Stop;
  const std::string_view tail = trim_space(std::string_view(text).substr(sep->end));
  if (tail.empty() || !is_role(tail)) return Strip::Stop;
  text = std::string(trim_space_end(std::string_view(text).substr(0, sep->begin)));
  return Strip::Again;
}

// Meeting windows set names in sans-serif faces, where a capital I is the
// plain stroke of a small l and the reader takes the one for the other. A
// word that begins with l and goes on in small letters, and is neither a
// particle nor interface vocabulary, is no word of a name as read; with the
// I it is one ("lonescu", "llse"). Unless the word list starts words so
// after an l more than 1/kCapitalIShare times as often as after an I: then
// it is a word of the interface in a language the stop words do not cover
// ("Videó leállítása", "Bagikan layar"). Names that begin with an I start
// as words do after an I at least a ninth as often as after an l ("^^ios"
// for Iosif, "^^iev" for Ieva); words of the interface seldom a twentieth
// ("^^lay", "^^lob", "^^lis").
constexpr double kCapitalIShare = 0.08;

bool read_capital_i_as_l(std::string_view word) {
  const auto cs = decode(word);
  if (cs.size() < 2 || cs[0].c != 'l' || !u_isULowercase(cs[1].c)) return false;
  const std::string lower = to_lower(word);
  if (contains(PARTICLES, lower) || contains(STOP_WORDS, lower)) return false;
  static const textrecognition::LetterWindows windows{textrecognition::letter_table()};
  std::string rest =
      to_lower(word.substr(cs[1].begin, (cs.size() > 2 ? cs[2].end : cs[1].end) - cs[1].begin));
  if (cs.size() == 2) rest += '$';
  const unsigned after_l = windows.count("^^l" + rest);
  return after_l == 0 || windows.count("^^i" + rest) >= kCapitalIShare * after_l;
}

enum class WordKind { Capitalised, Particle, Rejected };

WordKind classify_word(std::string_view word, bool inner) {
  std::string bare = to_lower(word);
  while (!bare.empty() && bare.back() == '.') bare.pop_back();
  if (contains(STOP_WORDS, bare)) return WordKind::Rejected;
  const auto cs = decode(word);
  if (cs.empty()) return WordKind::Rejected;
  for (const Char& ch : cs) {
    if (!is_alphabetic(ch.c) && ch.c != 0x2019 && ch.c != '\'' && ch.c != '-' && ch.c != '.') {
      return WordKind::Rejected;
    }
  }
  if (is_upper(cs.front().c)) {
    int letters = 0, upper = 0;
    for (const Char& ch : cs) {
      if (!is_alphabetic(ch.c)) continue;
      ++letters;
      if (is_upper(ch.c)) ++upper;
    }
    return letters >= 4 && upper == letters ? WordKind::Rejected : WordKind::Capitalised;
  }
  return inner && contains(PARTICLES, to_lower(word)) ? WordKind::Particle : WordKind::Rejected;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_role(std::string_view text) { return contains(ROLE_WORDS, to_lower(trim_space(text))); }

std::optional<std::string> clean_name(std::string_view line) {
  std::string text = collapse_whitespace(line);
  // A role badge on a line of its own ("Co-host" under a name) is no name,
  // though stripping its tail at the hyphen would leave a word that looks
  // like one, accepted alone because a role came off.
  if (is_role(text)) return std::nullopt;
  bool role_stripped = false;
  while (true) {
    const Strip step = strip_role_once(text);
    if (step == Strip::Reject) return std::nullopt;
    if (step == Strip::Stop) break;
    role_stripped = true;
  }

  std::string name(trim(text, [](UChar32 c) { return !is_alphanumeric(c) && c != '.' && c != '\''; }));
  const auto cs = decode(name);
  if (name.size() < 2 || cs.size() > 40) return std::nullopt;
  if (std::any_of(cs.begin(), cs.end(), [](const Char& ch) { return is_rejected(ch.c); }))
    return std::nullopt;

  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const std::size_t space = name.find(' ', start);
    words.push_back(std::string_view(name).substr(start, space == std::string::npos ? space : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (words.size() > 4 || (words.size() == 1 && !role_stripped)) return std::nullopt;
  for (std::string_view word : words) {
    if (read_capital_i_as_l(word)) name[static_cast<std::size_t>(word.data() - name.data())] = 'I';
  }

  bool capitalised = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const WordKind kind = classify_word(words[i], i > 0 && i + 1 < words.size());
    if (kind == WordKind::Rejected) return std::nullopt;
    capitalised = capitalised || kind == WordKind::Capitalised;
  }
  if (!capitalised || !is_upper(decode(words.back()).front().c)) return std::nullopt;
  return name;
}

bool NameTally::observe(const std::vector<std::string>& texts) {
  const std::vector<std::string> before = confirmed();
  std::vector<std::string> seen;
  for (const std::string& text : texts) {
    std::optional<std::string> name = clean_name(text);
    if (!name) continue;
    std::string key = to_lower(*name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    auto found = counts_.find(key);
    if (found != counts_.end()) {
      ++found->second.second;
    } else {
      counts_.emplace(std::move(key), std::make_pair(std::move(*name), std::uint32_t{1}));
    }
  }
  if (counts_.size() > kPruneAbove) {
    std::erase_if(counts_, [&](const auto& entry) { return entry.second.second < min_count_; });
  }
  return confirmed() != before;
}

std::vector<std::string> NameTally::confirmed() const {
  std::vector<const std::pair<std::string, std::uint32_t>*> entries;
  for (const auto& [key, entry] : counts_) {
    if (entry.second >= min_count_) entries.push_back(&entry);
  }
  // Byte order of UTF-8 is code-point order; std::string compares bytes as
  // unsigned char through char_traits<char>::compare.
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    if (a->second != b->second) return a->second > b->second;
    return a->first < b->first;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < entries.size() && i < kMaxReported; ++i) out.push_back(entries[i]->first);
  return out;
}

}  // namespace plinthora::names

namespace plinthora::capture::screen_text {

std::vector<std::string> confident(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const TextLine& line : lines) {
    if (!std::isnan(line.confidence) && line.confidence >= 0.5f) out.push_back(line.text);
  }
  return out;
}

}  // namespace plinthora::capture::screen_text
