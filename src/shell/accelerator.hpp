#pragma once
// The menu's accelerator notation in GTK's terms. Kept apart from the
// backend's header so that it can be tested without GTK's headers.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace plinthora::shell {

// "CmdOrCtrl+Shift+H" to GTK's "<Primary><Shift>h"; an error names what is
// wrong.
Result<std::string> gtk_accelerator(std::string_view text);

}  // namespace plinthora::shell
