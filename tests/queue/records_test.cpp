/*
 * Checks the JSON text form of the queue records. to_json writes compact text with its keys in a
 * fixed order. parse_tus_state accepts only a single object whose offsetMs is a whole number
 * within 64 bits and whose location, if present, is text or null. Every case the parser accepts is
 * also written back out and read again, to show that the two functions agree.
 */
#include "queue/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plinthora::queue {
namespace {

TEST(Records, WrittenCompactWithKeysInOrder) {
  EXPECT_EQ(to_json(MeetingMeta{"http://h/a \"q\"", true}), R"({"apiUrl":"http://h/a \"q\"","ended":true})");
  // 18446744073709551615 is 2^64 − 1, the largest unsigned 64-bit value, and it must come out as
  // its full digits.
  EXPECT_EQ(to_json(TusState{18446744073709551615ull, "http://h/f/1"}),
            R"({"offsetMs":18446744073709551615,"location":"http://h/f/1"})");
  EXPECT_EQ(to_json(TusState{7, std::nullopt}), R"({"offsetMs":7,"location":null})");
}

TEST(Records, TusStateReader) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<TusState> expected;
  };
  const std::vector<Case> cases = {
      {"complete", R"({"offsetMs":5,"location":"http://h/u"})", TusState{5, "http://h/u"}},
      {"location absent", R"({"offsetMs":5})", TusState{5, std::nullopt}},
      {"location null", R"({"offsetMs":5,"location":null})", TusState{5, std::nullopt}},
      {"keys in any order, unknown ignored", R"({"x":{"y":[]},"location":"l","offsetMs":0})",
       TusState{0, "l"}},
      {"largest offset", R"({"offsetMs":18446744073709551615})",
       TusState{18446744073709551615ull, std::nullopt}},
      {"offset beyond 64 bits", R"({"offsetMs":18446744073709551616})", std::nullopt},
      {"huge offset", R"({"offsetMs":1e400})", std::nullopt},
      {"negative offset", R"({"offsetMs":-5})", std::nullopt},
      {"fractional offset", R"({"offsetMs":5.5})", std::nullopt},
      {"offset as text", R"({"offsetMs":"5"})", std::nullopt},
      {"offset missing", R"({"location":"l"})", std::nullopt},
      {"location a number", R"({"offsetMs":5,"location":1})", std::nullopt},
      {"duplicate offset", R"({"offsetMs":5,"offsetMs":6})", std::nullopt},
      {"duplicate location", R"({"offsetMs":5,"location":"a","location":"b"})", std::nullopt},
      {"truncated", R"({"offsetMs":5,"loc)", std::nullopt},
      {"trailing content", R"({"offsetMs":5},)", std::nullopt},
      {"not an object", R"([5])", std::nullopt},
      {"byte-order mark first", "\xEF\xBB\xBF{\"offsetMs\":5}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_tus_state(c.text);
    // ASSERT stops at the first case whose outcome differs. The parser's error text is appended
    // only when it refused the text.
    ASSERT_EQ(r.ok(), c.expected.has_value()) << c.name << (r.ok() ? "" : ": " + r.error());
    if (r.ok()) {
      EXPECT_EQ(*r, *c.expected) << c.name;
      // Round trip: for example {5, nullopt} is written as {"offsetMs":5,"location":null}, and
      // reading that must give back the same record.
      EXPECT_EQ(parse_tus_state(to_json(*r)).value(), *r) << c.name;
    }
  }
}

}  // namespace
}  // namespace plinthora::queue
