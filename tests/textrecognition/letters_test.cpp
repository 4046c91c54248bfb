#include "textrecognition/letters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../support/browser_scene.hpp"
#include "../support/process.hpp"

namespace plinthora::textrecognition {
namespace {

// A table in the form training/names/letter_windows.py writes.
std::string table_of(const std::map<std::string, unsigned>& windows) {
  std::map<std::uint32_t, unsigned> keyed;
  for (const auto& [window, n] : windows) {
    std::uint32_t h = 0x811C9DC5u;
    for (const char c : window) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x01000193u;
    }
    keyed[h] += n;
  }
  std::string table = "PLW1";
  const auto put = [&table](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) table += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(static_cast<std::uint32_t>(keyed.size()), 4);
  for (const auto& [key, n] : keyed) put(key, 4);
  for (const auto& [key, n] : keyed) put(std::min(n, 0xFFFFu), 2);
  return table;
}

// One letter read for sure.
LetterChoices sure(const char* letter) { return {{{letter, 95.0f}}}; }

std::vector<LetterChoices> sure_word(const std::string& word, std::size_t from, std::size_t to) {
  std::vector<LetterChoices> letters;
  // Only ASCII letters here: each byte is a letter.
  for (std::size_t i = from; i < to; ++i) letters.push_back({{{word.substr(i, 1), 95.0f}}});
  return letters;
}

std::vector<LetterChoices> joined(std::vector<std::vector<LetterChoices>> parts) {
  std::vector<LetterChoices> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A line's words as letter readings, and the words their best readings
// should spell once the line has been weighed.
struct LineCase {
  const char* name;
  std::vector<std::vector<LetterChoices>> words;
  std::vector<std::string> read;
};

std::vector<std::string> best_readings(const std::vector<std::vector<LetterChoices>>& words) {
  std::vector<std::string> read;
  for (const auto& word : words) {
    std::string text;
    for (const LetterChoices& letter : word) text += letter.choices.front().first;
    read.push_back(text);
  }
  return read;
}

// Between close readings of a letter, the one the word list holds between
// its neighbours; a double reading of one letter becomes one letter.
TEST(ChooseLetters, TakesTheCloseReadingTheWordListHolds) {
  const std::string windows = table_of({
      {"rdős$", 400},    {"dős", 900},     {"dõs", 2},  // Erdős, not Erdõs
      {"ikó$$", 300},    {"kó$", 700},     {"kóó", 1},  // Ildikó, once
      {"mää", 400},      {"mät", 30},                   // Määttä, twice
      {"^wła", 500},     {"wła", 900},                  // Władysława
      {"ité$$", 900},    {"tée", 40},                   // invitée, not invité
      {"onut$", 900},    {"onuț$", 20},                 // more often without its mark
      {"^^ăck", 10},                                    // a word that begins "ăck"
      {"aglia", 300},    {"gli", 900},                  // Tagliaferri, not Tagiiaferri
      {"małgo", 500},    {"ałg", 900},                  // Małgorzata
      {"rtłom", 40},     {"tło", 200},                  // Bartłomiej
      {"ndão$", 8},                                     // Brandão, in few words
      {"jø[rn]$$", 60},  {"jø[m]$$", 1},                // Bjørn, not Bjøm
      {"ga[rn]ie", 12},  {"ga[m]ie", 24},               // Garnier, as often m
      {"ha[nn]el", 120},                                // Hannele, not Hamnele
      {"lä[nn]a$", 60},  {"lä[mn]a$", 2},               // Lämna, read surely
      {"^a[nn]es", 10},  {"^a[mn]es", 30},              // amnesty, more often mn
  });
  const LetterWindows table(windows);
  struct Case {
    const char* name;
    std::vector<LetterChoices> letters;
    std::string word;
  };
  const Case cases[] = {
      {"a close second the list holds far more often",
       joined({{sure("E"), sure("r"), sure("d"), {{{"õ", 93.4f}, {"ő", 70.6f}, {"ố", 54.3f}}}, sure("s")}}),
       "Erdős"},
      {"a second read too far below is never taken",
       joined({{sure("E"), sure("r"), sure("d"), {{{"õ", 93.4f}, {"ő", 50.0f}}}, sure("s")}}), "Erdõs"},
      {"a second of the other case is not taken",
       joined({{sure("E"), sure("r"), sure("d"), {{{"õ", 93.4f}, {"Ő", 90.0f}}}, sure("s")}}), "Erdõs"},
      {"no window of any reading: the best stays",
       joined({{sure("G"), sure("y"), {{{"ð", 90.0f}, {"ő", 80.0f}}}, sure("r"), sure("i")}}), "Gyðri"},
      {"a mark is never taken for none, though the list holds none more often",
       joined({sure_word("Ionu", 0, 4), {{{{"ț", 90.0f}, {"t", 89.0f}}}}}), "Ionuț"},
      {"nor none for a mark", joined({sure_word("Ionut", 0, 5)}), "Ionut"},
      {"a letter read twice over, the list holding the pair almost never",
       joined({sure_word("Ildik", 0, 5), {{{{"ó", 82.0f}, {"ò", 50.0f}}}, {{{"ó", 79.0f}}}}}), "Ildikó"},
      {"ł read as l and ł", joined({{sure("W"), sure("l"), {{{"ł", 97.6f}, {"l", 15.4f}}}, sure("a")}}),
       "Wła"},
      {"the same marked letter twice, a pair the list never holds",
       joined({sure_word("Brand", 0, 5), {{{{"ã", 90.0f}}}, {{{"ã", 88.0f}}}, sure("o")}}), "Brandão"},
      {"a marked pair the list holds often stays two",
       joined({{sure("M"), {{{"ä", 90.0f}}}, {{{"ä", 90.0f}}}, sure("t")}}), "Määt"},
      {"a letter beside the same one with a mark stays two",
       joined({sure_word("invit", 0, 5), {{{{"é", 90.0f}}}, sure("e")}}), "invitée"},
      {"the same plain letter twice is a double letter", joined({sure_word("Anna", 0, 4)}), "Anna"},
      {"what is no letter ends the word's letters",
       joined({{sure("("), {{{"ą", 90.0f}, {"ă", 85.0f}}}, sure("c"), sure("k")}}), "(ăck"},
      {"l for i where the list holds l",
       joined({sure_word("Tag", 0, 3), {{{{"i", 90.0f}, {"l", 70.0f}}}}, sure_word("ia", 0, 2)}), "Taglia"},
      {"no l for a capital I", joined({{{{{"I", 90.0f}, {"l", 89.0f}}}}, sure_word("ag", 0, 2)}), "Iag"},
      {"a t read before its ł is dropped",
       joined({sure_word("Mat", 0, 3), {{{{"ł", 90.0f}, {"t", 40.0f}}}}, sure_word("go", 0, 2)}), "Małgo"},
      {"a t the list holds before the ł stays",
       joined({sure_word("Bart", 0, 4), {{{{"ł", 90.0f}}}}, sure_word("om", 0, 2)}), "Bartłom"},
      {"an m where the list holds rn far more often",
       joined({sure_word("Bjo", 0, 2), {sure("ø"), sure("m")}}), "Bjørn"},
      {"an m where the list holds m as often", joined({sure_word("Gamier", 0, 6)}), "Gamier"},
      {"an m read with n close before an n, where the list holds nn",
       joined({sure_word("Ha", 0, 2), {{{{"m", 84.0f}, {"n", 71.0f}}}}, sure_word("nele", 0, 4)}), "Hannele"},
      {"an m and two n's where the list holds nn",
       joined({sure_word("Ha", 0, 2), {{{{"m", 90.0f}, {"n", 82.0f}}}}, sure_word("nnele", 0, 5)}),
       "Hannele"},
      {"an m with an n far below stays",
       joined({{sure("L"), sure("ä")}, {{{{"m", 90.0f}, {"n", 60.0f}}}}, sure_word("na", 0, 2)}), "Lämna"},
      {"an mn the list holds more often than nn stays",
       joined({{sure("A")}, {{{{"m", 90.0f}, {"n", 80.0f}}}}, sure_word("nes", 0, 3)}), "Amnes"},
      {"no letters", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_letters(c.letters, table), c.word);
  }
}

// A line's hooks below take one form; the word list then no longer parts
// them.
TEST(OneHookForm, ALinesHooksTakeOneForm) {
  const LineCase cases[] = {
      {"the form whose readings sum higher",
       {joined({{{{{"Ţ", 94.3f}, {"Ț", 65.9f}}}, sure("u"), {{{"ț", 87.8f}, {"ţ", 64.5f}}}, sure("u")}})},
       {"Ţuţu"}},
      {"across words, the only form every letter was read as",
       {joined({sure_word("Drago", 0, 5), {{{{"ş", 84.9f}, {"ș", 82.3f}}}}}),
        joined({sure_word("Mure", 0, 4), {{{{"ș", 90.4f}, {"ṣ", 63.7f}}}}, sure_word("an", 0, 2)})},
       {"Dragoș", "Mureșan"}},
      {"a form read too far below every other fits no line",
       {joined({sure_word("Lauren", 0, 6), {{{{"ț", 92.0f}, {"ţ", 40.0f}}}}, sure_word("iu", 0, 2)}),
        joined({sure_word("Opri", 0, 4), {{{{"ş", 91.4f}, {"ṣ", 48.5f}}}}, sure_word("an", 0, 2)})},
       {"Laurențiu", "Oprişan"}},
      {"each letter keeps its case",
       {joined({{{{{"Ș", 90.0f}, {"Ş", 80.0f}}}, {{{"ţ", 90.0f}, {"ț", 85.0f}}}}})},
       {"Șț"}},
      {"a lone hook is left as read",
       {joined({sure_word("Ek", 0, 2), {{{{"ș", 88.0f}, {"ş", 72.0f}}}}})},
       {"Ekș"}},
  };
  // The word list holds the cedilla form and never the comma form, as it
  // often does; a letter the line has settled is not parted from it again.
  const std::string windows = table_of({{"oş$", 900}, {"eşa", 900}, {"kş$", 900}});
  const LetterWindows table(windows);
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = c.words;
    one_hook_form(words);
    EXPECT_EQ(best_readings(words), c.read);
  }
  auto words = cases[1].words;
  one_hook_form(words);
  EXPECT_EQ(choose_letters(words[0], table), "Dragoș");
  EXPECT_EQ(choose_letters(words[1], table), "Mureșan");
  // A lone hook is still the word list's to weigh.
  EXPECT_EQ(choose_letters(cases[4].words[0], table), "Ekş");
}

// A reading of another language than the line's other letters is dropped;
// the list's own leanings between two languages are no reason to.
TEST(OneLanguage, AReadingThatSharesNoWordWithTheLineGoes) {
  const auto fratil = joined({sure_word("Fr", 0, 2), {sure("ă"), sure("ț")}, sure_word("il", 0, 2)});
  const LineCase cases[] = {
      {"a reading that shares no word with a letter of its word",
       {joined({fratil, {{{{"ä", 86.7f}, {"ă", 81.2f}}}}})},
       {"Frățilă"}},
      {"one that shares a word or two with a letter of another word",
       {joined({sure_word("Gy", 0, 2), {{{{"ð", 88.7f}, {"ő", 64.0f}}}}, sure_word("ri", 0, 2)}),
        joined({{sure("T"), sure("ü")}, sure_word("nde", 0, 3)})},
       {"Győri", "Tünde"}},
      {"a letter read twice over: the reading it shares with itself stays",
       {joined({fratil, {{{{"ä", 86.7f}, {"ă", 81.2f}}}, {{{"ă", 81.0f}, {"ä", 78.1f}}}}})},
       {"Frățilăă"}},
      {"both share many words with the line, one more than the other",
       {joined({sure_word("Zdzis", 0, 5), {sure("ł")}, sure_word("aw", 0, 2)}),
        joined({sure_word("Ku", 0, 2), {{{{"ż", 94.0f}, {"ź", 70.2f}}}}, sure_word("nicki", 0, 5)})},
       {"Zdzisław", "Kużnicki"}},
      {"no reading shares enough words with the line",
       {joined({sure_word("Lou", 0, 3), {sure("ç"), {{{"ö", 84.1f}, {"ó", 75.1f}}}}})},
       {"Louçö"}},
      {"a best that shares no word at all gives way to a distant reading",
       {joined({sure_word("Zde", 0, 3), {{{{"ñ", 92.9f}, {"ň", 17.9f}}}}, sure_word("ka", 0, 2)}),
        joined({sure_word("Hor", 0, 3), {sure("á"), sure("č")}})},
       {"Zdeňka", "Horáč"}},
      {"one that shares a few words does not",
       {joined({sure_word("Mat", 0, 3), {{{{"ē", 92.0f}, {"ě", 30.0f}}}}, sure_word("j", 0, 1)}),
        joined({sure_word("Br", 0, 2), {sure("á")}, sure_word("zda", 0, 3)})},
       {"Matēj", "Brázda"}},
      {"a letter read twice over is not weighed by its other reading",
       {joined({sure_word("Gusm", 0, 4),
                {{{{"ā", 89.4f}}}, {{{"ã", 96.5f}, {"ā", 73.2f}}}},
                sure_word("o", 0, 1)})},
       {"Gusmāão"}},
      {"a best that shares no word gives way to a twin under another level stroke, never read",
       {joined({sure_word("Gon", 0, 3), {sure("ç")}, sure_word("alo", 0, 3)}),
        joined({sure_word("Magalh", 0, 6), {{{{"ā", 92.2f}, {"ă", 42.4f}}}}, sure_word("es", 0, 2)})},
       {"Gonçalo", "Magalhães"}},
      {"two dots that share no word give way to a breve, never read",
       {joined({fratil, {{{{"ä", 80.0f}, {"š", 77.0f}}}}})},
       {"Frățilă"}},
      {"a stroke does not give way to two dots",
       {joined({sure_word("Ros", 0, 3), {sure("á")}, sure_word("rio", 0, 3)}),
        joined({sure_word("Sim", 0, 3), {{{{"õ", 95.0f}}}}, sure_word("es", 0, 2)})},
       {"Rosário", "Simões"}},
      {"no other letter beyond ASCII on the line",
       {joined({sure_word("Magalh", 0, 6), {{{{"ā", 92.2f}, {"ã", 70.0f}}}}, sure_word("es", 0, 2)})},
       {"Magalhāes"}},
      {"a reading in the other case is not weighed",
       {joined({{{{{"Ö", 90.0f}, {"ă", 85.0f}}}, sure("ț")}})},
       {"Öț"}},
  };
  const std::string windows = table_of({{"ă&ț", 1051},
                                        {"ü&ő", 1935},
                                        {"ð&ü", 1},
                                        {"ł&ż", 1242},
                                        {"ł&ź", 80},
                                        {"ã&ç", 1212},
                                        {"č&ň", 253},
                                        {"á&ň", 727},
                                        {"á&č", 9000},
                                        {"á&ē", 5},
                                        {"á&ě", 1919},
                                        {"á&ö", 2841}});
  const LetterWindows table(windows);
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = c.words;
    one_language(words, table);
    EXPECT_EQ(best_readings(words), c.read);
  }
}

