#include "app/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <future>

#include "capture/capture.hpp"
#include "config/context.hpp"
#include "settings/settings.hpp"

namespace plinthora::app {

namespace {

[[noreturn]] void fatal(const std::string& text, int status = 1) {
  diagnostic(text);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// The context is built on a thread of its own with a known stack size.
Result<config::Context> build_context_on_thread() {
  struct Job {
    std::optional<Result<config::Context>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* arg) -> void* {
                       auto* j = static_cast<Job*>(arg);
                       try {
                         j->result.emplace(config::build_context());
                       } catch (const std::exception& e) {
                         j->result.emplace(err(std::string(e.what())));
                       }
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

shell::Assets assets_of(const config::Context& context) {
  shell::Assets assets;
  for (const auto& [path, bytes] : context.assets) {
    const bool html = path.size() >= 5 && path.compare(path.size() - 5, 5, ".html") == 0;
    assets.emplace(path, shell::Asset{html ? "text/html" : "application/octet-stream", std::string(bytes)});
  }
  return assets;
}

Result<void> decide(const acl::Acl& acl, const std::string& command, const shell::Caller& caller) {
  acl::Origin origin = acl::Local{};
  if (caller.origin) {
    auto parsed = url::Url::parse(*caller.origin);
    if (!parsed) return err("Command " + command + " not allowed by ACL");
    origin = std::move(parsed.value());
  }
  return acl.check(command, caller.window, caller.webview, origin);
}

}  // namespace

Result<void> setup(shell::App& app, std::shared_ptr<acl::Acl> acl, std::shared_ptr<AppState>& state,
                   std::unique_ptr<runtime::Runtime>& rt) {
  auto data_dir = app.data_dir();
  if (!data_dir) return err(data_dir.error());
  // Two engines on one queue would delete each other's files: the second
  // process stops here, before it touches the queue.
  auto lock = lock_instance(*data_dir);
  if (!lock) {
    if (!ask_running_instance_to_present(*data_dir)) return err(lock.error());
    diagnostic("Plinthora desktop is already running for this user; its window was brought forward");
    app.quit();
    return {};
  }
  // The channel lives as long as the process, like the lock.
  shell::App* presenter = &app;
  auto channel = InstanceChannel::open(
      *data_dir, [presenter] { presenter->run_on_main([presenter] { present_windows(*presenter); }); });
  if (channel)
    (void)channel->release();
  else
    diagnostic("a second start will not find this instance's window: " + channel.error());

  if (!rt) rt = std::make_unique<runtime::Runtime>();
  runtime::Handle handle = rt->handle();
  runtime::block_on(handle, []() -> runtime::Task<void> { co_return; }());

  std::filesystem::path queue_root = *data_dir / "pending";
  auto sink = std::make_shared<WebviewEvents>(app);
  engine::CaptureFactory factory = capture::factory();
  engine::EngineConfig config;
  config.chunk_ms = 6000;
  config.lag_ms = 300;
  config.merge_max_bytes = 199'229'440;
  config.retry_initial = std::chrono::seconds(2);
  config.retry_max = std::chrono::seconds(60);
  config.pass_wait = std::chrono::seconds(20);
  auto engine = engine::Engine::make(std::move(queue_root), handle, sink, factory, config);
  engine->resume_pending();

  state = std::shared_ptr<AppState>(new AppState{engine, {}, handle, acl, system_services()});

  auto menu = build_menu(app);
  if (!menu) return err(menu.error());
  if (auto r = app.set_menu(*menu); !r) return r;
  app.on_menu_event([acl](shell::App& a, const std::string& id) { on_menu_event(a, *acl, id); });

  SettingsHost host(app, *acl);
  settings::Resolved resolved = settings::resolve(host);
  if (resolved.address) {
    diagnostic("loading web app from " + loggable(*resolved.address));
    return open_main(app, *acl, *resolved.address);
  }
  return open_settings(app);
}

void on_exit(const std::shared_ptr<AppState>& state, std::chrono::milliseconds limit) {
  if (!state) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The capture thread is told to save its tail here, on the main thread:
  // the runtime's workers may all be busy, and the tail must not wait for
  // them. A recording that is still starting is stopped the same way.
  std::optional<engine::Stopping> stopping = state->engine->begin_stop();
  std::future<void> finished;
  if (stopping) {
    // The promise is shared with the task, so an abandoned stop still has
    // somewhere to put its result.
    auto done = std::make_shared<std::promise<void>>();
    finished = done->get_future();
    state->runtime.spawn(
        [](std::shared_ptr<engine::Engine> e, std::optional<engine::Stopping> s,
           std::shared_ptr<std::promise<void>> p) -> runtime::Task<void> {
          (void)co_await e->finish_stop(std::move(s));
          p->set_value();
        }(state->engine, std::move(stopping), done),
        "exit");
  }
  // A stop the page sent just before the quit has taken the recording out
  // already, while its capture thread still mixes and saves the last chunk:
  // the process must not end under it.
  (void)state->engine->wait_for_captures(deadline);
  if (finished.valid()) (void)finished.wait_until(deadline);
}

void run() {
  std::shared_ptr<AppState> state;
  std::unique_ptr<runtime::Runtime> rt;

  auto context = build_context_on_thread();
  if (!context) fatal("the generated application context failed during creation: " + context.error(), 101);
  auto acl = std::make_shared<acl::Acl>(std::move(context->permissions));

  shell::AppConfig config;
  config.identifier = std::string(config::kIdentifier);
  config.product_name = std::string(config::kProductName);
  config.program_name = std::string(kProgram);
  config.api_global = std::string(config::kPageApiGlobal);
  config.assets = assets_of(*context);
  config.default_icon = context->default_window_icon;
  config.permission = [acl](const std::string& command, const shell::Caller& caller) {
    return decide(*acl, command, caller);
  };
  config.commands = [&state](shell::App& app, const shell::Call& call, shell::Responder& responder) {
    return handle_command(app, state, call, responder);
  };

  auto app = shell::create_app(std::move(config));
  if (!app) fatal("error while building Plinthora desktop: " + app.error());

  const int status = (*app)->run([&](shell::App& a) { return setup(a, acl, state, rt); },
                                 [&](shell::App&, shell::RunEvent event) {
                                   if (event == shell::RunEvent::Exit) on_exit(state);
                                 });
  // Engine threads may still be running (an abandoned stop, a drain in the
  // middle of a transfer); destructors would race them. Queued files are
  // already on disk.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace plinthora::app
