/*
 * Parses and matches the two pattern kinds. Glob::parse only checks that every '[' set is closed,
 * using the same set_end scan that glob_match relies on later, so matching never meets an unclosed
 * set. Glob::matches runs the iterative glob_match over the stored text. RemotePattern::parse
 * rejects '*' and hostless URLs and records whether the path accepts any path.
 * RemotePattern::matches then compares a page URL against the parsed pattern field by field.
 */
#include "acl/patterns.hpp"

namespace plinthora::acl {

namespace {

// Index just past the ']' of the set that starts at `open` ('['); npos when
// the set is not closed. A ']' right after "[" or "[!" belongs to the set.
std::size_t set_end(std::string_view p, std::size_t open) {
  std::size_t i = open + 1;
  if (i < p.size() && p[i] == '!') ++i;
  // A ']' right after "[" or "[!" is taken as a member, so "[]a]" is the set of ']' and 'a'.
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size() && p[i] != ']') ++i;
  return i < p.size() ? i + 1 : std::string_view::npos;
}

bool in_set(std::string_view set, char c) {  // set without its brackets
  bool negate = false;
  std::size_t i = 0;
  if (!set.empty() && set[0] == '!') {
    negate = true;
    i = 1;
  }
  bool found = false;
  for (; i < set.size(); ++i) {
    // A '-' forms a range only with a character on each side inside the set, so a leading or
    // trailing '-' is literal; "a-z" with 'q' matches.
    if (i + 2 < set.size() && set[i + 1] == '-') {
      if (set[i] <= c && c <= set[i + 2]) found = true;
      i += 2;
    } else if (set[i] == c) {
      found = true;
    }
  }
  // The comparison inverts the result for a '!' set.
  return found != negate;
}

// Iterative matching with one backtrack point for the last '*', which is
// linear in practice and never recursive.
bool glob_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0;
  std::size_t star = std::string_view::npos, star_si = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_si = si;
      continue;
    }
    if (pi < p.size()) {
      if (p[pi] == '?') {
        ++pi;
        ++si;
        continue;
      }
      if (p[pi] == '[') {
        const std::size_t end = set_end(p, pi);
        // end cannot be npos here, because Glob objects come only from parse, which rejects
        // unclosed sets; the substring drops the brackets.
        if (in_set(p.substr(pi + 1, end - pi - 2), s[si])) {
          pi = end;
          ++si;
          continue;
        }
      } else if (p[pi] == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    // On a mismatch, matching resumes just after the last '*', which now absorbs one more label
    // character: "a*c" against "abbc" advances star_si until the 'c's line up.
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    si = ++star_si;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    const std::size_t end = set_end(pattern, i);
    if (end == std::string_view::npos) return err(std::string("unclosed '[' in pattern ").append(pattern));
    // Jumps past the set so a '[' inside it, as in "[[a]", is not taken as another opening.
    i = end - 1;
  }
  return Glob(std::string(pattern));
}

bool Glob::matches(std::string_view label) const { return glob_match(text_, label); }

Result<RemotePattern> RemotePattern::parse(std::string_view pattern) {
  if (pattern.find('*') != std::string_view::npos) {
    return err(std::string("wildcards are not supported in URL pattern ").append(pattern));
  }
  auto parsed = url::Url::parse(pattern);
  if (!parsed.ok())
    return err(std::string("invalid URL pattern ").append(pattern).append(": ").append(parsed.error()));
  if (!parsed->host() || parsed->host()->empty()) {
    return err(std::string("URL pattern without a host: ").append(pattern));
  }
  const bool any_path = parsed->pathname().empty() || parsed->pathname() == "/";
  return RemotePattern(std::string(pattern), std::move(*parsed), any_path);
}

bool RemotePattern::matches(const url::Url& page) const {
  if (page.scheme() != url_.scheme() || page.host() != url_.host() || page.port() != url_.port())
    return false;
  // An empty user name or password in the pattern accepts any.
  if (!url_.username().empty() && page.username() != url_.username()) return false;
  if (!url_.password().empty() && page.password() != url_.password()) return false;
  if (!any_path_ && page.pathname() != url_.pathname()) return false;
  if (url_.query() && page.query() != url_.query()) return false;
  if (url_.fragment() && page.fragment() != url_.fragment()) return false;
  return true;
}

}  // namespace plinthora::acl
