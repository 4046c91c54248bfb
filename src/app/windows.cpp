/*
 * Opens and focuses the main web-app window and the settings window, and handles the menu commands
 * that lead to them. open_main grants the remote address a capability in the Acl, then navigates
 * an existing main window or creates one; open_settings creates or focuses the local settings
 * page. Menu ids go through on_menu_event, which handles the settings entry itself and passes the
 * rest to on_main_window; build_menu adds those three ids to the default menu. SettingsHost wraps
 * an app and an Acl so the settings code can open and close windows through them.
 */
#include "app/app.hpp"
#include "config/capabilities.hpp"
#include "config/context.hpp"
#include "settings/settings.hpp"

namespace plinthora::app {

namespace {
// Labels held as std::string because app.window and WindowOptions::label take strings.
const std::string kMain(config::kMainWindow);
const std::string kSettings(config::kSettingsWindow);
}  // namespace

std::string origin_text(const url::Url& address) { return address.origin(); }

Result<void> open_main(shell::App& app, acl::Acl& acl, const url::Url& address) {
  // The compiled tables already grant the development server; the text
  // comparison means 127.0.0.1:5173 is granted like any other origin.
  if (origin_text(address) != config::kDevServerOrigin) {
    // Added for every non-development origin, even when the window already exists; a failure is
    // only logged and the window is still opened.
    auto added = acl.add_capability(acl::remote_web_capability(address));
    if (!added) {
      diagnostic("capability for " + loggable(address) + " not added (probably exists): " + added.error());
    }
  }
  // An existing main window is reused: it navigates to the new address, and a navigation failure
  // is returned before focus is attempted.
  if (auto window = app.window(kMain)) {
    if (auto r = window->navigate(shell::Content::url(address.href())); !r) return r;
    return window->focus();
  }
  // Otherwise a new window is created on the address; only the creation result is reported and the
  // window is not focused here.
  shell::WindowOptions options;
  options.label = kMain;
  options.content = shell::Content::url(address.href());
  options.title = "Plinthora";
  options.size = {1280, 860};
  options.min_size = shell::Size{720, 520};
  auto created = app.create_window(options);
  if (!created) return err(created.error());
  return {};
}

Result<void> open_settings(shell::App& app) {
  // Only one settings window exists at a time: an open one is just focused.
  if (auto window = app.window(kSettings)) return window->focus();
  shell::WindowOptions options;
  options.label = kSettings;
  options.content = shell::Content::local(std::string(config::kIndexPath));
  options.title = "Plinthora · Server";
  options.size = {560, 340};
  options.resizable = false;
  auto created = app.create_window(options);
  if (!created) return err(created.error());
  return {};
}

void on_main_window(shell::App& app, acl::Acl& acl, const std::string& id) {
  // "home" resolves the saved settings afresh: a resolved address opens the main window, and
  // without one the settings window is shown.
  if (id == "home") {
    SettingsHost host(app, acl);
    settings::Resolved resolved = settings::resolve(host);
    if (resolved.address) {
      if (auto r = open_main(app, acl, *resolved.address); !r)
        diagnostic("could not open the web app: " + r.error());
    } else {
      (void)open_settings(app);
    }
  } else if (id == "reload") {
    // Reload acts only when the main window exists; any other id is ignored.
    if (auto window = app.window(kMain)) {
      if (auto r = window->reload(); !r) diagnostic("reload failed: " + r.error());
    }
  }
}

void on_menu_event(shell::App& app, acl::Acl& acl, const std::string& id) {
  // The settings entry is handled here; every other id goes to on_main_window.
  if (id == "server-settings") {
    (void)open_settings(app);
    return;
  }
  on_main_window(app, acl, id);
}

Result<shell::Menu> build_menu(shell::App& app) {
  using shell::MenuEntry;
  shell::Menu menu = app.default_menu();
  MenuEntry server = MenuEntry::item("server-settings", "Server Settings…", "CmdOrCtrl+,");
  MenuEntry reload = MenuEntry::item("reload", "Reload", "CmdOrCtrl+R");
  MenuEntry home = MenuEntry::item("home", "Back to Start", "CmdOrCtrl+Shift+H");

  // Positions refer to the top level as it was before any insertion.
  const std::size_t count = menu.entries.size();
  std::optional<std::size_t> view;
  for (std::size_t i = 0; i < count; ++i) {
    const MenuEntry& e = menu.entries[i];
    if (e.kind == MenuEntry::Kind::Submenu && e.text == "View") {
      view = i;
      break;
    }
  }
  std::vector<MenuEntry> appended;
  // Settings goes second in the first top-level submenu, or first when that submenu is empty; with
  // no such submenu it becomes a top-level entry.
  if (count > 0 && menu.entries[0].kind == MenuEntry::Kind::Submenu) {
    auto& first = menu.entries[0].entries;
    first.insert(first.begin() + std::min<std::size_t>(1, first.size()), std::move(server));
  } else {
    appended.push_back(std::move(server));
  }
  // Reload, Back to Start and a separator head the View submenu; without one they are appended at
  // top level, after any existing entries and after Settings.
  if (view) {
    auto& entries = menu.entries[*view].entries;
    entries.insert(entries.begin(), {std::move(reload), std::move(home), MenuEntry::separator()});
  } else {
    appended.push_back(std::move(reload));
    appended.push_back(std::move(home));
  }
  for (auto& e : appended) menu.entries.push_back(std::move(e));
  return menu;
}

std::optional<std::filesystem::path> SettingsHost::config_dir() const {
  auto dir = app_.config_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

// Qualified so it calls the free open_main and does not recurse into this member.
Result<void> SettingsHost::open_main(const url::Url& address) { return app::open_main(app_, acl_, address); }

void SettingsHost::close_window(std::string_view label) {
  // A window that is not open is left alone; the close result is discarded.
  if (auto window = app_.window(std::string(label))) (void)window->close();
}

}  // namespace plinthora::app
