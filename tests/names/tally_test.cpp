#include "names/tally.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "names/screen_text.hpp"

namespace plinthora::names {
namespace {

struct CleanCase {
  const char* line;
  std::optional<std::string> name;
};

TEST(CleanName, TableOfLines) {
  const std::vector<CleanCase> cases = {
      {"Anna Smith", "Anna Smith"},
      {"  Anna \t Smith  ", "Anna Smith"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      // Role markers come off.
      {"Anna Smith (Host)", "Anna Smith"},
      {"Anna Smith (host, Presenter)", "Anna Smith"},
      {"Anna Smith - Host", "Anna Smith"},
      {"Anna Smith, guest", "Anna Smith"},
      {"Anna Smith · Cohost", "Anna Smith"},
      {"Anna Smith – Organisateur", "Anna Smith"},
      {"Anna Smith • Me", "Anna Smith"},
      {"Anna Smith (Host) (Guest)", "Anna Smith"},
      {"Anna Smith (Co-Host)", "Anna Smith"},
      {"Anna Smith (Invitée)", "Anna Smith"},
      {"Anna Smith (INVITÉ)", "Anna Smith"},
      {"Anna Smith - Co-Host", std::nullopt},
      {"Anna Smith — Host", std::nullopt},  // the em dash is no separator
      // A single word needs a stripped role.
      {"Anna (Guest)", "Anna"},
      {"Anna", std::nullopt},
      {"Host", std::nullopt},
      {"(Host)", std::nullopt},
      // A role badge alone, whose tail after the hyphen is a role too.
      {"Co-host", std::nullopt},
      {" CO-HOST ", std::nullopt},
      {"Al (Host)", "Al"},
      {"A (Host)", std::nullopt},
      // Other groups and tails.
      {"Anna Smith (Marketing)", std::nullopt},
      {"Anna Smith ()", std::nullopt},
      {"Anna Smith (Host, Sales)", std::nullopt},
      {"Anna Smith | Sales", std::nullopt},
      {"Anna Smith -", "Anna Smith"},
      {"Jean-Pierre Martin", "Jean-Pierre Martin"},
      {"Jean-Pierre - Host", "Jean-Pierre"},
      // Particles.
      {"Jan van der Berg", "Jan van der Berg"},
      {"van Berg", std::nullopt},
      {"Jan van", std::nullopt},
      {"Jan de la Cruz Lopez", std::nullopt},
      {"Jan smith Berg", std::nullopt},
      {"Pieter 't Hart", "Pieter 't Hart"},
      // Capitals.
      {"JOHN Smith", std::nullopt},
      {"JO Smith", "JO Smith"},
      {"ÉLODIE Martin", std::nullopt},
      {"O’Brien (Host)", "O’Brien"},
      {"Ólafur Arnalds", "Ólafur Arnalds"},
      // Stop words.
      {"Share Screen", std::nullopt},
      {"Meeting. Notes", std::nullopt},
      {"Anna is talking", std::nullopt},
      {"Paramètres Anna", std::nullopt},
      {"Beëindigen Nu", std::nullopt},
      // Characters.
      {"Anna Smith 2", std::nullopt},
      {"Anna_Smith", std::nullopt},
      {"Anna! Smith", std::nullopt},
      {"Anna Smith!", "Anna Smith"},
      {"“Anna Smith”", "Anna Smith"},
      {"Anna “Ann” Smith", std::nullopt},
      {"Anna… Smith", std::nullopt},
      {"Dr. Anna Smith", "Dr. Anna Smith"},
      {"'Anna Smith'", std::nullopt},  // a word may not start with an apostrophe
      {"Anna Sm1th", std::nullopt},
      // a capital I read as the small l of a sans-serif face
      {"Răzvan lonescu", "Răzvan Ionescu"},
      {"llse Vermeulen", "Ilse Vermeulen"},
      {"Ermanno Lo lacono", "Ermanno Lo Iacono"},
      {"Pilar lbáñez", "Pilar Ibáñez"},    // neither start is in the word list
      {"Videó leállítása", std::nullopt},  // only the l start is
      {"Bagikan layar", std::nullopt},     // the l start some thirty times as often
      {"Ana de la Cruz", "Ana de la Cruz"},
      {"Anna left", std::nullopt},
      {"Anna l'Orange", std::nullopt},
      {"Anna lONESCU", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_name(c.line), c.name) << "line: " << c.line;
  }
}

TEST(CleanName, LengthLimitCountsCharacters) {
  const std::string forty = "Éabcdefghi Abcdefghij Abcdefghij Abcdefg";  // É is 2 bytes, one character
  ASSERT_EQ(forty.size(), 41u);                                          // 40 characters
  EXPECT_EQ(clean_name(forty), forty);
  EXPECT_EQ(clean_name(forty + "i"), std::nullopt);
}

TEST(IsRole, TrimsAndLowerCases) {
  EXPECT_TRUE(is_role("  HOST "));
  EXPECT_TRUE(is_role("Organisateur"));
  EXPECT_TRUE(is_role("INVITÉE"));
  EXPECT_FALSE(is_role("hosts"));
  EXPECT_FALSE(is_role(""));
}

TEST(Confident, KeepsLinesFromHalfUp) {
  using capture::screen_text::TextLine;
  const std::vector<TextLine> lines = {
      {"low", 0.49f}, {"half", 0.5f}, {"high", 0.99f}, {"nan", std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_EQ(capture::screen_text::confident(lines), (std::vector<std::string>{"half", "high"}));
}

TEST(NameTally, ConfirmsOnTheSecondPass) {
  NameTally tally;
  EXPECT_FALSE(tally.observe({"Anna Smith"}));
  EXPECT_TRUE(tally.confirmed().empty());
  EXPECT_TRUE(tally.observe({"Anna Smith"}));
  EXPECT_EQ(tally.confirmed(), std::vector<std::string>{"Anna Smith"});
  EXPECT_FALSE(tally.observe({"Anna Smith"}));
}

TEST(NameTally, CountsAKeyOncePerPass) {
  NameTally tally;
  EXPECT_FALSE(tally.observe({"Anna Smith", "Anna Smith (Host)", "ANNA SMITH (Guest)"}));
  EXPECT_TRUE(tally.confirmed().empty());
}

TEST(NameTally, KeepsTheFirstFormOfAName) {
  NameTally tally;
  EXPECT_FALSE(tally.observe({"Anna Smith"}));
  EXPECT_TRUE(tally.observe({"Anna SMITh"}));
  EXPECT_EQ(tally.confirmed(), std::vector<std::string>{"Anna Smith"});
}

TEST(NameTally, OrdersByCountThenBytes) {
  NameTally tally;
  ASSERT_FALSE(tally.observe({"Zoe Adams", "Bob Brown", "Bob Browne", "Éva Kovács", "Carl Diaz"}));
  ASSERT_TRUE(tally.observe({"Zoe Adams", "Bob Brown", "Bob Browne", "Éva Kovács"}));
  ASSERT_TRUE(tally.observe({"Carl Diaz"}));
  ASSERT_TRUE(tally.observe({"Zoe Adams"}));
  // Zoe 3; then count 2 in byte order: a prefix first, and 'É' (0xC3) after ASCII.
  EXPECT_EQ(tally.confirmed(),
            (std::vector<std::string>{"Zoe Adams", "Bob Brown", "Bob Browne", "Carl Diaz", "Éva Kovács"}));
}

// Names made of letters only, distinct for every i.
std::string nth_name(int i) {
  std::string first = "Anna", last = "Smith";
  for (int n = i; n > 0; n /= 26) last += static_cast<char>('a' + n % 26);
  return first + " " + last;
}

TEST(NameTally, ReportsAtMostSixtyHighestFirst) {
  NameTally tally;
  std::vector<std::string> all;
  for (int i = 0; i < 61; ++i) all.push_back(nth_name(i));
  tally.observe(all);
  tally.observe(all);
  // The last name gets a third pass and so leads; the rest are cut in byte order.
  ASSERT_TRUE(tally.observe({all.back()}));
  const auto confirmed = tally.confirmed();
  ASSERT_EQ(confirmed.size(), 60u);
  EXPECT_EQ(confirmed.front(), all.back());
  std::vector<std::string> rest(all.begin(), all.end() - 1);
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(std::vector<std::string>(confirmed.begin() + 1, confirmed.end()),
            std::vector<std::string>(rest.begin(), rest.begin() + 59));
}

TEST(NameTally, PrunesSingleSightingsAbove480Keys) {
  struct Case {
    int keys;
    bool pruned;
  };
  for (const Case c : {Case{480, false}, Case{481, true}}) {
    NameTally tally;
    std::vector<std::string> twice;
    for (int i = 0; i < 10; ++i) twice.push_back(nth_name(i));
    tally.observe(twice);
    tally.observe(twice);
    std::vector<std::string> once;
    for (int i = 10; i < c.keys; ++i) once.push_back(nth_name(i));
    tally.observe(once);
    // A pruned key starts again from one; a kept one reaches two now.
    tally.observe({nth_name(10)});
    const auto confirmed = tally.confirmed();
    const bool kept = std::find(confirmed.begin(), confirmed.end(), nth_name(10)) != confirmed.end();
    EXPECT_EQ(kept, !c.pruned) << c.keys << " keys";
    EXPECT_EQ(confirmed.size(), c.pruned ? 10u : 11u) << c.keys << " keys";
  }
}

}  // namespace
}  // namespace plinthora::names
