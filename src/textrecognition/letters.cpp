#include "textrecognition/letters.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plinthora::textrecognition {
namespace {

constexpr char kMagic[4] = {'P', 'L', 'W', '1'};

std::uint32_t read32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 0x811C9DC5u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x01000193u;
  }
  return h;
}

// A reading's letters lower-cased, and whether it is upper-case; empty when
// it holds anything but letters and the marks set on them.
struct Lowered {
  std::string text;
  bool upper = false;
};

// One code point as UTF-8; empty for what is none.
std::string utf8_of(UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  bool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, U8_MAX_LENGTH, c, error);
  return error ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

Lowered lowered(const std::string& reading) {
  Lowered out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reading.data());
  const auto length = static_cast<std::int32_t>(reading.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    const bool mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
    if (c < 0 || !(u_isUAlphabetic(c) || mark)) return {};
    if (u_isUUppercase(c)) out.upper = true;
    const std::string low = utf8_of(u_tolower(c));
    if (low.empty()) return {};
    out.text += low;
  }
  return out;
}

// A lower-case letter without its marks, with the letters that are one
// stroke apart taken as one: ł as l, ı as i. What a letter read twice over
// shares with itself.
UChar32 folded(const std::string& low) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(low.data());
  const auto length = static_cast<std::int32_t>(low.size());
  std::int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, at, length, c);
  if (c < 0) return c;
  if (c == 0x0142) return 'l';
  if (c == 0x0131) return 'i';
  UChar decomposed[8];
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return c;
  const std::int32_t n = unorm2_getDecomposition(nfd, c, decomposed, 8, &status);
  if (U_FAILURE(status) || n <= 0) return c;
  UChar32 base = 0;
  std::int32_t i = 0;
  U16_NEXT(decomposed, i, n, base);
  return base;
}

// A lower-case letter beyond ASCII: one with a mark, or a letter of its own
// such as ł or ð. The word list spells many words both with their marks and
// without, so it cannot tell a mark from none, only one mark from another.
bool marked(const std::string& low) { return low.size() > 1; }

// The one code point `text` is, if it is one.
std::optional<UChar32> single_code_point(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  UChar32 c = 0;
  if (length > 0) U8_NEXT(bytes, at, length, c);
  if (length == 0 || c < 0 || at != length) return std::nullopt;
  return c;
}

// One letter beyond ASCII alone, as the table pairs them.
bool one_beyond_ascii(const std::string& low) { return marked(low) && single_code_point(low); }

// The same letter with the other marks above that are a short level stroke
// at label sizes: tilde, macron and breve ("ã" gives "ā" and "ă"). The two
// dots of a diaeresis run together into such a stroke ("ä" gives all
// three); a stroke does not come apart into two dots.
std::vector<std::string> level_stroke_twins(const std::string& reading) {
  constexpr UChar32 kMarks[] = {0x0303, 0x0304, 0x0306};
  constexpr UChar32 kDiaeresis = 0x0308;
  const auto c = single_code_point(reading);
  if (!c) return {};
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  UChar decomposed[4];
  const std::int32_t n = U_SUCCESS(status) ? unorm2_getRawDecomposition(nfc, *c, decomposed, 4, &status) : -1;
  if (U_FAILURE(status) || n != 2 || U16_IS_SURROGATE(decomposed[0])) return {};
  const UChar32 base = decomposed[0], mark = decomposed[1];
  if (mark != kDiaeresis && std::find(std::begin(kMarks), std::end(kMarks), mark) == std::end(kMarks))
    return {};
  std::vector<std::string> twins;
  for (const UChar32 other : kMarks) {
    const UChar32 twin = other == mark ? -1 : unorm2_composePair(nfc, base, other);
    std::string text = twin < 0 ? std::string() : utf8_of(twin);
    if (!text.empty()) twins.push_back(std::move(text));
  }
  return twins;
}

// Whether x and y are a and b, in either order.
bool are(const std::string& x, const std::string& y, const char* a, const char* b) {
  return (x == a && y == b) || (x == b && y == a);
}

// l and i: two plain strokes in a sans-serif face, the i's dot a pixel or
// two at label sizes ("Tagiiaferri", "Jurrlaan"). The word list spells
// words with either as they are, so it can tell the one from the other.
bool stroke_alike(const std::string& x, const std::string& y) { return are(x, y, "l", "i"); }

// ł beside l, ı beside i: a letter read twice, once with its stroke.
bool one_stroke_apart(const std::string& x, const std::string& y) {
  return are(x, y, "ł", "l") || are(x, y, "ı", "i");
}

}  // namespace

