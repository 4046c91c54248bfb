#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace plinthora {
namespace {

TEST(ValidUtf8, ReplacesEachInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"Anna Smith", "Anna Smith"},
      {"Zoë 😀", "Zoë 😀"},
      {"a\xFF\x62", "a\uFFFDb"},
      {"\xC3", "\uFFFD"},                                // cut short
      {"\xE2\x82 x", "\uFFFD x"},                        // cut short, one replacement
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

}  // namespace
}  // namespace plinthora
