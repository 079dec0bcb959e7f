/*
 * Sends a request through the client's login and hands back the body of a 2xx answer as received;
 * any other status becomes an error that quotes the answer. For that quote the body is cleaned,
 * stripped of tags and entities, and cut. `post_form` sends its form as given, so values must go
 * through `form_encode` before they are joined.
 */
#include "client/src/xpico/request.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

namespace omvela::xpico {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> request_text(const XpicoClient& client, std::string_view method,
                                                  std::string_view path, std::string_view body,
                                                  std::optional<std::string_view> content_type, Millis timeout,
                                                  const SecretBody* secret) {
  auto reply = co_await client.send_with_login(method, path, body, content_type, timeout, secret);
  if (!reply) co_return fail(reply.error());
  if (reply->status >= 200 && reply->status <= 299) co_return std::move(reply->text);
  co_return fail(http_error(method, path, reply->status, reply->text, client.secrets()));
}

asio::awaitable<Result<std::string>> post_form(const XpicoClient& client, std::string_view path, std::string_view form) {
  co_return co_await request_text(client, "POST", path, form, kFormType, client.options().request);
}

Error http_error(std::string_view method, std::string_view path, unsigned status, std::string_view body,
                 const SecretFilter* secrets) {
  // The whole body goes along with the cut line, since a cut can leave the beginning of a
  // passphrase that the line alone would not reveal.
  auto line = shown_text(secrets, body, answer_text(body));
  auto status_line = status_text(status);
  if (!line.empty() && line != status_line) return Error::http(fmt::format("{} {}: {}: {}", method, path, status_line, line));
  return Error::http(fmt::format("{} {}: {}", method, path, status_line));
}

std::string answer_text(std::string_view text) {
  if (auto note = not_text(text)) return *note;
  return cut_chars(answer_line(clean_text(text)), kAnswerLineMaxChars);
}

std::string answer_line(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      plain += text[i];
      continue;
    }
    auto close = text.find('>', i);
    // A "<" that is never closed drops the rest of the text.
    if (close == std::string_view::npos) break;
    plain += ' ';
    i = close;
  }
  auto line = squeeze_space(plain);
  // Entities are read after the tags are gone, so "&lt;b&gt;" stays as "<b>"; "&amp;" comes last,
  // so "&amp;lt;" ends as "&lt;", not "<".
  replace_all(line, "&lt;", "<");
  replace_all(line, "&gt;", ">");
  replace_all(line, "&quot;", "\"");
  replace_all(line, "&amp;", "&");
  return line;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only these four are escaped ("a+b=c" gives "a%2Bb%3Dc"); other bytes, spaces included, pass
    // unchanged.
    if (c == '%' || c == '&' || c == '+' || c == '=') out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else out += c;
  }
  return out;
}

}  // namespace omvela::xpico
