// The parts of the binding that need no platform: answering a call exactly
// once, and the window handle that looks its window up by label.

#include "shell/shell.hpp"

#include <string>
#include <utility>

namespace plinthora::shell {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (deliver_) finish(false, std::string(kNoAnswer));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_) finish(false, std::string(kNoAnswer));
}

void Responder::resolve(const nlohmann::ordered_json& value) {
  // Replacing invalid UTF-8 keeps a bad byte in some text from turning an
  // answer into no answer at all.
  finish(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::reject(std::string text) { finish(false, std::move(text)); }

void Responder::finish(bool ok, std::string text) {
  Deliver deliver = std::exchange(deliver_, nullptr);
  if (deliver) deliver(ok, std::move(text));
}

std::string Content::address() const {
  if (kind == Kind::Url) return where;
  std::string path = where.empty() || where.front() != '/' ? "/" + where : where;
  return std::string(kLocalOrigin) + path;
}

MenuEntry MenuEntry::item(std::string id, std::string text, std::string accelerator, bool enabled) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.accelerator = std::move(accelerator);
  e.enabled = enabled;
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

MenuEntry MenuEntry::submenu(std::string text, std::vector<MenuEntry> entries) {
  MenuEntry e;
  e.kind = Kind::Submenu;
  e.text = std::move(text);
  e.entries = std::move(entries);
  return e;
}

Result<void> Window::navigate(const Content& content) { return app_->navigate(label_, content); }
Result<void> Window::reload() { return app_->reload(label_); }
Result<void> Window::focus() { return app_->focus(label_); }
Result<void> Window::close() { return app_->close(label_); }
Result<std::string> Window::url() const { return app_->url(label_); }

}  // namespace plinthora::shell
