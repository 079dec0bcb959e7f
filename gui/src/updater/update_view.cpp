/*
 * Turns the updater's status record into the JSON object the page reads, writing a missing text as
 * null so that its key is still present.
 */
#include "updater/update_view.hpp"

namespace omvela::app {

namespace {
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const UpdateView& view) {
  // ordered_json keeps insertion order, so moving these assignments changes the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = view.version;
  out["managed"] = view.managed;
  out["phase"] = view.phase;
  out["percent"] = view.percent;
  out["target"] = text_or_null(view.target);
  out["ready"] = text_or_null(view.ready);
  out["appliesOnExit"] = view.applies_on_exit;
  out["error"] = text_or_null(view.error);
  return out;
}

}  // namespace omvela::app
