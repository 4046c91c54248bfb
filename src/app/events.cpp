/*
 * Formats diagnostics and the JSON payloads for the webview, and turns engine status, errors and
 * captured names into emitted events. Each emitter builds its payload and hands it to
 * shell::App::emit under one of the event constants. Any std::exception thrown while building or
 * sending is swallowed, so a failed delivery never reaches the caller.
 */
#include <cstdio>

#include "app/app.hpp"

namespace plinthora::app {

void diagnostic(std::string_view text) {
  // The precision form prints exactly each view's bytes, so neither view needs a terminating NUL.
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
               static_cast<int>(text.size()), text.data());
}

std::string loggable(const url::Url& address) {
  std::string href = address.href();
  if (address.username().empty() && address.password().empty()) return href;
  // Userinfo is percent-encoded in the serialisation, so the first '@'
  // after the scheme's "//" ends it.
  const auto start = href.find("//");
  if (start == std::string::npos) return href;
  const auto at = href.find('@', start + 2);
  if (at == std::string::npos) return href;
  href.erase(start + 2, at + 1 - (start + 2));
  return href;
}

nlohmann::ordered_json status_payload(const engine::Status& status) {
  // Reparses the status's own JSON text, so the payload keeps the key order that to_json wrote; a
  // parse failure throws, and the emitters swallow it.
  return nlohmann::ordered_json::parse(status.to_json());
}

nlohmann::ordered_json error_payload(const std::string& message) {
  return nlohmann::ordered_json{{"message", message}};
}

nlohmann::ordered_json names_payload(const std::string& meeting_id, std::optional<std::string_view> app,
                                     const std::vector<std::string>& names) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["meetingId"] = meeting_id;
  // An absent label becomes JSON null rather than a missing key, so every event carries the same
  // keys.
  payload["app"] = app ? nlohmann::ordered_json(std::string(*app)) : nlohmann::ordered_json(nullptr);
  // Set to an empty array first, so an empty name list still serialises as [] and not null.
  payload["names"] = nlohmann::ordered_json::array();
  for (const auto& name : names) payload["names"].push_back(name);
  return payload;
}

// Delivery failures are not the engine's concern: an event that cannot be
// sent is dropped.
void WebviewEvents::status(const engine::Status& status) {
  try {
    app_->emit(std::string(kStatusEvent), status_payload(status));
  } catch (const std::exception&) {
  }
}

void WebviewEvents::error(const std::string& message) {
  try {
    app_->emit(std::string(kErrorEvent), error_payload(message));
  } catch (const std::exception&) {
  }
}

capture::NamesCallback names_callback(shell::App& app, std::string meeting_id) {
  // The callback keeps only a raw pointer, so it must not run after app is destroyed; meeting_id
  // is moved into the lambda and reused on every call.
  shell::App* handle = &app;
  return [handle, meeting_id = std::move(meeting_id)](std::optional<std::string_view> label,
                                                      const std::vector<std::string>& names) {
    try {
      handle->emit(std::string(kNamesEvent), names_payload(meeting_id, label, names));
    } catch (const std::exception&) {
    }
  };
}

}  // namespace plinthora::app
