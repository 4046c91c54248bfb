#include "textrecognition/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
    line.text += word.text;
    line.confidence += word.confidence;
    ++in_line;
  }
  close();
  return lines;
}

}  // namespace plinthora::textrecognition
