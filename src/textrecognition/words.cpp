#include "textrecognition/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plinthora::textrecognition {
namespace {

// The characters of a word and the offset each begins at; empty for text
// that is not UTF-8, which no rule here changes.
struct Chars {
  std::vector<UChar32> chars;
  std::vector<std::int32_t> starts;
};

Chars decode(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  Chars out;
  for (std::int32_t at = 0; at < length;) {
    out.starts.push_back(at);
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return {};
    out.chars.push_back(c);
  }
  return out;
}

// A letter or a digit alone: what an icon is read as.
bool is_lone_letter(const std::string& text) {
  const auto cs = decode(text).chars;
  return cs.size() == 1 && (u_isUAlphabetic(cs[0]) || (U_GET_GC_MASK(cs[0]) & U_GC_N_MASK) != 0);
}

// An icon set just before a label's first letter is read as one more
// letter glued to it ("XCalogero", "ŞṢŞükrü", "tĽubica"): a word that
// begins with a run of capitals, or with one small letter and a capital,
// and goes on in small letters keeps only the last capital. The Dutch IJ
// is one letter of two capitals.
std::string without_glued_capitals(const std::string& word) {
  const Chars w = decode(word);
  const auto& cs = w.chars;
  // The glued letters and the capital: one small letter may stand first.
  std::size_t run = 0;
  while (run < cs.size() && (u_isUUppercase(cs[run]) || (run == 0 && u_isULowercase(cs[run])))) ++run;
  if (run < 2 || run == cs.size() || !u_isULowercase(cs[run])) return word;
  if (run == 2 && word.compare(0, 2, "IJ") == 0) return word;
  return word.substr(static_cast<std::size_t>(w.starts[run - 1]));
}

// An icon just after a word (a pin after a name, a role icon before its
// role) is read as a capital or two glued to its end ("KovačevićŪ",
// "GroßkopfĮ"): a word whose last three letters before one or two capitals
// at its end are small loses those capitals. "PhD" and "GmbH" keep theirs,
// and so do words in capitals.
std::string without_trailing_capitals(const std::string& word) {
  const Chars w = decode(word);
  const auto& cs = w.chars;
  std::size_t end = cs.size();
  while (end > 0 && cs.size() - end < 3 && u_isUUppercase(cs[end - 1])) --end;
  const std::size_t capitals = cs.size() - end;
  if (capitals == 0 || capitals > 2 || end < 3) return word;
  for (std::size_t i = end - 3; i < end; ++i) {
    if (!u_isULowercase(cs[i])) return word;
  }
  return word.substr(0, static_cast<std::size_t>(w.starts[end]));
}

// The Dutch IJ is one letter, both halves capital at a word's start
// ("IJsselmuiden", "IJzerman"), and the network reads its J small. An I and
// a j that begin a word before a consonant are that letter: words and names
// that begin with "Ij" have a vowel after it ("Ijeoma", "Ijaz").
std::string with_dutch_ij(const std::string& word) {
  const auto cs = decode(word).chars;
  if (cs.size() < 3 || cs[0] != 'I' || cs[1] != 'j') return word;
  const UChar32 next = cs[2];
  if (!u_isULowercase(next) ||
      std::u32string_view(U"aeiouyáéíóúàèìòùäëïöüâêîôû").find(static_cast<char32_t>(next)) !=
          std::u32string_view::npos)
    return word;
  return "IJ" + word.substr(2);
}

}  // namespace

std::vector<Line> lines_of_words(const std::vector<Word>& words) {
  std::vector<Line> lines;
  Line line;
  int in_line = 0;
  const auto close = [&] {
    if (in_line > 0) {
      line.confidence /= static_cast<float>(in_line);
      lines.push_back(std::move(line));
    }
    line = Line{};
    in_line = 0;
  };
  for (const Word& word : words) {
    if (is_lone_letter(word.text) && word.confidence < kSureLoneLetter) {
      close();
      continue;
    }
    if (in_line > 0) line.text += ' ';
    line.text += with_dutch_ij(
        without_trailing_capitals(in_line == 0 ? without_glued_capitals(word.text) : word.text));
    line.confidence += word.confidence;
    ++in_line;
  }
  close();
  return lines;
}

}  // namespace plinthora::textrecognition
