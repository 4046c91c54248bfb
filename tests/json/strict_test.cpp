/*
 * Tests the strict JSON layer. A table of documents checks what parse_strict accepts. Typed
 * getters on Fields are checked against one mixed document, Fields::of is shown to reject valid
 * documents that are not objects, and dump_compact is checked for output that keeps insertion
 * order.
 */
#include "json/strict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plinthora::json {
namespace {

TEST(StrictJson, AcceptsAndRejectsDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Rejected documents include a duplicate key at any depth, anything but white space after the
  // single value, comments, invalid UTF-8, a NUL anywhere and a byte-order mark. The same key in
  // two separate objects is allowed.
  const std::vector<Case> cases = {
      {"object", R"({"a":1,"b":"x"})", true},
      {"surrounding white space", " \n\t{\"a\":1}\r\n ", true},
      {"same key in different objects", R"({"a":{"k":1},"b":{"k":2}})", true},
      {"duplicate top-level key", R"({"a":1,"a":1})", false},
      {"duplicate nested key", R"({"a":{"k":1,"k":2}})", false},
      {"duplicate key inside an array", R"({"a":[{"k":1,"k":2}]})", false},
      {"trailing value", R"({"a":1} {})", false},
      {"trailing garbage", R"({"a":1}x)", false},
      {"truncated", R"({"a":1)", false},
      {"empty", "", false},
      {"comment", "{\"a\":1} // note", false},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false},
      {"NUL after the object", std::string("{\"a\":1}\0", 8), false},
      {"garbage after a NUL", std::string("{\"a\":1}\0{\"b\"", 12), false},
      {"NUL inside a string", std::string("{\"a\":\"x\0\"}", 10), false},
      {"byte-order mark first", "\xEF\xBB\xBF{\"a\":1}", false},
      {"byte-order mark after white space", " \xEF\xBB\xBF{\"a\":1}", false},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
  }
}

TEST(StrictJson, FieldsCheckTypes) {
  auto doc =
      parse_strict(R"({"s":"text","n":18446744073709551615,"neg":-1,"big":18446744073709551616,"f":5.0,)"
                   R"("b":true,"z":null,"mz":-0})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto fields = Fields::of(*doc);
  ASSERT_TRUE(fields.ok());

  EXPECT_EQ(fields->required_string("s").value(), "text");
  EXPECT_FALSE(fields->required_string("n").ok());
  // The exact text is checked, because callers may show it to users.
  EXPECT_EQ(fields->required_string("absent").error(), "\"absent\" is missing");

  EXPECT_EQ(fields->required_u64("n").value(), 18446744073709551615ull);
  // "-0" reads as 0. A negative number, an overflowing one, 5.0 (a float, though it has an
  // integral value), a string and null are all refused.
  EXPECT_EQ(fields->required_u64("mz").value(), 0u);
  for (const char* bad : {"neg", "big", "f", "s", "z"}) {
    EXPECT_FALSE(fields->required_u64(bad).ok()) << bad;
  }
  EXPECT_FALSE(fields->required_u64("absent").ok());

  EXPECT_EQ(fields->nullable_string("s").value(), std::optional<std::string>("text"));
  // For nullable_string, null and an absent key both give nullopt, while a value of another type
  // is an error.
  EXPECT_EQ(fields->nullable_string("z").value(), std::nullopt);
  EXPECT_EQ(fields->nullable_string("absent").value(), std::nullopt);
  EXPECT_FALSE(fields->nullable_string("b").ok());

  // The default is used only when the key is absent: unlike nullable_string, null is an error
  // here.
  EXPECT_TRUE(fields->optional_bool("b", false).value());
  EXPECT_TRUE(fields->optional_bool("absent", true).value());
  EXPECT_FALSE(fields->optional_bool("z", false).ok());
  EXPECT_FALSE(fields->optional_bool("n", false).ok());
}

TEST(StrictJson, FieldsNeedAnObject) {
  // Each text parses, but none of them is an object, so Fields::of refuses all of them.
  for (const char* text : {"[]", "1", "\"s\"", "null"}) {
    auto doc = parse_strict(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_FALSE(Fields::of(*doc).ok()) << text;
  }
}

TEST(StrictJson, DumpIsCompactAndOrdered) {
  // ordered_json keeps insertion order, and the expected output has no blanks outside string
  // values.
  nlohmann::ordered_json o;
  o["z"] = "a b";
  o["a"] = true;
  o["m"] = nullptr;
  EXPECT_EQ(dump_compact(o), R"({"z":"a b","a":true,"m":null})");
}

}  // namespace
}  // namespace plinthora::json
