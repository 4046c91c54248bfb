#pragma once
// Between two close readings of a letter, the one the words of Latin-script
// languages hold. At the sizes meeting windows draw their labels, the mark
// over a letter is a pixel or two, and the network reads "Erdõs" or "Gyðri"
// with the right letter a close second: among the letters it reads as
// nearly as well, the one that stands more often between the same
// neighbours in a large word list is taken.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plinthora::textrecognition {

// The readings of one letter of a word, best first, each with the
// recogniser's confidence in it (0 to 100).
struct LetterChoices {
  std::vector<std::pair<std::string, float>> choices;  // UTF-8
};

// How many words of the list a window of letters stands in: a letter with
// one or two lower-case letters on either side, ^ before a word and $ after
// it ("rdős$", "^gy", "yőr"). Two letters beyond ASCII in code point order
// with & between them ("ă&ț") count the words both stand in; rn or m in
// brackets with two letters on either side ("jø[rn]$$") the words that
// hold it there. Made of a table in the form
// training/names/letter_windows.py writes; a table of another form counts
// nothing. It reads the table where it lies, so the bytes must outlive it.
class LetterWindows {
 public:
  explicit LetterWindows(std::string_view table);
  bool empty() const { return size_ == 0; }
  unsigned count(std::string_view window) const;

 private:
  const unsigned char* keys_ = nullptr;
  const unsigned char* counts_ = nullptr;
  std::size_t size_ = 0;
};

// A reading is weighed against the best by kPointsPerNat confidence points
// for each factor of e by which the word list holds it more often between
// the same neighbours; one read more than kCloseReading points below the
// best is never taken.
inline constexpr float kPointsPerNat = 6.0f;
inline constexpr float kCloseReading = 40.0f;
// Two neighbouring readings of one letter, with and without its mark, are
// taken for one letter where the word list holds the one letter between
// their neighbours e^kDoubleReading times as often as the two; the same
// marked letter twice, where the list never holds the two, is one letter.
inline constexpr double kDoubleReading = 3.0;

// At label sizes r and n close up into an m ("Bjøm", "Čemý"). An m is
// taken for the two where the word list holds rn between its two
// neighbours on either side in at least kRnWords words, and e^kRnForM
// times as often as m.
inline constexpr unsigned kRnWords = 4;
inline constexpr double kRnForM = 2.0;
// So too the first n of two joins the second's stem ("Gumnel", "Hamnnele"
// for Gunnel, Hannele): an m read with an n no more than kCloseN points
// below it, beside an n, is taken with its n's for nn where the word list
// holds nn between their two neighbours on either side as rn above.
inline constexpr float kCloseN = 25.0f;

// The word the letters make, each the best reading or a close one that the
// word list holds so much more often there; an m may be rn, or with an n
// beside it nn.
std::string choose_letters(std::vector<LetterChoices> letters, const LetterWindows& windows);

// Romanian writes its s and t with a comma below, and older Romanian text
// and Turkish with a cedilla. At label sizes the two hooks are a pixel
// apart, and the network reads one line's hooks now one way, now the other
// ("Ţuțuianu", "Dragoş Mureșan"), though a name is written with one of
// them. Where the words of a line hold two or more such letters, each takes
// the form whose readings sum higher over them, among the forms every one
// of them was read as within kCloseReading of its best; the other form is
// dropped from their readings, so that the word list, which spells Romanian
// with either, does not part them again. A lone one, or a line no one form
// fits, is left as read.
void one_hook_form(std::vector<std::vector<LetterChoices>>& words);

// A name is written in one language, and letters of two languages seldom
// stand in one word. Where a letter beyond ASCII was also read as another
// such letter, a reading that shares fewer than kSharedWords words of the
// list with another such letter of the line ("Frățilä": ä with ț; "Louçă":
// ă with ç) is dropped, where another of its readings shares at least
// kSharedWords with every one of them, and e^kApartLanguages times as many
// with that letter. The best reading gives way to one read more than
// kCloseReading below it only where it shares no word at all. A line with
// no other such letter is left as read.
inline constexpr unsigned kSharedWords = 20;
inline constexpr double kApartLanguages = 3.0;
void one_language(std::vector<std::vector<LetterChoices>>& words, const LetterWindows& windows);

// The table the program carries: the bytes of
// src/textrecognition/model/letters.bin as it was built.
std::string_view letter_table();

}  // namespace plinthora::textrecognition
