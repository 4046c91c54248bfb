/*
 * Parses the arguments of the nine page commands and dispatches each call. Status, token and
 * settings calls are answered at once on the calling thread. Capabilities, start, stop and the
 * names commands are spawned as coroutines that run blocking work on the runtime's blocking pool,
 * then resolve or reject the responder. The names commands share NamesSlot under its guard:
 * names_start reads the stop count when its call arrives, and names_stop increments the count and
 * takes the watcher, so a start that finishes after a later stop releases its watcher. Watchers
 * are released on the blocking pool because releasing joins a thread.
 */
#include <algorithm>
#include <utility>

#include "acl/manifest.hpp"
#include "app/app.hpp"
#include "capture/capture.hpp"
#include "settings/settings.hpp"

namespace plinthora::app {

namespace {

using nlohmann::json;
using runtime::Task;

// Every argument failure reads like "invalid args `token` for command `capture_set_token`:
// expected a string".
std::string argument_error(std::string_view command, const char* key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(problem);
}

const json* given(const json& args, const char* key) {
  // A non-object args value gives no keys, so a required key then fails as missing rather than
  // mistyped.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // An explicit null counts as an absent key.
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// Runs a blocking job; an exception becomes the call's error text.
template <class F>
auto guarded_job(F&& job) -> decltype(job()) {
  try {
    return job();
  } catch (const std::exception& e) {
    // The message keeps the exception's text after a fixed prefix; an exception of any other type
    // gets the prefix alone.
    return err(std::string("the command's blocking work failed: ") + e.what());
  } catch (...) {
    return err(std::string("the command's blocking work failed"));
  }
}

// Releasing a watcher joins its thread: never on the main thread or a worker.
void release_later(const runtime::Handle& rt, std::optional<capture::NameWatcher> watcher) {
  if (!watcher) return;
  // The shared_ptr lets the posted handler own the watcher until reset() runs its joining release
  // on the pool.
  auto held = std::make_shared<std::optional<capture::NameWatcher>>(std::move(watcher));
  asio::post(rt.blocking_executor(), [held] { held->reset(); });
}

// The jobs handed to the blocking pool from inside coroutines are plain
// structs: g++ 12 destroys the captures of lambdas written inside a
// coroutine twice.
struct CapabilitiesJob {
  std::shared_ptr<AppState> state;
  bool request;
  nlohmann::ordered_json operator()() const { return state->services.capabilities(request); }
};

struct StartJob {
  std::shared_ptr<engine::Engine> engine;
  engine::StartParams params;
  Result<engine::Status> operator()() const {
    // An exception from the engine becomes an error result instead of escaping into the pool.
    return guarded_job([this] { return engine->start(params); });
  }
};

struct WatchJob {
  std::shared_ptr<AppState> state;
  capture::NamesCallback callback;
  Result<capture::NameWatcher> operator()() const {
    return guarded_job([this] { return state->services.watch_names(callback); });
  }
};

struct ReleaseJob {
  std::shared_ptr<std::optional<capture::NameWatcher>> held;
  Result<void> operator()() const {
    return guarded_job([this]() -> Result<void> {
      held->reset();
      return {};
    });
  }
};

// Puts the new watcher into the slot unless a stop came after `seen`;
// gives back what is to be released.
struct Store {
  std::optional<capture::NameWatcher>* fresh;
  std::uint64_t seen;
  std::optional<capture::NameWatcher> operator()(NamesSlot& slot) const {
    // A stop came after this start's call (seen 3, stops now 4): the fresh watcher is handed back
    // for release, and the slot stays as the stop left it.
    if (slot.stops != seen) return std::exchange(*fresh, std::nullopt);
    // Otherwise the new watcher replaces any old one, as after two starts with no stop between
    // them, and the old one is returned for release.
    std::optional<capture::NameWatcher> old = std::move(slot.watcher);
    slot.watcher = std::exchange(*fresh, std::nullopt);
    return old;
  }
};

Task<void> capabilities_task(std::shared_ptr<AppState> state, bool request, shell::Responder responder) {
  // A probe that fails leaves the call to the responder, which rejects it.
  CapabilitiesJob job{state, request};
  nlohmann::ordered_json report = co_await state->runtime.run_blocking(job);
  responder.resolve(report);
}

Task<void> start_task(std::shared_ptr<AppState> state, engine::StartParams params,
                      shell::Responder responder) {
  StartJob job{state->engine, std::move(params)};
  Result<engine::Status> started = co_await state->runtime.run_blocking(job);
  // co_return ends the task after rejecting, so resolve is never reached on failure.
  if (!started) co_return responder.reject(started.error());
  responder.resolve(status_payload(started.value()));
}

Task<void> stop_task(std::shared_ptr<AppState> state, shell::Responder responder) {
  // The stop is awaited directly, without the blocking pool.
  const engine::Status status = co_await state->engine->stop();
  responder.resolve(status_payload(status));
}

std::uint64_t stops_of(NamesSlot& slot) { return slot.stops; }

Task<void> names_start_task(std::shared_ptr<AppState> state, shell::App* app, std::string meeting_id,
                            std::uint64_t seen, shell::Responder responder) {
  WatchJob job{state, names_callback(*app, meeting_id)};
  // Starting a watcher can block, so it runs on the pool, wrapped by WatchJob so an exception
  // becomes a rejection.
  Result<capture::NameWatcher> started = co_await state->runtime.run_blocking(job);
  if (!started) co_return responder.reject(started.error());

  std::optional<capture::NameWatcher> fresh(std::move(started.value()));
  // A stop that came while this watcher was starting wins: the watcher is
  // released rather than left running after the page asked for silence.
  auto previous = state->names.lock(Store{&fresh, seen});
  // When the slot cannot be locked, the fresh watcher is still released rather than left running
  // unowned.
  if (!previous) {
    release_later(state->runtime, std::move(fresh));
    co_return responder.reject(previous.error());
  }
  // previous holds the displaced watcher, or nothing; release_later ignores an empty value.
  release_later(state->runtime, std::move(previous.value()));
  responder.resolve(nullptr);
}

std::optional<capture::NameWatcher> take_for_stop(NamesSlot& slot) {
  // Incrementing before emptying makes every start that read the count earlier see a mismatch in
  // Store.
  ++slot.stops;
  return std::exchange(slot.watcher, std::nullopt);
}

// The watcher was taken from the slot when the call arrived; releasing it
// joins its thread, which is left to the blocking pool.
Task<void> names_stop_task(std::shared_ptr<AppState> state,
                           std::shared_ptr<std::optional<capture::NameWatcher>> held,
                           shell::Responder responder) {
  ReleaseJob job{std::move(held)};
  Result<void> released = co_await state->runtime.run_blocking(job);
  // A release that throws rejects the stop, but the watcher has already left the slot.
  if (!released) co_return responder.reject(released.error());
  responder.resolve(nullptr);
}

}  // namespace

Result<std::optional<std::string>> optional_string(const json& args, std::string_view command,
                                                   const char* key) {
  const json* value = given(args, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return err(argument_error(command, key, "expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> required_string(const json& args, std::string_view command, const char* key) {
  auto value = optional_string(args, command, key);
  if (!value) return err(value.error());
  // A mistyped value has already failed with "expected a string" before this missing-key check.
  if (!value->has_value()) return err(argument_error(command, key, "missing required key"));
  return std::move(**value);
}

Result<std::optional<std::uint64_t>> optional_u64(const json& args, std::string_view command,
                                                  const char* key) {
  const json* value = given(args, key);
  if (value == nullptr) return std::optional<std::uint64_t>();
  // A whole number written as 90000.0 is still a whole number; a negative
  // or fractional one is not an offset.
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  // Signed integers count only when non-negative, so -5 reaches the error.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // 2^64 is the first double out of range, and && keeps the cast from running on out-of-range
    // values; the round trip rejects fractions, so 90000.0 gives 90000 while 1.5 fails.
    if (d >= 0 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
  }
  return err(argument_error(command, key, "expected an unsigned integer"));
}

Result<std::optional<bool>> optional_bool(const json& args, std::string_view command, const char* key) {
  const json* value = given(args, key);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return err(argument_error(command, key, "expected a boolean"));
  return std::optional<bool>(value->get<bool>());
}

// Keys are checked in this order and the first bad one is reported: with both meetingId and apiUrl
// missing, the error names meetingId.
Result<engine::StartParams> start_params(const json& args) {
  constexpr std::string_view command = "capture_start";
  auto meeting = required_string(args, command, "meetingId");
  if (!meeting) return err(meeting.error());
  auto offset = optional_u64(args, command, "startOffsetMs");
  if (!offset) return err(offset.error());
  auto token = optional_string(args, command, "token");
  if (!token) return err(token.error());
  auto api = required_string(args, command, "apiUrl");
  if (!api) return err(api.error());
  engine::StartParams params;
  params.meeting_id = std::move(meeting.value());
  // An absent startOffsetMs becomes 0.
  params.start_offset_ms = offset->value_or(0);
  // The token stays optional; absent or null passes on as an empty optional.
  params.token = std::move(token.value());
  params.api_url = std::move(api.value());
  return params;
}

bool handle_command(shell::App& app, const std::shared_ptr<AppState>& state, const shell::Call& call,
                    shell::Responder& responder) {
  const std::string& name = call.command;
  const json& args = call.args;
  // Returning false leaves every command outside the nine to the shell.
  if (std::find(acl::kCommands.begin(), acl::kCommands.end(), name) == acl::kCommands.end()) return false;
  // A call that arrives before setup stores the state is rejected, yet still counts as handled.
  if (!state) {
    responder.reject("the application is still starting");
    return true;
  }
  const runtime::Handle& rt = state->runtime;

  if (name == "capture_status") {
    responder.resolve(status_payload(state->engine->status()));
  } else if (name == "capture_set_token") {
    auto token = optional_string(args, name, "token");
    // The comma expression rejects and still returns true, so the shell treats the call as
    // handled.
    if (!token) return responder.reject(token.error()), true;
    auto set = state->engine->set_token(std::move(token.value()));
    if (!set) return responder.reject(set.error()), true;
    responder.resolve(nullptr);
  } else if (name == "settings_get") {
    SettingsHost host(app, *state->acl);
    responder.resolve(settings::to_json(settings::settings_get(host)));
  } else if (name == "settings_set") {
    auto web_url = required_string(args, name, "webUrl");
    if (!web_url) return responder.reject(web_url.error()), true;
    SettingsHost host(app, *state->acl);
    auto done = settings::settings_set(host, *web_url);
    if (!done) return responder.reject(done.error()), true;
    responder.resolve(nullptr);
  } else if (name == "capture_capabilities") {
    auto request = optional_bool(args, name, "request");
    if (!request) return responder.reject(request.error()), true;
    // The responder is moved into the task; after spawning, this function must not touch it.
    rt.spawn(capabilities_task(state, request->value_or(false), std::move(responder)), "capabilities task");
  } else if (name == "capture_start") {
    auto params = start_params(args);
    if (!params) return responder.reject(params.error()), true;
    rt.spawn(start_task(state, std::move(params.value()), std::move(responder)), "capture_start");
  } else if (name == "capture_stop") {
    // The stop needs no arguments, so it is spawned straight away.
    rt.spawn(stop_task(state, std::move(responder)), "capture_stop");
  } else if (name == "names_start") {
    auto meeting = required_string(args, name, "meetingId");
    if (!meeting) return responder.reject(meeting.error()), true;
    // Read in call order, before either task runs: a stop that the page
    // sends after this start must count as later even if its task runs first.
    auto seen = state->names.lock(&stops_of);
    // A failed lock rejects the call without spawning a task.
    if (!seen) return responder.reject(seen.error()), true;
    rt.spawn(names_start_task(state, &app, std::move(meeting.value()), *seen, std::move(responder)),
             "names_start");
  } else {  // names_stop
    // Counted and emptied in call order, like the start's reading above: a
    // start that the page sends after this stop must not be cancelled by it.
    auto taken = state->names.lock(&take_for_stop);
    if (!taken) return responder.reject(taken.error()), true;
    // Shared ownership lets the spawned task release the watcher on the blocking pool.
    auto held = std::make_shared<std::optional<capture::NameWatcher>>(std::move(taken.value()));
    rt.spawn(names_stop_task(state, std::move(held), std::move(responder)), "names_stop");
  }
  return true;
}

Services system_services() {
  Services services;
  services.capabilities = [](bool request) {
    capture::Platform platform = capture::system_platform();
    // Asks for screen capture only when the page requested it, the platform offers a permission
    // interface, and the preflight reports no access yet.
    if (request && platform.permissions && !platform.permissions->preflight_screen_capture())
      platform.permissions->request_screen_capture();
    // The report is the capabilities body text parsed back into ordered JSON, so a parse failure
    // throws out of the probe.
    return nlohmann::ordered_json::parse(capture::capabilities(platform).body());
  };
  services.watch_names = [](capture::NamesCallback callback) {
    return capture::watch_names(std::move(callback));
  };
  return services;
}

}  // namespace plinthora::app
