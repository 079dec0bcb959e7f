#include "client/src/xpico/challenge.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>

namespace omvela::xpico {
namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token68_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~+/").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Walks one field value: challenge, parameters, the commas between them. Whether a
// name after a comma is the next parameter or the next challenge's scheme shows only
// in what follows it: a parameter's name is followed by "=", a scheme is not.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::vector<AuthChallenge> read_all() {
    std::vector<AuthChallenge> out;
    for (;;) {
      skip_separators();
      if (at_end()) return out;
      const auto start = i_;
      auto scheme = token();
      AuthChallenge c;
      if (scheme.empty() || param_ahead(start)) {
        // No scheme here (a stray value, or a parameter with no challenge before it). It
        // is kept with its fault: a challenge may hide in it (`"x" Digest realm=…`), so the
        // field was not read whole.
        i_ = start;
        c.fault = "it names no login scheme";
        skip_broken_rest();
        c.text = std::string(trim_end(s_.substr(start, i_ - start)));
        out.push_back(std::move(c));
        continue;
      }
      c.scheme = std::string(scheme);
      if (!at_end() && !is_blank(s_[i_]) && s_[i_] != ',') {
        c.fault = "no blank after the scheme";
      } else {
        skip_blanks();
        if (!at_end() && s_[i_] != ',' && !read_token68(c)) c.fault = read_params(c, start);
      }
      if (c.fault) skip_broken_rest();
      c.text = std::string(trim_end(s_.substr(start, i_ - start)));
      out.push_back(std::move(c));
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  void skip_blanks() {
    while (!at_end() && is_blank(s_[i_])) ++i_;
  }
  void skip_separators() {
    while (!at_end() && (is_blank(s_[i_]) || s_[i_] == ',')) ++i_;
  }
  static std::string_view trim_end(std::string_view v) {
    while (!v.empty() && (is_blank(v.back()) || v.back() == ',')) v.remove_suffix(1);
    return v;
  }

  std::string_view token() {
    const auto start = i_;
    while (!at_end() && is_tchar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

  // Whether a parameter (a name, blanks, "=") starts at `at`.
  bool param_ahead(std::size_t at) const {
    auto j = at;
    while (j < s_.size() && is_tchar(s_[j])) ++j;
    if (j == at) return false;
    while (j < s_.size() && is_blank(s_[j])) ++j;
    return j < s_.size() && s_[j] == '=';
  }

  // To the next comma outside a quoted value, or the end.
  void skip_to_comma() {
    bool quoted = false;
    for (; !at_end(); ++i_) {
      char c = s_[i_];
      if (quoted && c == '\\') {
        ++i_;
        if (at_end()) return;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        return;
      }
    }
  }

  // What follows a challenge that broke off, up to the next challenge, belongs to it.
  void skip_broken_rest() {
    skip_to_comma();
    while (!at_end()) {
      auto next = i_;
      while (next < s_.size() && (is_blank(s_[next]) || s_[next] == ',')) ++next;
      if (!param_ahead(next)) return;
      i_ = next;
      skip_to_comma();
    }
  }

  // "Negotiate YIIB…==": a token68 that ends the challenge (the field, or a comma next).
  bool read_token68(AuthChallenge& c) {
    auto j = i_;
    while (j < s_.size() && is_token68_char(s_[j])) ++j;
    if (j == i_) return false;
    auto end = j;
    while (end < s_.size() && s_[end] == '=') ++end;
    auto k = end;
    while (k < s_.size() && is_blank(s_[k])) ++k;
    if (k < s_.size() && s_[k] != ',') return false;
    c.token68 = std::string(s_.substr(i_, end - i_));
    i_ = k;
    return true;
  }

  // The parameters up to the end of the challenge; the fault where they break off.
  std::optional<std::string> read_params(AuthChallenge& c, std::size_t start) {
    for (;;) {
      auto name = token();
      if (name.empty()) return fmt::format("unexpected character at offset {}", i_ - start);
      AuthParam p{ascii_lower(name), {}};
      skip_blanks();
      if (at_end() || s_[i_] != '=') return fmt::format("parameter {} has no value", p.name);
      ++i_;
      skip_blanks();
      if (!at_end() && s_[i_] == '"') {
        ++i_;
        bool closed = false;
        while (!at_end()) {
          char ch = s_[i_++];
          if (ch == '\\' && !at_end()) {
            p.value += s_[i_++];
          } else if (ch == '"') {
            closed = true;
            break;
          } else {
            p.value += ch;
          }
        }
        if (!closed) return fmt::format("unterminated quoted value of {}", p.name);
      } else {
        // A token, or a token68 as some servers write a nonce unquoted ("abc/d==").
        const auto value_start = i_;
        while (!at_end() && (is_tchar(s_[i_]) || s_[i_] == '/')) ++i_;
        while (!at_end() && s_[i_] == '=') ++i_;
        if (i_ == value_start) return fmt::format("parameter {} has no value", p.name);
        p.value = std::string(s_.substr(value_start, i_ - value_start));
      }
      c.params.push_back(std::move(p));
      skip_blanks();
      if (at_end()) return std::nullopt;
      if (s_[i_] != ',') return fmt::format("expected a comma after {}", c.params.back().name);
      auto next = i_;
      while (next < s_.size() && (is_blank(s_[next]) || s_[next] == ',')) ++next;
      // The comma ends this challenge unless another parameter follows it.
      if (!param_ahead(next)) return std::nullopt;
      i_ = next;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool AuthChallenge::is(std::string_view scheme_name) const { return equals_ascii_nocase(scheme, scheme_name); }

std::vector<AuthChallenge> read_auth_challenges(std::string_view field_value) { return Reader(field_value).read_all(); }

}  // namespace omvela::xpico
