/*
 * Finds the web-app address among four candidates and stores a new one. gather reads the settings
 * file, the environment variable and the compiled-in default; pick tries them in a fixed order and
 * keeps the first that parse_web_url accepts; settings_get reports that choice with its source.
 * settings_set validates first, then writes written_form through an AtomicFile, and only then
 * opens the main window and closes the settings window.
 */
#include "settings/settings.hpp"

#include <cstdint>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "json/strict.hpp"
#include "queue/atomic_file.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"

#ifndef PLINTHORA_BUILD_WEB_URL
// Without a build-time definition the default is empty, and gather then leaves the build candidate
// absent.
#define PLINTHORA_BUILD_WEB_URL ""
#endif

namespace plinthora::settings {

const std::string_view kBuildWebUrl = PLINTHORA_BUILD_WEB_URL;

namespace {

constexpr const char* kWebUrlKey = "webUrl";

// Ill-formed sequences decode to a negative value and so are never white space.
std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // The ICU macros index with int32_t, so the length is narrowed once here.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    // begin moves only past a code point that is white space, so it always rests on a sequence
    // boundary: for a no-break space (two bytes) followed by "x", begin goes from 0 to 2 and stops
    // at the x.
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    // U8_PREV never steps below begin, so the two scans cannot cross; an all-white-space text ends
    // with end == begin and yields an empty view.
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Null is an absent address rather than an error, so {"webUrl": null} reads as no address.
Result<std::optional<std::string>> string_or_null(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return err("\"webUrl\" must be a string or null");
}

}  // namespace

Result<Settings> read_settings(std::string_view text) {
  // nlohmann keeps the last of two equal keys; a file that names the address
  // twice is ambiguous, so the keys of the outer object are counted as read.
  int web_url_keys = 0;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Only keys of the outer object sit at depth 1, so a nested object naming webUrl is not
    // counted; returning true keeps every value in the parsed result.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == kWebUrlKey) ++web_url_keys;
    return true;
  };
  auto parsed = json::parse_watched(text, watch);
  if (!parsed.ok()) return err(std::move(parsed).error());
  const nlohmann::json& value = *parsed;
  if (value.is_object()) {
    if (web_url_keys > 1) return err("duplicate field \"webUrl\"");
    auto it = value.find(kWebUrlKey);
    // A missing key means no address, not an error.
    if (it == value.end()) return Settings{};
    auto web_url = string_or_null(*it);
    if (!web_url.ok()) return err(std::move(web_url).error());
    return Settings{std::move(*web_url)};
  }
  if (value.is_array()) {
    if (value.empty()) return Settings{};
    if (value.size() > 1) return err("more than one element");
    auto web_url = string_or_null(value.front());
    if (!web_url.ok()) return err(std::move(web_url).error());
    return Settings{std::move(*web_url)};
  }
  return err("expected an object or an array");
}

std::string written_form(const Settings& settings) {
  const nlohmann::json value = settings.web_url ? nlohmann::json(*settings.web_url) : nlohmann::json(nullptr);
  std::string text = "{\n  \"webUrl\": ";
  // The replace handler turns bytes that are not UTF-8 into U+FFFD instead of throwing, so writing
  // never fails; -1 gives the compact one-line value.
  text.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  text.append("\n}");
  return text;
}

Result<url::Url> parse_web_url(std::string_view text) {
  auto parsed = url::Url::parse(trim_white_space(text));
  if (!parsed.ok()) return err(std::string("not a URL: ").append(parsed.error()));
  const std::string scheme = parsed->scheme();
  // Both checks must pass: a URL with an http scheme but no host gets the same message as a wrong
  // scheme.
  if ((scheme != "http" && scheme != "https") || !parsed->host()) {
    return err("use an http:// or https:// address");
  }
  return parsed;
}

std::optional<std::filesystem::path> path(const App& app) {
  std::optional<std::filesystem::path> dir = app.config_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

Candidates gather(const App& app) {
  Candidates c;
  if (auto file = path(app)) {
    std::vector<std::uint8_t> bytes;
    if (queue::read_file(*file, bytes).ok()) {
      auto settings =
          read_settings(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // A file that is missing, unreadable or unparsable leaves the settings candidate absent, so
      // the environment or build default takes over.
      if (settings.ok()) c.settings = std::move(settings->web_url);
    }
  }
  // An environment value that is not valid UTF-8 is dropped.
  if (auto value = app.getenv(kEnvVariable); value && is_valid_utf8(*value)) c.env = std::move(value);
  if (!kBuildWebUrl.empty()) c.build = std::string(kBuildWebUrl);
  return c;
}

Resolved pick(const Candidates& candidates) {
  // The array order is the precedence. gather never fills dev_default, so it only counts when a
  // caller sets it before pick.
  const std::pair<const std::optional<std::string>*, std::string_view> order[] = {
      {&candidates.settings, "settings"},
      {&candidates.env, "env"},
      {&candidates.build, "build"},
      {&candidates.dev_default, "dev-default"},
  };
  for (const auto& [candidate, label] : order) {
    // A blank or invalid candidate does not end the search: an unparsable address in the file
    // falls through to the environment.
    if (!*candidate || trim_white_space(**candidate).empty()) continue;
    auto address = parse_web_url(**candidate);
    if (address.ok()) return Resolved{std::move(*address), label};
  }
  return Resolved{std::nullopt, "none"};
}

Resolved resolve(const App& app) { return pick(gather(app)); }

nlohmann::ordered_json to_json(const SettingsView& view) {
  nlohmann::ordered_json out;
  out["webUrl"] = view.web_url ? nlohmann::ordered_json(*view.web_url) : nlohmann::ordered_json(nullptr);
  out["source"] = view.source;
  out["settingsFile"] = view.settings_file;
  return out;
}

SettingsView settings_get(const App& app) {
  Resolved resolved = resolve(app);
  SettingsView view;
  // href is the normalised form, so the page shows what the parser made of the text.
  if (resolved.address) view.web_url = resolved.address->href();
  view.source = std::string(resolved.source);
  // Converted so the JSON view carries valid UTF-8 even for a path that is not.
  if (auto file = path(app)) view.settings_file = to_valid_utf8(file->native());
  return view;
}

Result<void> settings_set(App& app, std::string_view web_url, const queue::Syscalls& sys) {
  auto address = parse_web_url(web_url);
  if (!address.ok()) return err(std::move(address).error());
  std::optional<std::filesystem::path> file = path(app);
  if (!file) return err("no config directory");
  if (file->has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    if (ec) return err(ec.message());
  }
  // The normalised href is stored, not the raw text, so surrounding white space never reaches the
  // file.
  const std::string text = written_form(Settings{address->href()});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto saving = queue::AtomicFile::create(*file, sys);
  if (!saving.ok()) return err(std::move(saving).error());
  if (auto written = saving->write(std::span(bytes, text.size())); !written.ok()) return written;
  if (auto committed = saving->commit(); !committed.ok()) {
    // A failure before the rename leaves the previous file in place, and the error is returned.
    if (!saving->renamed()) return committed;
    // The new address is what a start reads from now on; telling the user
    // it was not saved would be wrong. Only a power cut could lose it.
    runtime::log_line("settings",
                      "saved " + file->string() + " but could not flush its directory: " + committed.error());
  }
  // The address is already stored here; if opening fails, the error is returned and the settings
  // window stays open.
  if (auto opened = app.open_main(*address); !opened.ok()) return opened;
  app.close_window(kSettingsWindow);
  return {};
}

}  // namespace plinthora::settings
