/*
 * Implements App on GTK and WebKitGTK, keeping each open window as a WebWindow record in a map
 * keyed by its label. Each window's content manager hands script messages, together with its
 * record, to handle_call, which checks the call and answers it through a Responder. run connects
 * activate, which runs setup once; a failed setup sets status_, which run then returns. Work
 * posted from any thread is carried out on the main loop and first checks alive_, which the
 * destructor resets before it destroys the windows.
 */
#pragma once
// The GTK backend's application, shared by its two source files. Only the
// backend includes this header.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/accelerator.hpp"
#include "shell/shell.hpp"

namespace plinthora::shell {

class LinuxApp final : public App {
 public:
  explicit LinuxApp(AppConfig config);
  ~LinuxApp() override;
  LinuxApp(const LinuxApp&) = delete;
  LinuxApp& operator=(const LinuxApp&) = delete;

  int run(Setup setup, RunEventHandler on_event) override;
  void quit() override;
  void run_on_main(std::function<void()> work) override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  Result<Window> create_window(const WindowOptions& options) override;
  std::optional<Window> window(const std::string& label) override;
  Menu default_menu() const override;
  Result<void> set_menu(const Menu& menu) override;
  void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }
  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> config_dir() const override;

 protected:
  Result<void> navigate(const std::string& label, const Content& content) override;
  Result<void> reload(const std::string& label) override;
  Result<void> focus(const std::string& label) override;
  Result<void> close(const std::string& label) override;
  Result<std::string> url(const std::string& label) const override;

 private:
  // The C signal callbacks get this record as their data and reach the application through app.
  // The view holds manager, so the record does not own it.
  struct WebWindow {
    LinuxApp* app;
    std::string label;
    GtkWidget* window;
    WebKitWebView* view;
    WebKitUserContentManager* manager;
  };
  struct MenuAction {
    std::string id;
    MenuEntry::Role role;
  };

  void activate();
  void diagnostic(const std::string& text) const;
  void contain(const std::function<void()>& work, Result<void>* failed = nullptr) const;
  WebWindow* find(const std::string& label) const;
  WebWindow* active() const;
  void handle_call(WebWindow& w, JSCValue* message, WebKitScriptMessageReply* reply);
  void menu_activated(std::size_t index);
  void perform(MenuEntry::Role role);

  // Work posted from other threads checks it on the main thread, where the
  // app is also destroyed, so a late event or quit finds no app to touch.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  AppConfig config_;
  GtkApplication* gtk_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // The page script followed by a call with the JSON-quoted api_global, built once by the
  // constructor and added to every new window.
  std::string page_script_;
  // Each key equals its record's label. create_window refuses a label already present, and a
  // window's destroy signal erases its entry, which frees the record.
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::vector<MenuAction> menu_actions_;
  MenuEventHandler menu_handler_;
  Setup setup_;
  RunEventHandler on_event_;
  // Makes activate run setup only on the first "activate" signal.
  bool activated_ = false;
  // Set to 1 when setup fails; run returns it instead of the loop's own status whenever it is
  // nonzero.
  int status_ = 0;
};

}  // namespace plinthora::shell
