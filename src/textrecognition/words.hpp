#pragma once
// From the words read on one line's page to the lines the names thread is
// given. An icon set before a label, after it, or between a name and its
// role (a muted microphone, a crown, a pin) is no text, but the reader has
// nothing to read it as but a letter: it comes out as a lone letter or
// digit, read less surely than the letters of a word ("Nuria Yáñez Į
// Moderator"), or as letters glued to a word.

#include <string>
#include <vector>

#include "textrecognition/textrecognition.hpp"

namespace plinthora::textrecognition {

struct Word {
  std::string text;      // UTF-8
  float confidence = 0;  // 0 to 1
};

// A lone letter or digit read with a confidence below this is taken for an
// icon. Icons read so come out at 0.5 and below, most of them at 0; the lone
// letters of names, such as the Irish Ó, at 0.8 and above, and a small i
// in an interface typeface the model never saw at 0.63.
inline constexpr float kSureLoneLetter = 0.55f;

// The lines `words` make, in order: an icon taken for a lone letter is
// dropped, and where it stood between words it parts them into two lines,
// as the icon parts them on the screen; one read as letters glued to a
// line's first word or to a word's end goes too. Each line has the mean
// confidence of its words. No words give no line.
std::vector<Line> lines_of_words(const std::vector<Word>& words);

}  // namespace plinthora::textrecognition
