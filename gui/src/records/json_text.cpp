/*
 * Cleans texts before they become JSON strings; an absent text becomes null, an empty one stays a
 * string.
 */
#include "gui/src/records/json_text.hpp"

#include "client/src/lib/text.hpp"

namespace omvela::app {

Json text_json(std::string_view text) { return Json(clean_text(text, LineBreaks::Keep)); }

Json text_or_null(const std::optional<std::string>& text) { return text ? text_json(*text) : Json(nullptr); }

}  // namespace omvela::app