LetterWindows::LetterWindows(std::string_view table) {
  if (table.size() < 8 || std::memcmp(table.data(), kMagic, 4) != 0) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
  const std::size_t n = read32(bytes + 4);
  if (table.size() - 8 != 6 * n) return;
  keys_ = bytes + 8;
  counts_ = keys_ + 4 * n;
  size_ = n;
}

unsigned LetterWindows::count(std::string_view window) const {
  const std::uint32_t key = fnv1a(window);
  std::size_t low = 0, high = size_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint32_t at = read32(keys_ + 4 * mid);
    if (at == key)
      return static_cast<unsigned>(counts_[2 * mid]) | static_cast<unsigned>(counts_[2 * mid + 1]) << 8;
    if (at < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return 0;
}

namespace {

// The word's letters as chosen so far, lower-cased, with what stands
// around each in the word list's windows.
class Context {
 public:
  explicit Context(const std::vector<LetterChoices>& letters) {
    for (const LetterChoices& letter : letters) {
      letters_.push_back(letter.choices.empty() ? Lowered{} : lowered(letter.choices.front().first));
    }
  }
  const std::string& operator[](std::size_t i) const { return letters_[i].text; }
  bool upper(std::size_t i) const { return letters_[i].upper; }
  void set(std::size_t i, Lowered letter) { letters_[i] = std::move(letter); }
  void erase(std::size_t i) { letters_.erase(letters_.begin() + static_cast<std::ptrdiff_t>(i)); }

  // The letter at `i` + `offset`, or the word's edge: what is no letter
  // ends the word's letters as its ends do.
  std::string at(std::size_t i, std::ptrdiff_t offset) const {
    const char* edge = offset < 0 ? "^" : "$";
    const std::ptrdiff_t step = offset < 0 ? -1 : 1;
    for (std::ptrdiff_t k = step;; k += step) {
      const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + k;
      if (j < 0 || j >= static_cast<std::ptrdiff_t>(letters_.size()) ||
          letters_[static_cast<std::size_t>(j)].text.empty())
        return edge;
      if (k == offset) return letters_[static_cast<std::size_t>(j)].text;
    }
  }

 private:
  std::vector<Lowered> letters_;
};

double log_count(unsigned n) { return std::log(n + 0.5); }

// The confidence a twin the network did not read is weighed with: below
// any reading it made.
constexpr float kTwinReading = 0.01f;

// A letter read twice over, once with its mark and once without or with
// another ("Wlładysława", "Ildikóó", "ṢȘerbănoiu"), where the word list
// holds the single letter between the same neighbours far more often than
// the pair: the two become one letter with the readings of both.
void merge_doubles(std::vector<LetterChoices>& letters, Context& context, const LetterWindows& windows) {
  for (std::size_t i = 0; i + 1 < letters.size(); ++i) {
    const std::string x = context[i], y = context[i + 1];
    // Some faces draw ł as a t with its stroke ("Matłgorzata"): the t is no
    // reading of another letter, only of the ł.
    const bool t_for_stroke = x == "t" && y == "ł";
    if (x.empty() || y.empty() ||
        (!t_for_stroke && (folded(x) != folded(y) || (!(marked(x) && marked(y)) && !one_stroke_apart(x, y)))))
      continue;
    if (context.upper(i) != context.upper(i + 1)) continue;
    const std::string l2 = context.at(i, -2), l1 = context.at(i, -1);
    const std::string r1 = context.at(i + 1, 1), r2 = context.at(i + 1, 2);
    unsigned pair5 = 0, pair3 = 0, one5 = 0, one3 = 0;
    if (t_for_stroke) {
      // The table holds no window centred on a t: both are centred on
      // the ł, so that a t that is one ("Bartłomiej") stays.
      pair5 = windows.count(l1 + x + y + r1 + r2);
      pair3 = windows.count(x + y + r1);
      one5 = windows.count(l2 + l1 + y + r1 + r2);
      one3 = windows.count(l1 + y + r1);
    } else {
      pair5 = windows.count(l2 + l1 + x + y + r1);
      pair3 = windows.count(l1 + x + y);
      for (const std::string* z : {&x, &y}) {
        one5 = std::max(one5, windows.count(l2 + l1 + *z + r1 + r2));
        one3 = std::max(one3, windows.count(l1 + *z + r1));
      }
    }
    const bool five = pair5 > 0 || one5 > 0;
    if (!five && pair3 == 0 && one3 == 0) continue;
    const double gain = five ? log_count(one5) - log_count(pair5) : log_count(one3) - log_count(pair3);
    // The network draws out a marked letter it is unsure of over the
    // columns of two ("Brandãão", "ȘȘerbănoiu"): the same marked letter
    // twice after a neighbour the word list never doubles it after is that
    // letter once, however few words hold it once there.
    const bool never_doubled = x == y && marked(x) && pair3 == 0 && pair5 == 0;
    if (gain < kDoubleReading && !never_doubled) continue;
    LetterChoices& kept = letters[i];
    if (t_for_stroke) kept.choices.clear();
    for (const auto& [text, confidence] : letters[i + 1].choices) {
      auto same = std::find_if(kept.choices.begin(), kept.choices.end(),
                               [&text = text](const auto& choice) { return choice.first == text; });
      if (same == kept.choices.end()) {
        kept.choices.emplace_back(text, confidence);
      } else {
        same->second = std::max(same->second, confidence);
      }
    }
    std::stable_sort(kept.choices.begin(), kept.choices.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    letters.erase(letters.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    context.erase(i + 1);
    context.set(i, lowered(kept.choices.front().first));
  }
}

// Whether the m at `i`, its neighbours chosen, is an r and an n closed up:
// the network reads the one letter it sees, with no second reading.
bool rn_for_m(const Context& context, std::size_t i, const LetterWindows& windows) {
  const std::string before = context.at(i, -2) + context.at(i, -1);
  const std::string after = context.at(i, 1) + context.at(i, 2);
  const unsigned rn = windows.count(before + "[rn]" + after);
  const unsigned m = windows.count(before + "[m]" + after);
  return rn >= kRnWords && log_count(rn) - log_count(m) >= kRnForM;
}

// How many letters from `i` on, an m read with an n close below it among
// them and n's beside it, are nn: the run of m's and n's that starts there,
// of two or three letters, where the word list holds nn between its
// neighbours so much more often than the run as read. None, 0.
std::size_t nn_run(const std::vector<LetterChoices>& letters, const std::vector<std::string>& chosen,
                   const Context& context, std::size_t i, const LetterWindows& windows) {
  const auto m_or_n = [&](std::size_t j) { return chosen[j] == "m" || chosen[j] == "n"; };
  if (!m_or_n(i) || (i > 0 && m_or_n(i - 1))) return 0;
  std::size_t end = i;
  bool close_m = false;
  std::string run;
  for (; end < chosen.size() && m_or_n(end); ++end) {
    run += chosen[end];
    if (chosen[end] != "m") continue;
    const auto& choices = letters[end].choices;
    close_m = close_m || std::any_of(choices.begin(), choices.end(), [&](const auto& c) {
                return c.first == "n" && choices.front().second - c.second <= kCloseN;
              });
  }
  const std::size_t length = end - i;
  if (!close_m || length < 2 || length > 3 || run.find('n') == std::string::npos) return 0;
  const std::string before = context.at(i, -2) + context.at(i, -1);
  const std::string after = context.at(end - 1, 1) + context.at(end - 1, 2);
  const unsigned nn = windows.count(before + "[nn]" + after);
  const unsigned read = windows.count(before + "[" + run + "]" + after);
  return nn >= kRnWords && log_count(nn) - log_count(read) >= kRnForM ? length : 0;
}

// The reading of letter `i` to take: the best, or a close one that the word
// list holds so much more often between the same neighbours: a marked
// letter for a marked one, l for i or i for l.
// `context` learns the choice.
const std::string& choose_letter(const std::vector<std::pair<std::string, float>>& choices, Context& context,
                                 std::size_t i, const LetterWindows& windows) {
  const std::string& best = choices.front().first;
  const bool weighed = marked(context[i]) || context[i] == "l" || context[i] == "i";
  if (choices.size() < 2 || !weighed) return best;
  struct Candidate {
    const std::string* text;
    Lowered low;
    float confidence;
    unsigned five = 0, three = 0;
  };
  std::vector<Candidate> candidates;
  for (const auto& [text, confidence] : choices) {
    if (choices.front().second - confidence > kCloseReading) continue;
    Lowered low = lowered(text);
    const bool admitted = (marked(low.text) && marked(context[i])) || low.text == context[i] ||
                          stroke_alike(low.text, context[i]);
    if (!admitted || low.upper != context.upper(i)) continue;
    candidates.push_back({&text, std::move(low), confidence});
  }
  if (candidates.size() < 2) return best;
  const std::string l2 = context.at(i, -2), l1 = context.at(i, -1);
  const std::string r1 = context.at(i, 1), r2 = context.at(i, 2);
  bool any_five = false, any_three = false;
  for (Candidate& c : candidates) {
    c.five = windows.count(l2 + l1 + c.low.text + r1 + r2);
    c.three = windows.count(l1 + c.low.text + r1);
    any_five = any_five || c.five > 0;
    any_three = any_three || c.three > 0;
  }
  if (!any_five && !any_three) return best;
  const auto score = [&](const Candidate& c) {
    return c.confidence + kPointsPerNat * log_count(any_five ? c.five : c.three);
  };
  const Candidate& pick =
      *std::max_element(candidates.begin(), candidates.end(),
                        [&](const Candidate& a, const Candidate& b) { return score(a) < score(b); });
  context.set(i, pick.low);
  return *pick.text;
}

// The letters that take a hook below: each with its cedilla form and its
// comma form.
struct HookPair {
  std::string_view cedilla, comma;
};
constexpr HookPair kHookPairs[] = {{"ş", "ș"}, {"Ş", "Ș"}, {"ţ", "ț"}, {"Ţ", "Ț"}};

// The pair `reading` is one of.
std::optional<HookPair> hook_of(const std::string& reading) {
  for (const HookPair& pair : kHookPairs) {
    if (reading == pair.cedilla || reading == pair.comma) return pair;
  }
  return std::nullopt;
}

}  // namespace

void one_hook_form(std::vector<std::vector<LetterChoices>>& words) {
  struct Hooked {
    LetterChoices* letter;
    HookPair pair;
  };
  std::vector<Hooked> hooked;
  for (auto& word : words) {
    for (LetterChoices& letter : word) {
      if (letter.choices.empty()) continue;
      if (const auto hook = hook_of(letter.choices.front().first)) hooked.push_back({&letter, *hook});
    }
  }
  if (hooked.size() < 2) return;
  // Per form, cedilla then comma: the sum of its readings, and whether
  // every letter was read as it closely.
  double sum[2] = {0, 0};
  bool fits[2] = {true, true};
  for (const Hooked& h : hooked) {
    const float best = h.letter->choices.front().second;
    for (int comma = 0; comma < 2; ++comma) {
      const std::string_view form = comma ? h.pair.comma : h.pair.cedilla;
      const auto read = std::find_if(h.letter->choices.begin(), h.letter->choices.end(),
                                     [form](const auto& choice) { return choice.first == form; });
      if (read == h.letter->choices.end() || best - read->second > kCloseReading) {
        fits[comma] = false;
      } else {
        sum[comma] += read->second;
      }
    }
  }
  bool comma = false;
  if (fits[0] && fits[1] && sum[0] != sum[1]) {
    comma = sum[1] > sum[0];
  } else if (fits[0] != fits[1]) {
    comma = fits[1];
  } else {
    return;
  }
  for (const Hooked& h : hooked) {
    auto& choices = h.letter->choices;
    const std::string_view kept = comma ? h.pair.comma : h.pair.cedilla;
    const std::string_view dropped = comma ? h.pair.cedilla : h.pair.comma;
    // The letter keeps the confidence it was read with: only its hook is
    // the line's.
    std::vector<std::pair<std::string, float>> out{{std::string(kept), choices.front().second}};
    for (auto& choice : choices) {
      if (choice.first != kept && choice.first != dropped) out.push_back(std::move(choice));
    }
    choices = std::move(out);
  }
}

void one_language(std::vector<std::vector<LetterChoices>>& words, const LetterWindows& windows) {
  // Every letter's reading, lower-cased, where it is one beyond ASCII, and
  // where it stands.
  struct Read {
    LetterChoices* letter;
    std::string low;
    std::size_t word, at;
  };
  std::vector<Read> line;
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t i = 0; i < words[w].size(); ++i) {
      LetterChoices& letter = words[w][i];
      if (letter.choices.empty()) continue;
      Lowered low = lowered(letter.choices.front().first);
      if (one_beyond_ascii(low.text)) line.push_back({&letter, std::move(low.text), w, i});
    }
  }
  if (line.size() < 2) return;
  // A letter stands with itself in every word that holds it.
  const auto shared = [&windows](const std::string& a, const std::string& b) -> unsigned {
    if (a == b) return 0xFFFF;
    return windows.count(a < b ? a + "&" + b : b + "&" + a);
  };
  for (Read& read : line) {
    auto& choices = read.letter->choices;
    const float best = choices.front().second;
    const bool upper = lowered(choices.front().first).upper;
    // The other letters of the line to weigh it by. A neighbour on the
    // same letter may be this letter read twice over ("Gusmāão"), whose
    // two readings would each rule out the other.
    std::vector<const Read*> others;
    for (const Read& other : line) {
      const bool beside = other.word == read.word && (other.at + 1 == read.at || read.at + 1 == other.at);
      if (&other != &read && !(beside && folded(other.low) == folded(read.low))) others.push_back(&other);
    }
    if (others.empty()) continue;
    // A best reading that shares no word with a letter of the line may be
    // the same letter under another level stroke, which the network need
    // not have read at all ("Magalhāes" beside "Gonçalo"): those are
    // weighed too, below every reading it made.
    const bool best_never = std::any_of(others.begin(), others.end(),
                                        [&](const Read* other) { return shared(read.low, other->low) == 0; });
    auto readings = choices;
    if (best_never) {
      for (std::string& twin : level_stroke_twins(choices.front().first)) {
        if (std::none_of(readings.begin(), readings.end(),
                         [&twin](const auto& r) { return r.first == twin; }))
          readings.emplace_back(std::move(twin), kTwinReading);
      }
    }
    // Its readings beyond ASCII in the case of the best, with the words
    // each shares with every other letter.
    struct Candidate {
      std::size_t at;
      std::vector<unsigned> shared;
      bool held = true;
    };
    std::vector<Candidate> candidates;
    for (std::size_t c = 0; c < readings.size(); ++c) {
      const Lowered low = lowered(readings[c].first);
      if (readings[c].second <= 0 || !one_beyond_ascii(low.text) || low.upper != upper) continue;
      Candidate candidate{c, {}};
      for (const Read* other : others) {
        candidate.shared.push_back(shared(low.text, other->low));
        candidate.held = candidate.held && candidate.shared.back() >= kSharedWords;
      }
      candidates.push_back(std::move(candidate));
    }
    if (candidates.size() < 2 || candidates.front().at != 0) continue;
    std::vector<bool> dropped(readings.size(), false);
    for (const Candidate& c : candidates) {
      for (const Candidate& other : candidates) {
        if (!other.held || &other == &c) continue;
        for (std::size_t m = 0; m < c.shared.size(); ++m) {
          if (c.shared[m] < kSharedWords &&
              log_count(other.shared[m]) - log_count(c.shared[m]) >= kApartLanguages) {
            dropped[c.at] = true;
          }
        }
      }
    }
    // The best gives way to the best reading beyond ASCII that stays, not to
    // whatever was read next; to one read far below it only where it never
    // shares a word with a letter of the line ("Frățilä" read with ă a
    // distant second).
    std::size_t first = 0;
    if (dropped[0]) {
      for (const Candidate& c : candidates) {
        if (!dropped[c.at] && (first == 0 || readings[c.at].second > readings[first].second)) first = c.at;
      }
      if (best - readings[first].second > kCloseReading && !best_never) {
        dropped[0] = false;
        first = 0;
      }
    }
    if (std::none_of(dropped.begin(), dropped.end(), [](bool d) { return d; })) continue;
    std::vector<std::pair<std::string, float>> kept{std::move(readings[first])};
    // A twin the network never read stands in for the best with its
    // confidence.
    if (first >= choices.size()) kept.front().second = best;
    for (std::size_t c = 0; c < readings.size(); ++c) {
      if (!dropped[c] && c != first && c < choices.size()) kept.push_back(std::move(readings[c]));
    }
    choices = std::move(kept);
    read.low = lowered(choices.front().first).text;
  }
}

std::string choose_letters(std::vector<LetterChoices> letters, const LetterWindows& windows) {
  Context context(letters);
  merge_doubles(letters, context, windows);
  std::vector<std::string> chosen(letters.size());
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const auto& choices = letters[i].choices;
    if (!choices.empty()) chosen[i] = choose_letter(choices, context, i, windows);
  }
  std::string word;
  for (std::size_t i = 0; i < letters.size();) {
    if (const std::size_t run = nn_run(letters, chosen, context, i, windows)) {
      word += "nn";
      i += run;
      continue;
    }
    word += chosen[i] == "m" && rn_for_m(context, i, windows) ? "rn" : chosen[i];
    ++i;
  }
  return word;
}

}  // namespace plinthora::textrecognition
