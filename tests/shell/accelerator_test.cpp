// The accelerator notation of menu items, turned into GTK's.

#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

namespace plinthora::shell {
namespace {

struct Case {
  const char* text;
  // A null gtk marks input that gtk_accelerator must refuse. For those, only the absence of a
  // result is checked, not the error text.
  const char* gtk;  // nullptr: refused
};

TEST(GtkAccelerator, TranslatesTheNotation) {
  // CmdOrCtrl, CommandOrControl and Ctrl all become <Primary>, and modifiers keep their written
  // order before the key. Letters are lower-cased and punctuation and named keys get GTK key
  // names; "++" reads as the plus key. Empty input, a missing key, an empty or unknown modifier,
  // or an unknown key name are refused.
  const Case cases[] = {
      {"CmdOrCtrl+,", "<Primary>comma"},
      {"CmdOrCtrl+R", "<Primary>r"},
      {"CmdOrCtrl+Shift+H", "<Primary><Shift>h"},
      {"CommandOrControl+1", "<Primary>1"},
      {"Ctrl+Alt+Delete", "<Primary><Alt>Delete"},
      {"Alt+Enter", "<Alt>Return"},
      {"Super+Space", "<Super>space"},
      {"F11", "F11"},
      {"CmdOrCtrl++", "<Primary>plus"},
      {"CmdOrCtrl+Plus", "<Primary>plus"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"CmdOrCtrl+/", "<Primary>slash"},
      {"", nullptr},
      {"CmdOrCtrl+", nullptr},
      {"Hyper+X", nullptr},
      {"CmdOrCtrl+Nokey", nullptr},
      {"+R", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = gtk_accelerator(c.text);
    if (c.gtk == nullptr) {
      EXPECT_FALSE(got) << c.text << " gave " << (got ? *got : "");
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.gtk) << c.text;
    }
  }
}

}  // namespace
}  // namespace plinthora::shell
