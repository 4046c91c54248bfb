#pragma once
// Per-application directories as the XDG base directory rules place them on
// Linux: settings under the configuration home, the upload queue under the
// data home. The two differ, unlike the single "Application Support" folder
// of other platforms.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plinthora::settings {

// One environment variable; none when it is not set.
using Getenv = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_getenv(const char* name);

// $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>. A relative
// or empty value counts as unset, as the rules require. None when no absolute
// directory can be formed (no usable HOME either).
std::optional<std::filesystem::path> app_config_dir(std::string_view identifier,
                                                    const Getenv& getenv = process_getenv);

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; same
// rules as above.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier,
                                                  const Getenv& getenv = process_getenv);

}  // namespace plinthora::settings
