#pragma once
// The updater's status record as the page's update card reads it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace omvela::app {

struct UpdateView {
  std::string version;
  bool managed = false;
  std::string phase = "idle";  // idle, checking, current, downloading, ready, failed
  std::int16_t percent = 0;
  std::optional<std::string> target;
  std::optional<std::string> ready;
  bool applies_on_exit = true;
  std::optional<std::string> error;
  bool operator==(const UpdateView&) const = default;
};

// Keys in the card's fixed order; an absent text is null.
nlohmann::ordered_json to_json(const UpdateView& view);

}  // namespace omvela::app
