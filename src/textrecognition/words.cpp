#include "textrecognition/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plinthora::textrecognition {
namespace {

bool is_lone_letter(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  UChar32 c = 0;
  if (length == 0) return false;
  U8_NEXT(bytes, at, length, c);
  return at == length && c >= 0 && u_isUAlphabetic(c);
}

// An icon set just before a label's first letter is read as one more
// capital glued to it ("XCalogero", "ŞṢŞükrü"): a word that begins with a
// run of capitals and goes on in small letters keeps only the run's last
// capital. The Dutch IJ is one letter of two capitals.
std::string without_glued_capitals(const std::string& word) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int32_t>(word.size());
  std::vector<std::int32_t> starts;
  std::int32_t at = 0;
  UChar32 c = 0;
  while (at < length) {
    starts.push_back(at);
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !u_isUUppercase(c)) break;
  }
  // starts: the capitals' offsets, then that of the first other character.
  if (starts.size() < 3 || c < 0 || !u_isULowercase(c)) return word;
  const std::size_t capitals = starts.size() - 1;
  if (capitals == 2 && word.compare(0, 2, "IJ") == 0) return word;
  return word.substr(static_cast<std::size_t>(starts[capitals - 1]));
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
    line.text += in_line == 0 ? without_glued_capitals(word.text) : word.text;
    line.confidence += word.confidence;
    ++in_line;
  }
  close();
  return lines;
}

}  // namespace plinthora::textrecognition
