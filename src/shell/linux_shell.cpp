// The shell on GTK 3 and WebKitGTK 4.1.
//
// Each window holds one web view with its own user-content manager, so the
// manager that receives a call tells which window made it. The bridge lives
// in an isolated script world injected into the top frame only; the page
// world gets a small API object that talks to it through DOM events (see
// bridge_page.js and bridge_world.js).

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/app_dirs.hpp"
#include "shell/linux_shell.hpp"
#include "shell/shell.hpp"

namespace plinthora::shell {
namespace scripts {
extern const unsigned char page_script[];
extern const std::size_t page_script_size;
extern const unsigned char world_script[];
extern const std::size_t world_script_size;
}  // namespace scripts

namespace {

constexpr const char* kWorld = "plinthora-bridge";
constexpr const char* kHandler = "plinthora";
constexpr const char* kScheme = "app";
constexpr const char* kDeliverBody =
    "return typeof __plinthoraDeliver === 'function' ? __plinthoraDeliver(event, payload) : 0;";

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

gboolean run_boxed(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_boxed(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `work` on the main loop; at once when already there.
void post_to_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_boxed,
                             new std::function<void()>(std::move(work)), delete_boxed);
}

// Runs `work` on the main loop at its next turn, never at once.
void post_to_main_later(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(work)), delete_boxed);
}

// A call's reply object and the script context its value is made in. Owned
// by the Responder's delivery until the answer has been sent on the main
// thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

Responder make_responder(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  return Responder([pending](bool ok, std::string text) {
    std::string envelope = ok ? "{\"ok\":true,\"value\":" + text + "}"
                              : dump(nlohmann::json{{"ok", false}, {"error", std::move(text)}});
    post_to_main([pending, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      delete pending;
    });
  });
}

bool is_listener_id(const nlohmann::json& v) { return v.is_number_unsigned(); }

// The arguments the isolated world relies on when it changes its table.
bool valid_listener_args(std::string_view command, const nlohmann::json& args) {
  if (!args.is_object()) return false;
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return false;
  const auto id = args.find(command == kListenCommand ? "handler" : "eventId");
  return id != args.end() && is_listener_id(*id);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const Assets& assets = *static_cast<const Assets*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string prefix = std::string(kLocalOrigin) + "/";
  const auto asset = uri.rfind(prefix, 0) == 0 ? assets.find(path) : assets.end();
  if (asset == assets.end()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string& bytes = asset->second.bytes;
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->second.mime.c_str());
  // Without it the page's own fetches of its files fail the CORS check.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kLocalOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// The window's size counts its menu bar too, whose height is known only once
// it is laid out; the page must get the inner size asked for, so the window
// grows by the difference.
void fit_inner_size(GtkWidget* window, GtkWidget* view, Size inner) {
  struct Fit {
    GtkWidget* window;
    Size inner;
    gulong handler = 0;
    int tries = 0;
  };
  auto* fit = new Fit{window, inner};
  fit->handler = g_signal_connect_data(
      view, "size-allocate", G_CALLBACK(+[](GtkWidget* v, GdkRectangle* got, gpointer data) {
        auto* f = static_cast<Fit*>(data);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(f->window), &width, &height);
        // The menu bar may arrive after the first layout: fit at each of
        // the first few layouts, then leave the size to the user.
        if (++f->tries > 6) {
          g_signal_handler_disconnect(v, f->handler);
          return;
        }
        if (got->width != f->inner.width || got->height != f->inner.height) {
          // Not from inside a layout: GTK drops a resize asked for there.
          auto* win = GTK_WINDOW(g_object_ref(f->window));
          const int w = width + f->inner.width - got->width;
          const int h = height + f->inner.height - got->height;
          post_to_main_later([win, w, h] {
            gtk_window_resize(win, w, h);
            g_object_unref(win);
          });
        }
      }),
      fit, [](gpointer data, GClosure*) { delete static_cast<Fit*>(data); }, G_CONNECT_DEFAULT);
}

// GTK keeps one default icon per process; an app without one clears what
// an earlier app in the process set.
void set_default_icon(const RgbaImage& icon) {
  const std::size_t size = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size) {
    gtk_window_set_default_icon_list(nullptr);
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), size);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

