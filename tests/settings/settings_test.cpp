/*
 * Exercises the settings module against a fake shell in several groups: address parsing and
 * normalisation, the JSON settings file's reader and writer, the choice between settings file,
 * environment, compiled default and development default, and the get and set operations a settings
 * page would call. Tests that touch disk use a fixture whose configuration directory lies inside a
 * temporary directory and is not created up front. The fake records every window opened or closed.
 * That lets the tests check that a refused or failed set leaves the windows alone, and that a
 * successful one opens the new address.
 */
#include "settings/settings.hpp"

#include "queue/fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plinthora::settings {
namespace {

namespace fs = std::filesystem;

using queue::testing::put;
using queue::testing::slurp;
using queue::testing::TempDir;

// The shell as this module sees it: a configuration directory, an
// environment, and window operations that are recorded.
class FakeApp : public App {
 public:
  // The configuration directory the module is given; tests reset it to act as a shell that has
  // none.
  std::optional<fs::path> dir;
  // The environment as getenv sees it; tests set PLINTHORA_WEB_URL here instead of in the process
  // environment.
  std::map<std::string, std::string> env;
  // When set, open_main still records the address and then fails with this text, so a test can see
  // what is left after the file was already written.
  std::optional<std::string> open_failure;
  // The href of every address passed to open_main, in call order, including ones whose opening
  // then failed.
  std::vector<std::string> opened;
  // The labels passed to close_window, in call order.
  std::vector<std::string> closed;

