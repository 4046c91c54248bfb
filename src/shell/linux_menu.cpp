// The application menu on GTK: a GMenu model shown as the menu bar of every
// window, one application action per item, accelerators on those actions.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "shell/linux_shell.hpp"
#include "shell/shell.hpp"

namespace plinthora::shell {
namespace {

// Each byte goes through unsigned char because std::tolower on a negative char is undefined; only
// ASCII letters change.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Key names of the accelerator notation that GTK spells otherwise.
std::string gtk_key_name(std::string_view key) {
  // A single letter or digit becomes lowercase ("H" to "h"); any other character is named through
  // its GDK keyval, such as "comma" for ",". A character without a name gives "", which
  // gtk_accelerator then rejects as an unknown key.
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(c));
    return name != nullptr ? name : "";
  }
  static const std::pair<const char*, const char*> kNames[] = {
      {"enter", "Return"},        {"return", "Return"}, {"esc", "Escape"},
      {"escape", "Escape"},       {"space", "space"},   {"tab", "Tab"},
      {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"},
      {"home", "Home"},           {"end", "End"},       {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},  {"up", "Up"},         {"down", "Down"},
      {"left", "Left"},           {"right", "Right"},   {"plus", "plus"},
  };
  // The table match ignores case, but unmatched names keep their spelling because GTK's key names
  // are case-sensitive.
  const std::string k = lower(key);
  for (const auto& [from, to] : kNames) {
    if (k == from) return to;
  }
  return std::string(key);  // F1 ... F24 and GTK's own names
}

// Roles without an editing command give nullptr, which perform treats as nothing to do.
const char* editing_command(MenuEntry::Role role) {
  switch (role) {
    case MenuEntry::Role::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuEntry::Role::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case MenuEntry::Role::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case MenuEntry::Role::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case MenuEntry::Role::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuEntry::Role::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

MenuEntry role_item(std::string id, std::string text, std::string accelerator, MenuEntry::Role role) {
  MenuEntry e = MenuEntry::item(std::move(id), std::move(text), std::move(accelerator));
  e.role = role;
  return e;
}

// Names are positional: item i of the depth-first item list is "menu-i", which set_menu's
// flattening and its menu building both rely on.
std::string action_name(std::size_t index) { return "menu-" + std::to_string(index); }

}  // namespace

Result<std::string> gtk_accelerator(std::string_view text) {
  std::string mods;
  std::string_view rest = text;
  std::string_view key;
  while (true) {
    const auto plus = rest.find('+');
    // A trailing "+" after a separator is the plus key itself.
    if (plus == std::string_view::npos || plus + 1 == rest.size()) {
      // "Ctrl++" leaves rest as "+", plus is 0, and the key becomes "+".
      key = plus == std::string_view::npos ? rest : rest.substr(plus);
      // A "+" that ends text after other characters, as in "Ctrl+a+", is neither a separator nor
      // the plus key, so it is refused.
      if (plus != std::string_view::npos && plus > 0) {
        return err("invalid accelerator \"" + std::string(text) + "\"");
      }
      break;
    }
    // Modifier names ignore case, and the Cmd and Ctrl spellings all map to <Primary>.
    const std::string mod = lower(rest.substr(0, plus));
    if (mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "ctrl" || mod == "control" ||
        mod == "cmd" || mod == "command") {
      mods += "<Primary>";
    } else if (mod == "shift") {
      mods += "<Shift>";
    } else if (mod == "alt" || mod == "option") {
      mods += "<Alt>";
    } else if (mod == "super" || mod == "meta") {
      mods += "<Super>";
    } else {
      return err("invalid accelerator \"" + std::string(text) + "\": unknown modifier");
    }
    rest = rest.substr(plus + 1);
  }
  const std::string accel = mods + gtk_key_name(key);
  guint keyval = 0;
  GdkModifierType modifiers{};
  // The return value is ignored; keyval stays 0 when GTK cannot parse the string, which the next
  // check catches.
  gtk_accelerator_parse(accel.c_str(), &keyval, &modifiers);
  // An empty key covers "" and a lone "+"-free text that is empty.
  if (key.empty() || keyval == 0)
    return err("invalid accelerator \"" + std::string(text) + "\": unknown key");
  return accel;
}

Menu LinuxApp::default_menu() const {
  using R = MenuEntry::Role;
  return Menu{{
      MenuEntry::submenu(config_.product_name,
                         {role_item("close-window", "Close Window", "CmdOrCtrl+W", R::CloseWindow),
                          MenuEntry::separator(), role_item("quit", "Quit", "CmdOrCtrl+Q", R::Quit)}),
      MenuEntry::submenu("Edit", {role_item("undo", "Undo", "CmdOrCtrl+Z", R::Undo),
                                  role_item("redo", "Redo", "CmdOrCtrl+Shift+Z", R::Redo),
                                  MenuEntry::separator(), role_item("cut", "Cut", "CmdOrCtrl+X", R::Cut),
                                  role_item("copy", "Copy", "CmdOrCtrl+C", R::Copy),
                                  role_item("paste", "Paste", "CmdOrCtrl+V", R::Paste),
                                  role_item("select-all", "Select All", "CmdOrCtrl+A", R::SelectAll)}),
      MenuEntry::submenu("View", {role_item("fullscreen", "Toggle Full Screen", "F11", R::Fullscreen)}),
      MenuEntry::submenu("Window", {role_item("minimize", "Minimize", "CmdOrCtrl+M", R::Minimize)}),
  }};
}

Result<void> LinuxApp::set_menu(const Menu& menu) {
  // Check every accelerator before anything changes, so a bad menu leaves
  // the installed one as it was.
  struct Flat {
    const MenuEntry* entry;
    std::string accel;
  };
  std::vector<Flat> items;
  // Walks submenus depth first, keeping every item with its GTK accelerator and skipping
  // separators; the entry pointers are only used during this call.
  std::function<Result<void>(const std::vector<MenuEntry>&)> collect =
      [&](const std::vector<MenuEntry>& entries) -> Result<void> {
    for (const MenuEntry& e : entries) {
      if (e.kind == MenuEntry::Kind::Submenu) {
        if (auto r = collect(e.entries); !r) return r;
      } else if (e.kind == MenuEntry::Kind::Item) {
        std::string accel;
        if (!e.accelerator.empty()) {
          auto a = gtk_accelerator(e.accelerator);
          if (!a) return err(a.error());
          accel = *a;
        }
        items.push_back({&e, accel});
      }
    }
    return {};
  };
  if (auto r = collect(menu.entries); !r) return r;

  // The previous menu's actions are removed by count, with their accelerators, before the new ones
  // are added from index 0.
  for (std::size_t i = 0; i < menu_actions_.size(); ++i) {
    g_action_map_remove_action(G_ACTION_MAP(gtk_), action_name(i).c_str());
    gtk_application_set_accels_for_action(gtk_, ("app." + action_name(i)).c_str(), nullptr);
  }
  menu_actions_.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string name = action_name(i);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, items[i].entry->enabled);
    // The index is stored on the action so the one capture-free callback knows which item fired;
    // this is passed as user data, so the LinuxApp must outlive its actions.
    g_object_set_data(G_OBJECT(action), "plinthora-index", GSIZE_TO_POINTER(i));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                       const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(a), "plinthora-index"));
                       static_cast<LinuxApp*>(self)->menu_activated(index);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(gtk_), G_ACTION(action));
    // The action map holds its own reference once the action is added.
    g_object_unref(action);
    if (!items[i].accel.empty()) {
      const char* accels[] = {items[i].accel.c_str(), nullptr};
      gtk_application_set_accels_for_action(gtk_, ("app." + name).c_str(), accels);
    }
    // The id and role are copied, since the menu passed in need not outlive this call.
    menu_actions_.push_back({items[i].entry->id, items[i].entry->role});
  }

  // GMenu draws separators between sections, so a separator closes one
  // section and opens the next.
  std::size_t next = 0;
  // next counts items in the same depth-first order as collect, so the nth item is bound to action
  // menu-n.
  std::function<GMenu*(const std::vector<MenuEntry>&)> build = [&](const std::vector<MenuEntry>& entries) {
    GMenu* menu_model = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuEntry& e : entries) {
      switch (e.kind) {
        case MenuEntry::Kind::Item: {
          const std::string detailed = "app." + action_name(next++);
          g_menu_append(section, e.text.c_str(), detailed.c_str());
          break;
        }
        case MenuEntry::Kind::Separator:
          g_menu_append_section(menu_model, nullptr, G_MENU_MODEL(section));
          g_object_unref(section);
          section = g_menu_new();
          break;
        case MenuEntry::Kind::Submenu: {
          GMenu* sub = build(e.entries);
          // The parent keeps its own reference to the submenu model.
          g_menu_append_submenu(section, e.text.c_str(), G_MENU_MODEL(sub));
          g_object_unref(sub);
          break;
        }
      }
    }
    g_menu_append_section(menu_model, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    return menu_model;
  };
  GMenu* bar = build(menu.entries);
  gtk_application_set_menubar(gtk_, G_MENU_MODEL(bar));
  g_object_unref(bar);
  return {};
}

