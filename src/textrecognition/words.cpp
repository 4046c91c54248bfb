#include "textrecognition/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plinthora::textrecognition {
namespace {

// A letter or a digit alone: what an icon is read as.
bool is_lone_letter(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  UChar32 c = 0;
  if (length == 0) return false;
  U8_NEXT(bytes, at, length, c);
  return at == length && c >= 0 && (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
}

// An icon set just before a label's first letter is read as one more
// letter glued to it ("XCalogero", "ŞṢŞükrü", "tĽubica"): a word that
// begins with a run of capitals, or with one small letter and a capital,
// and goes on in small letters keeps only the last capital. The Dutch IJ
// is one letter of two capitals.
std::string without_glued_capitals(const std::string& word) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int32_t>(word.size());
  std::vector<std::int32_t> starts;
  std::int32_t at = 0;
  UChar32 c = 0;
  while (at < length) {
    starts.push_back(at);
    U8_NEXT(bytes, at, length, c);
    // One small letter may stand first.
    if (c < 0 || !(u_isUUppercase(c) || (starts.size() == 1 && u_isULowercase(c)))) break;
  }
  // starts: the glued letters' and the capital's offsets, then that of the
  // first other character.
  if (starts.size() < 3 || c < 0 || !u_isULowercase(c)) return word;
  const std::size_t capitals = starts.size() - 1;
  if (capitals == 2 && word.compare(0, 2, "IJ") == 0) return word;
  return word.substr(static_cast<std::size_t>(starts[capitals - 1]));
}

// An icon just after a word (a pin after a name, a role icon before its
// role) is read as a capital or two glued to its end ("KovačevićŪ",
// "GroßkopfĮ"): a word whose last three letters before one or two capitals
// at its end are small loses those capitals. "PhD" and "GmbH" keep theirs,
// and so do words in capitals.
std::string without_trailing_capitals(const std::string& word) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int32_t>(word.size());
  std::vector<std::int32_t> starts;
  std::vector<UChar32> chars;
  for (std::int32_t at = 0; at < length;) {
    starts.push_back(at);
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return word;
    chars.push_back(c);
  }
  std::size_t end = chars.size();
  while (end > 0 && chars.size() - end < 3 && u_isUUppercase(chars[end - 1])) --end;
  const std::size_t capitals = chars.size() - end;
  if (capitals == 0 || capitals > 2 || end < 3) return word;
  for (std::size_t i = end - 3; i < end; ++i) {
    if (!u_isULowercase(chars[i])) return word;
  }
  return word.substr(0, static_cast<std::size_t>(starts[end]));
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
    line.text += without_trailing_capitals(in_line == 0 ? without_glued_capitals(word.text) : word.text);
    line.confidence += word.confidence;
    ++in_line;
  }
  close();
  return lines;
}

}  // namespace plinthora::textrecognition