LinuxApp::LinuxApp(AppConfig config) : config_(std::move(config)) {
  const char* id =
      g_application_id_is_valid(config_.identifier.c_str()) ? config_.identifier.c_str() : nullptr;
  // One process per start: uniqueness would need a session bus, which many
  // sessions and every test lack.
  gtk_ = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
  context_ = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_asset, &config_.assets, nullptr);
  page_script_ = std::string(reinterpret_cast<const char*>(scripts::page_script), scripts::page_script_size) +
                 "(" + dump(config_.api_global) + ");";
  set_default_icon(config_.default_icon);
}

LinuxApp::~LinuxApp() {
  alive_.reset();
  while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
  g_object_unref(context_);
  g_object_unref(gtk_);
}

int LinuxApp::run(Setup setup, RunEventHandler on_event) {
  setup_ = std::move(setup);
  on_event_ = std::move(on_event);
  g_signal_connect(
      gtk_, "activate",
      G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<LinuxApp*>(self)->activate(); }), this);
  g_signal_connect(gtk_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* app = static_cast<LinuxApp*>(self);
                     if (app->on_event_) app->contain([app] { app->on_event_(*app, RunEvent::Exit); });
                   }),
                   this);
  // Logout, shutdown and Ctrl+C end the loop the way closing the last
  // window does, so the exit event still runs.
  std::vector<guint> signal_sources;
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        signum,
        [](gpointer self) -> gboolean {
          g_application_quit(G_APPLICATION(static_cast<LinuxApp*>(self)->gtk_));
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  const int status = g_application_run(G_APPLICATION(gtk_), 0, nullptr);
  for (guint source : signal_sources) g_source_remove(source);
  return status_ != 0 ? status_ : status;
}

void LinuxApp::activate() {
  if (activated_) return;
  activated_ = true;
  Result<void> done;
  contain([&] { done = setup_ ? setup_(*this) : Result<void>{}; }, &done);
  if (!done) {
    diagnostic(done.error());
    status_ = 1;
    g_application_quit(G_APPLICATION(gtk_));
  }
}

// GTK's C frames cannot carry an exception: one that leaves a callback of
// the application becomes a diagnostic, or the error of `failed` when given.
void LinuxApp::contain(const std::function<void()>& work, Result<void>* failed) const {
  try {
    work();
  } catch (const std::exception& e) {
    if (failed != nullptr)
      *failed = err(std::string(e.what()));
    else
      diagnostic(e.what());
  }
}

void LinuxApp::diagnostic(const std::string& text) const {
  std::fprintf(stderr, "[%s] %s\n", config_.program_name.c_str(), text.c_str());
  std::fflush(stderr);
}

void LinuxApp::quit() {
  post_to_main([this, alive = std::weak_ptr<void>(alive_)] {
    if (!alive.expired()) g_application_quit(G_APPLICATION(gtk_));
  });
}

void LinuxApp::run_on_main(std::function<void()> work) { post_to_main(std::move(work)); }

void LinuxApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  gchar* name = g_utf8_make_valid(event.c_str(), static_cast<gssize>(event.size()));
  std::string valid_name(name);
  g_free(name);
  post_to_main([this, alive = std::weak_ptr<void>(alive_), event = std::move(valid_name),
                text = std::move(text)] {
    if (alive.expired()) return;
    for (const auto& [label, w] : windows_) {
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
      webkit_web_view_call_async_javascript_function(w->view, kDeliverBody, -1, g_variant_builder_end(&args),
                                                     kWorld, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

Result<Window> LinuxApp::create_window(const WindowOptions& options) {
  if (windows_.count(options.label) != 0) {
    return err("a window labelled \"" + options.label + "\" already exists");
  }
  auto w = std::make_unique<WebWindow>();
  w->app = this;
  w->label = options.label;
  w->manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w->manager, kHandler, kWorld);
  g_signal_connect(w->manager, "script-message-with-reply-received::plinthora",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* win = static_cast<WebWindow*>(data);
                     win->app->handle_call(*win, message, reply);
                     return TRUE;
                   }),
                   w.get());
  const std::string world(reinterpret_cast<const char*>(scripts::world_script), scripts::world_script_size);
  WebKitUserScript* world_script =
      webkit_user_script_new_for_world(world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  WebKitUserScript* page_script =
      webkit_user_script_new(page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->manager, world_script);
  webkit_user_content_manager_add_script(w->manager, page_script);
  webkit_user_script_unref(world_script);
  webkit_user_script_unref(page_script);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", w->manager, nullptr));
  g_object_unref(w->manager);  // the view holds it now
  w->window = gtk_application_window_new(gtk_);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.size.width, options.size.height);
  if (!options.resizable) {
    // A window that cannot be resized takes its content's request as its size.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), options.size.width, options.size.height);
    gtk_window_set_resizable(window, FALSE);
  } else if (options.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), options.min_size->width, options.min_size->height);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<WebWindow*>(data);
                     g_signal_handlers_disconnect_by_data(win->manager, win);
                     win->app->windows_.erase(win->label);
                   }),
                   w.get());
  if (options.resizable) fit_inner_size(w->window, GTK_WIDGET(w->view), options.size);
  webkit_web_view_load_uri(w->view, options.content.address().c_str());
  gtk_widget_show_all(w->window);
  windows_.emplace(options.label, std::move(w));
  return Window(*this, options.label);
}

