/*
 * Builds per-application directories from the XDG variables with a HOME fallback, reading the
 * environment through a Getenv so tests can supply their own. app_dir tries the XDG variable
 * first, then HOME plus a fixed subpath, and yields none when neither gives an absolute path.
 */
#include "settings/app_dirs.hpp"

#include <cstdlib>

namespace plinthora::settings {

std::optional<std::string> process_getenv(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

namespace {

std::optional<std::filesystem::path> absolute_dir(const Getenv& getenv, const char* name) {
  std::optional<std::string> value = getenv(name);
  // An empty value is refused along with an unset one, so XDG_CONFIG_HOME="" falls through to HOME
  // instead of producing a relative path.
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path dir(*value);
  if (!dir.is_absolute()) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> app_dir(std::string_view identifier, const Getenv& getenv,
                                             const char* variable, const char* under_home) {
  if (auto base = absolute_dir(getenv, variable)) return *base / identifier;
  if (auto home = absolute_dir(getenv, "HOME")) return *home / under_home / identifier;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_config_dir(std::string_view identifier, const Getenv& getenv) {
  return app_dir(identifier, getenv, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier, const Getenv& getenv) {
  return app_dir(identifier, getenv, "XDG_DATA_HOME", ".local/share");
}

}  // namespace plinthora::settings