void LinuxApp::menu_activated(std::size_t index) {
  // An index beyond the current list, from an action of a replaced menu, is ignored.
  if (index >= menu_actions_.size()) return;
  const MenuAction action = menu_actions_[index];
  // Items with a role are handled by perform; the menu handler only receives items without one, by
  // id.
  if (action.role != MenuEntry::Role::None) return perform(action.role);
  if (menu_handler_) contain([&] { menu_handler_(*this, action.id); });
}

LinuxApp::WebWindow* LinuxApp::active() const {
  // Matches GTK's active window against the stored windows; nullptr when it is none of them.
  GtkWindow* focused = gtk_application_get_active_window(gtk_);
  for (const auto& [label, w] : windows_) {
    if (GTK_WINDOW(w->window) == focused) return w.get();
  }
  return nullptr;
}

void LinuxApp::perform(MenuEntry::Role role) {
  // Quit needs no window; every other role needs the active window and does nothing without one.
  if (role == MenuEntry::Role::Quit) return quit();
  WebWindow* w = active();
  if (w == nullptr) return;
  GtkWindow* window = GTK_WINDOW(w->window);
  switch (role) {
    case MenuEntry::Role::CloseWindow:
      gtk_window_close(window);
      break;
    case MenuEntry::Role::Minimize:
      gtk_window_iconify(window);
      break;
    case MenuEntry::Role::Fullscreen: {
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      // The state is read from the GdkWindow; a window without one is sent to full screen.
      if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    }
    default:
      // Edit roles run as editing commands on the window's web view; roles with no command do
      // nothing.
      if (const char* command = editing_command(role))
        webkit_web_view_execute_editing_command(w->view, command);
      break;
  }
}

}  // namespace plinthora::shell