// Bytes of another form count nothing, and then every letter stays as read.
TEST(LetterWindows, ATableOfAnotherFormCountsNothing) {
  const std::string good = table_of({{"dős", 900}});
  const std::string cases[] = {"", "PLW1", "PLW2" + good.substr(4), good.substr(0, good.size() - 1),
                               good + "x"};
  for (const std::string& bytes : cases) {
    const LetterWindows table(bytes);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.count("dős"), 0u);
    EXPECT_EQ(choose_letters({sure("d"), {{{"õ", 93.4f}, {"ő", 90.0f}}}, sure("s")}, table), "dõs");
  }
  EXPECT_EQ(LetterWindows(good).count("dős"), 900u);
}

// The table the program carries is one the recogniser can use, and the
// writer of the table and the recogniser agree on its form: the windows the
// writer counted are the ones the recogniser looks up, scene words left out.
TEST(LetterWindows, TheWriterAndTheRecogniserAgree) {
  const LetterWindows carried(letter_table());
  EXPECT_FALSE(carried.empty());
  EXPECT_GT(carried.count("ção"), carried.count("çqx"));

  const auto dir = testing::make_temp_dir("letter-windows");
  {
    std::ofstream words(dir / "words.txt");
    words << "Vadős\nxvadős\nYVADŐS\nVadõ\nMalgorzata-Vadős\nMuçã\n";
    words << "Asbjørn\nEsbjørn\nSkjørn\nSkjøm\nKarnak\n";
    // A word of the scenes: left out, as from the training pages.
    words << "Fernández\n";
  }
  const auto script = testing::scene_dir() / ".." / ".." / "training" / "names" / "letter_windows.py";
  const auto out = dir / "letters.bin";
  ASSERT_EQ(testing::run_program({"python3", script.string(), (dir / "words.txt").string(),
                                  testing::scene_dir().string(), out.string()}),
            0);
  const std::string bytes = testing::read_file(out);
  const LetterWindows written(bytes);
  ASSERT_FALSE(written.empty());
  // "vadős" (twice, once after a hyphen, counted once), "xvadős" and
  // "yvadős" hold "dős", and "adős" at their end.
  EXPECT_EQ(written.count("dős"), 3u);
  EXPECT_EQ(written.count("adős$"), 3u);
  // Windows of five seen in fewer than three words are left out.
  EXPECT_EQ(written.count("adõ$$"), 0u);
  EXPECT_EQ(written.count("dõ$"), 1u);
  // So are the windows of ASCII letters other than l and i.
  EXPECT_EQ(written.count("^va"), 0u);
  EXPECT_EQ(written.count("gor"), 0u);
  EXPECT_EQ(written.count("alg"), 1u);
  EXPECT_EQ(written.count("nán"), 0u);
  // Two letters beyond ASCII in one word, in code point order.
  EXPECT_EQ(written.count("ã&ç"), 1u);
  EXPECT_EQ(written.count("ç&ã"), 0u);
  // rn and m between the same neighbours; rn in fewer than three words is
  // left out, and so is m where rn is.
  EXPECT_EQ(written.count("jø[rn]$$"), 3u);
  EXPECT_EQ(written.count("jø[m]$$"), 1u);
  EXPECT_EQ(written.count("ka[rn]ak"), 0u);
  EXPECT_EQ(written.count("^^[m]al"), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plinthora::textrecognition