std::optional<Window> LinuxApp::window(const std::string& label) {
  if (windows_.count(label) == 0) return std::nullopt;
  return Window(*this, label);
}

LinuxApp::WebWindow* LinuxApp::find(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

namespace {
Err<std::string> no_window(const std::string& label) { return err("no window labelled \"" + label + "\""); }
}  // namespace

Result<void> LinuxApp::navigate(const std::string& label, const Content& content) {
  WebWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  webkit_web_view_load_uri(w->view, content.address().c_str());
  return {};
}

Result<void> LinuxApp::reload(const std::string& label) {
  WebWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  webkit_web_view_reload(w->view);
  return {};
}

Result<void> LinuxApp::focus(const std::string& label) {
  WebWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Result<void> LinuxApp::close(const std::string& label) {
  WebWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

Result<std::string> LinuxApp::url(const std::string& label) const {
  WebWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  const char* uri = webkit_web_view_get_uri(w->view);
  return std::string(uri != nullptr ? uri : "");
}

void LinuxApp::handle_call(WebWindow& w, JSCValue* message, WebKitScriptMessageReply* reply) {
  Responder responder = make_responder(reply, message);
  if (!jsc_value_is_string(message)) return responder.reject("malformed call");
  gchar* raw = jsc_value_to_string(message);
  nlohmann::json call = nlohmann::json::parse(raw, nullptr, false);
  g_free(raw);
  if (!call.is_object() || !call["command"].is_string() || !call["origin"].is_string()) {
    return responder.reject("malformed call");
  }
  const std::string command = call["command"];
  const std::string origin = call["origin"];
  Call c{
      command, call["args"].is_null() ? nlohmann::json::object() : call["args"],
      Caller{w.label, w.label, origin == kLocalOrigin ? std::nullopt : std::optional<std::string>(origin)}};

  // Nothing is allowed without a decision to ask.
  Result<void> allowed = config_.permission ? config_.permission(command, c.caller)
                                            : Result<void>(err("Command " + command + " not allowed"));
  if (!allowed) return responder.reject(allowed.error());

  if (command == kListenCommand || command == kUnlistenCommand) {
    // The isolated world keeps the listener table; it changes it only after
    // this answer.
    if (!valid_listener_args(command, c.args)) return responder.reject("invalid arguments for " + command);
    return responder.resolve(nullptr);
  }
  if (!c.args.is_object()) {
    return responder.reject("invalid arguments for command " + command + ": expected an object");
  }
  try {
    const bool handled = config_.commands && config_.commands(*this, c, responder);
    if (!handled && responder.pending()) responder.reject("command " + command + " not found");
  } catch (const std::exception& e) {
    // GTK's C frames cannot carry an exception; the call fails instead.
    if (responder.pending()) responder.reject(e.what());
  }
}

// The same XDG rules as the settings, so the queue and the settings file
// are where the rest of the program looks for them.
Result<std::filesystem::path> LinuxApp::data_dir() const {
  if (auto dir = settings::app_data_dir(config_.identifier)) return *dir;
  return err("no data directory: neither XDG_DATA_HOME nor HOME is an absolute path");
}

Result<std::filesystem::path> LinuxApp::config_dir() const {
  if (auto dir = settings::app_config_dir(config_.identifier)) return *dir;
  return err("no config directory: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

Result<std::unique_ptr<App>> create_app(AppConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return err(std::string("cannot open the display \"") + (display != nullptr ? display : "") +
               "\": a graphical session is needed");
  }
  return std::unique_ptr<App>(new LinuxApp(std::move(config)));
}

}  // namespace plinthora::shell
