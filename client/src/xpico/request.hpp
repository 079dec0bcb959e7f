#pragma once
// The request layer every module exchange uses: a 2xx answer gives its text, any
// other status an `Http` error naming the request and the module's own words.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/secret_filter.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace omvela::xpico {

// With `secret`, the request is never sent anywhere but the module (see `SecretBody`).
boost::asio::awaitable<Result<std::string>> request_text(const XpicoClient& client, std::string_view method,
                                                         std::string_view path, std::string_view body,
                                                         std::optional<std::string_view> content_type, Millis timeout,
                                                         const SecretBody* secret = nullptr);

// A form post with the usual module time-out. The form is sent as given.
boost::asio::awaitable<Result<std::string>> post_form(const XpicoClient& client, std::string_view path,
                                                      std::string_view form);

// With `secrets`, the module's words are left out whole where they may hold a
// passphrase.
Error http_error(std::string_view method, std::string_view path, unsigned status, std::string_view body,
                 const SecretFilter* secrets = nullptr);

// A module page made one short line: tags dropped, white space squeezed, the basic
// entities decoded, at most kAnswerLineMaxChars (xml.hpp) characters and "…"; no control
// character and no invalid UTF-8 left, and a body that is no text described by its size.
std::string answer_text(std::string_view text);
// The same line before the length limit.
std::string answer_line(std::string_view text);

// "%", "&", "+" and "=" as %XX; everything else as it is.
std::string form_encode(std::string_view text);

}  // namespace omvela::xpico
