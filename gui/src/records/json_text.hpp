#pragma once
// Texts on their way into a page record. Names and status items come from units and
// Wi-Fi modules, which may send any bytes; the page only reads UTF-8, and the JSON
// writer refuses anything else, so each text is cleaned before it enters a record, as
// the library cleans what it reads (`clean_text`).
#include "gui/src/app/host.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace omvela::app {

// The text as a JSON string, each invalid UTF-8 sequence written as U+FFFD and no
// control character but tab and line breaks (which the page lays out as blanks) left.
Json text_json(std::string_view text);
// The same, or null.
Json text_or_null(const std::optional<std::string>& text);

// A value the page reads as it is, or null.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
// The value written by `f`, or null.
template <class T, class F>
Json or_null(const std::optional<T>& v, F&& f) {
  return v ? f(*v) : Json(nullptr);
}

}  // namespace omvela::app