  std::optional<fs::path> config_dir() const override { return dir; }
  std::optional<std::string> getenv(const char* name) const override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  Result<void> open_main(const url::Url& address) override {
    opened.push_back(address.href());
    if (open_failure) return err(*open_failure);
    return {};
  }
  void close_window(std::string_view label) override { closed.emplace_back(label); }
};

struct SettingsFixture : ::testing::Test {
  TempDir tmp;
  FakeApp app;
  // Dereferences dir, so it is only meaningful while dir is set.
  fs::path file() const { return *app.dir / "settings.json"; }
  // The directory sits two levels below the temporary directory and is not created here;
  // SetCreatesTheMissingDirectories depends on that.
  SettingsFixture() { app.dir = tmp.path() / "config" / "id.example"; }
};

// --- parse_web_url ---------------------------------------------------------

TEST(ParseWebUrl, NormalisesOrRefuses) {
  struct Case {
    const char* input;
    const char* href;   // expected normalised form, or
    const char* error;  // expected error text
  };
  // Each case expects either a normalised href or an error text, never both. Surrounding white
  // space, including non-ASCII spaces, is stripped before parsing. Default ports drop out, host
  // case and dot segments are normalised, and non-ASCII hosts and spaces in paths are encoded.
  // Parser failures carry the "not a URL: " prefix. A well-formed address with any scheme other
  // than http or https gets its own message.
  const Case cases[] = {
      {"  https://app.example/platform/  ", "https://app.example/platform/", nullptr},
      // Unicode white space that the URL parser itself would not strip.
      {"\u00a0\u3000https://app.example\t\n\u2028", "https://app.example/", nullptr},
      {"HTTP://192.168.0.10:80", "http://192.168.0.10/", nullptr},
      {"https://APP.example:443/a/./b/../c", "https://app.example/a/c", nullptr},
      {"https://b\u00fccher.example/x y", "https://xn--bcher-kva.example/x%20y", nullptr},
      {"http://localhost:5173", "http://localhost:5173/", nullptr},
      {"app.example", nullptr, "not a URL: relative URL without a base"},
      {"", nullptr, "not a URL: relative URL without a base"},
      {" \t ", nullptr, "not a URL: relative URL without a base"},
      {"https://", nullptr, "not a URL: empty host"},
      {"https://app.example:99999/", nullptr, "not a URL: invalid port number"},
      {"https://exa mple/", nullptr, "not a URL: invalid domain character"},
      {"ftp://files.example/", nullptr, "use an http:// or https:// address"},
      {"file:///etc/passwd", nullptr, "use an http:// or https:// address"},
      {"javascript:alert(1)", nullptr, "use an http:// or https:// address"},
      {"wss://app.example/", nullptr, "use an http:// or https:// address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_web_url(c.input);
    if (c.href) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->href(), c.href);
    } else {
      // On an unexpected success, the failure message shows the href that was produced.
      ASSERT_FALSE(r.ok()) << r->href();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// --- the settings file -----------------------------------------------------

TEST(ReadSettings, AcceptsObjectsAndShortArraysOnly) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::string> web_url;
  };
  // An object's webUrl may be a string or null, and other members are ignored; duplicate keys
  // inside nested values are not looked at. A one-element array holds the address directly, and an
  // empty object or empty array means no address. Refused: duplicate top-level webUrl keys (even
  // two nulls), values that are not strings, longer arrays or non-string elements, bare scalars,
  // empty or non-JSON text, trailing text and a leading byte-order mark.
  const Case cases[] = {
      {R"({"webUrl":"https://a.example/"})", true, "https://a.example/"},
      {"{\n  \"webUrl\": \"x\"\n}", true, "x"},
      {R"({"webUrl":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"theme":"dark","webUrl":"https://a.example/","n":[1,{"webUrl":1,"webUrl":2}]})", true,
       "https://a.example/"},
      {R"(["https://a.example/"])", true, "https://a.example/"},
      {R"([null])", true, std::nullopt},
      {R"([])", true, std::nullopt},
      {R"(["a","b"])", false, std::nullopt},
      {R"([1])", false, std::nullopt},
      {R"({"webUrl":42})", false, std::nullopt},
      {R"({"webUrl":{"href":"x"}})", false, std::nullopt},
      {R"({"webUrl":"a","webUrl":"b"})", false, std::nullopt},
      {R"({"webUrl":null,"webUrl":null})", false, std::nullopt},
      {R"("https://a.example/")", false, std::nullopt},
      {"null", false, std::nullopt},
      {"", false, std::nullopt},
      {"not json", false, std::nullopt},
      {R"({"webUrl":"a"} trailing)", false, std::nullopt},
      {"\xEF\xBB\xBF{\"webUrl\":\"a\"}", false, std::nullopt},
  };
  // The address is compared only when the read succeeds. It is the raw string and is not yet
  // checked as a URL, so "x" is accepted. The last check, after the loop, passes an explicit
  // length of 15: the 14 characters of the object plus the NUL. A view built from the literal
  // alone would stop at the NUL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_settings(c.text);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->web_url, c.web_url);
    }
  }
  // A NUL inside the text is no JSON, whatever follows it.
  EXPECT_FALSE(read_settings(std::string_view("{\"webUrl\":\"a\"}\0", 15)).ok());
}

TEST(WrittenForm, IsThreeLinesWithoutFinalLineEnd) {
  // The written form uses a two-space indent and no final newline. A missing address is written as
  // JSON null, not left out.
  EXPECT_EQ(written_form(Settings{"https://app.example/platform/"}),
            "{\n  \"webUrl\": \"https://app.example/platform/\"\n}");
  EXPECT_EQ(written_form(Settings{}), "{\n  \"webUrl\": null\n}");
  // What the writer produces, the reader takes back.
  auto back = read_settings(written_form(Settings{"https://a.example/?q=\"x\"\\"}));
  // The quotes and the backslash in this address must survive escaping in written_form and
  // unescaping in read_settings.
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->web_url, "https://a.example/?q=\"x\"\\");
}

// --- resolve ---------------------------------------------------------------

TEST(Pick, TakesTheFirstValidCandidateInOrder) {
  struct Case {
    const char* name;
    Candidates candidates;
    std::optional<std::string> href;
    std::string_view source;
  };
  const std::string valid = "https://a.example/platform/";
  const Case cases[] = {
      {"file wins", {valid, "https://env.example/", "https://build.example/", {}}, valid, "settings"},
      {"env next", {{}, "https://env.example", "https://build.example/", {}}, "https://env.example/", "env"},
      {"blank file and env give the build default",
       {"  ", "\t", "https://build.example/platform/", {}},
       "https://build.example/platform/",
       "build"},
      {"invalid ones are passed over",
       {"ftp://x.example/", "nonsense", {}, "http://dev.example:8080"},
       "http://dev.example:8080/",
       "dev-default"},
      {"untrimmed candidates are trimmed",
       {{}, "  HTTPS://Env.Example  ", {}, {}},
       "https://env.example/",
       "env"},
      {"nothing at all", {}, std::nullopt, "none"},
      {"nothing valid", {"", "file:///x", "https://", {}}, std::nullopt, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resolved r = pick(c.candidates);
    EXPECT_EQ(r.address ? std::optional<std::string>(r.address->href()) : std::nullopt, c.href);
    EXPECT_EQ(r.source, c.source);
  }
}

TEST_F(SettingsFixture, FileContentsThatGiveWayToTheEnvironment) {
  // The environment holds a valid address, so every file below that yields no usable candidate
  // must give way to it rather than make resolve fail.
  app.env["PLINTHORA_WEB_URL"] = "https://env.example/";
  const char* files[] = {
      R"({"webUrl":null})",
      R"({"webUrl":""})",
      R"({"webUrl":"   "})",
      R"({"webUrl":"ftp://files.example/"})",
      R"({"webUrl":"https://a.example/","webUrl":"https://b.example/"})",
      R"({"webUrl":7})",
      "{ not json",
      "",
  };
  // These cover a null, empty, blank, wrong-scheme, duplicated or non-string webUrl, broken JSON
  // and an empty file.
  for (const char* text : files) {
    SCOPED_TRACE(text);
    put(file(), text);
    Resolved r = resolve(app);
    ASSERT_TRUE(r.address);
    EXPECT_EQ(r.address->href(), "https://env.example/");
    EXPECT_EQ(r.source, "env");
  }
}

TEST_F(SettingsFixture, FileBeatsEnvironmentAndIsReadAgainEachTime) {
  app.env["PLINTHORA_WEB_URL"] = "https://env.example/";
  // Surrounding spaces in the stored value are trimmed and the host is lower-cased. The unknown
  // member "other" is ignored.
  put(file(), R"({"webUrl":" https://File.example/platform/ ","other":1})");
  Resolved first = resolve(app);
  ASSERT_TRUE(first.address);
  EXPECT_EQ(first.address->href(), "https://file.example/platform/");
  EXPECT_EQ(first.source, "settings");

  // The file is read again on each resolve call. Rewriting it in the array form changes the next
  // result, and removing it hands the choice back to the environment.
  put(file(), R"(["https://second.example"])");
  Resolved second = resolve(app);
  ASSERT_TRUE(second.address);
  EXPECT_EQ(second.address->href(), "https://second.example/");

  fs::remove(file());
  EXPECT_EQ(resolve(app).source, "env");
}

TEST_F(SettingsFixture, GatherReadsFileEnvironmentAndTheCompiledDefault) {
  put(file(), R"({"webUrl":"https://file.example/"})");
  app.env["PLINTHORA_WEB_URL"] = "https://env.example/";
  // gather only collects the raw strings and does not parse them. The development default stays
  // empty here.
  Candidates c = gather(app);
  EXPECT_EQ(c.settings, "https://file.example/");
  EXPECT_EQ(c.env, "https://env.example/");
  // kBuildWebUrl is fixed at compile time, so this expectation fits builds with and without one.
  // An empty constant counts as no candidate.
  EXPECT_EQ(c.build, kBuildWebUrl.empty() ? std::nullopt : std::optional<std::string>(kBuildWebUrl));
  EXPECT_EQ(c.dev_default, std::nullopt);

  // An environment value that is not UTF-8 is no candidate; nor is an
  // unreadable settings file (here a directory in its place).
  app.env["PLINTHORA_WEB_URL"] = "https://env.example/\xff";
  fs::remove(file());
  // A directory at the file's path makes the read fail while the path still exists.
  fs::create_directories(file());
  c = gather(app);
  EXPECT_EQ(c.settings, std::nullopt);
  EXPECT_EQ(c.env, std::nullopt);
}

TEST_F(SettingsFixture, WithoutConfigDirectoryTheEnvironmentStillCounts) {
  app.dir.reset();
  app.env["PLINTHORA_WEB_URL"] = "https://env.example";
  // Without a configuration directory the file candidate is simply absent. settings_file is
  // reported as an empty string rather than the call failing.
  SettingsView view = settings_get(app);
  EXPECT_EQ(view.web_url, "https://env.example/");
  EXPECT_EQ(view.source, "env");
  EXPECT_EQ(view.settings_file, "");
}

// --- settings_get ----------------------------------------------------------

TEST_F(SettingsFixture, GetReportsAddressSourceAndFile) {
  // The upper-case scheme and the explicit default port show that settings_get reports the
  // normalised href, not the stored text.
  put(file(), R"({"webUrl":"HTTP://192.168.0.10:80"})");
  SettingsView view = settings_get(app);
  EXPECT_EQ(view.web_url, "http://192.168.0.10/");
  EXPECT_EQ(view.source, "settings");
  EXPECT_EQ(view.settings_file, file().string());
  // The expected text fixes the key order webUrl, source, settingsFile as well as the values.
  EXPECT_EQ(to_json(view).dump(), R"({"webUrl":"http://192.168.0.10/","source":"settings","settingsFile":")" +
                                      file().string() + "\"}");

  // Without the file, a build that carries an address falls back to it.
  fs::remove(file());
  view = settings_get(app);
  // Which branch runs depends on the compiled kBuildWebUrl.
  if (kBuildWebUrl.empty()) {
    EXPECT_EQ(view.web_url, std::nullopt);
    EXPECT_EQ(view.source, "none");
  } else {
    EXPECT_EQ(view.web_url, parse_web_url(kBuildWebUrl)->href());
    EXPECT_EQ(view.source, "build");
  }
  // With no address, webUrl is dumped as JSON null rather than left out.
  EXPECT_EQ(to_json(SettingsView{std::nullopt, "none", ""}).dump(),
            R"({"webUrl":null,"source":"none","settingsFile":""})");
}

TEST_F(SettingsFixture, GetShowsAPathThatIsNotUtf8WithReplacementCharacters) {
  // The byte \xe9 on its own is not valid UTF-8, so the reported path shows the U+FFFD replacement
  // character in its place.
  app.dir = tmp.path() / "caf\xe9";
  SettingsView view = settings_get(app);
  EXPECT_EQ(view.settings_file, (tmp.path() / "caf\xEF\xBF\xBD" / "settings.json").string());
  // After the replacement, the JSON dump holds only valid UTF-8 and must not throw.
  EXPECT_NO_THROW((void)to_json(view).dump());
}

// --- settings_set ----------------------------------------------------------

TEST_F(SettingsFixture, SetWritesTheNormalisedAddressAloneAndOpensIt) {
  // The existing file has extra members. set rewrites the file with webUrl alone; it does not
  // merge.
  put(file(), R"({"webUrl":"https://old.example/","theme":"dark","extra":[1,2]})");
  ASSERT_TRUE(settings_set(app, "  HTTP://192.168.0.10:80 ").ok());
  // The address is stored as normalised: trimmed, scheme lower-cased and the default port dropped.
  EXPECT_EQ(slurp(file()), "{\n  \"webUrl\": \"http://192.168.0.10/\"\n}");
  // A successful set opens the new address once and closes the window labelled settings.
  EXPECT_EQ(app.opened, std::vector<std::string>{"http://192.168.0.10/"});
  EXPECT_EQ(app.closed, std::vector<std::string>{"settings"});
  // The write goes through settings.tmp in the same directory, which must be gone once the new
  // file is in place.
  EXPECT_FALSE(fs::exists(*app.dir / "settings.tmp"));

  SettingsView view = settings_get(app);
  EXPECT_EQ(view.web_url, "http://192.168.0.10/");
  EXPECT_EQ(view.source, "settings");
}

TEST_F(SettingsFixture, SetCreatesTheMissingDirectories) {
  // Neither level of the configuration directory exists, so set has to create the whole chain.
  ASSERT_FALSE(fs::exists(tmp.path() / "config"));
  ASSERT_TRUE(settings_set(app, "https://app.example/platform/").ok());
  EXPECT_EQ(slurp(file()), "{\n  \"webUrl\": \"https://app.example/platform/\"\n}");
}

TEST_F(SettingsFixture, SetRefusesBadAddressesWithoutTouchingAnything) {
  put(file(), R"({"webUrl":"https://old.example/"})");
  // Bad input fails with the same texts parse_web_url gives, before any file or window is touched.
  const std::pair<const char*, const char*> cases[] = {
      {"", "not a URL: relative URL without a base"},
      {"   ", "not a URL: relative URL without a base"},
      {"app.example", "not a URL: relative URL without a base"},
      {"https://", "not a URL: empty host"},
      {"ftp://files.example/", "use an http:// or https:// address"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    auto r = settings_set(app, input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), error);
  }
  // The file still holds its original, unnormalised bytes, so it was never rewritten.
  EXPECT_EQ(slurp(file()), R"({"webUrl":"https://old.example/"})");
  EXPECT_TRUE(app.opened.empty());
  EXPECT_TRUE(app.closed.empty());
}

TEST_F(SettingsFixture, SetWithoutConfigDirectoryChecksTheAddressFirst) {
  app.dir.reset();
  // The address is checked before the missing directory is noticed. An invalid one reports its
  // parse error, and only a valid one reaches "no config directory".
  auto bad = settings_set(app, "ftp://files.example/");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "use an http:// or https:// address");
  auto good = settings_set(app, "https://app.example/");
  ASSERT_FALSE(good.ok());
  EXPECT_EQ(good.error(), "no config directory");
  EXPECT_TRUE(app.opened.empty());
}

TEST_F(SettingsFixture, SetPassesFileSystemErrorsOn) {
  // A file where the directory should be.
  put(tmp.path() / "config", "x");
  // A regular file named config blocks creation of the directory. The error is the system's text
  // for ENOTDIR, passed on unchanged.
  auto blocked = settings_set(app, "https://app.example/");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), std::generic_category().message(ENOTDIR));

  // A directory where the file should be.
  fs::remove(tmp.path() / "config");
  // Now the settings path itself is a directory, so the write fails with EISDIR's text. Neither
  // failure opens a window.
  fs::create_directories(file());
  auto unwritable = settings_set(app, "https://app.example/");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error(), std::generic_category().message(EISDIR));
  EXPECT_TRUE(app.opened.empty());
}

TEST_F(SettingsFixture, SetKeepsTheAddressWhenTheWindowCannotOpen) {
  // The file is written before the window is opened. The window's failure text is returned as is,
  // the new address stays saved, and the settings window is not closed.
  app.open_failure = "window creation failed";
  auto r = settings_set(app, "https://app.example/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window creation failed");
  EXPECT_EQ(slurp(file()), "{\n  \"webUrl\": \"https://app.example/\"\n}");
  EXPECT_TRUE(app.closed.empty());
}

// The rename put the new address in place; a failed flush of the directory
// afterwards does not make the page believe it was not saved.
TEST_F(SettingsFixture, SetCountsTheAddressSavedOnceTheFileIsInPlace) {
  // Only fsync is replaced. This first version fails for directories alone and passes other
  // descriptors to the real fsync.
  queue::Syscalls sys;
  sys.fsync = [](int fd) {
    struct stat st {};
    // fstat tells the flush of the directory apart from the flush of the temporary file.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  ::testing::internal::CaptureStderr();
  // stderr is captured around the call so the warning about the directory flush can be checked.
  auto r = settings_set(app, "https://app.example/", sys);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(slurp(file()), "{\n  \"webUrl\": \"https://app.example/\"\n}");
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://app.example/"});
  // The warning names the saved file and the system text for EIO. The set still succeeds and opens
  // the page.
  EXPECT_NE(log.find("[plinthora-desktop] settings: saved " + file().string() +
                     " but could not flush its directory: " + queue::os_error(EIO)),
            std::string::npos)
      << log;

  // A flush that fails before the rename still leaves the old address.
  sys.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  auto failed = settings_set(app, "https://other.example/", sys);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), queue::os_error(EIO));
  EXPECT_EQ(slurp(file()), "{\n  \"webUrl\": \"https://app.example/\"\n}");
}

}  // namespace
}  // namespace plinthora::settings
