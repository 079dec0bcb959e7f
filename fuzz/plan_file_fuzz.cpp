// Feeds arbitrary text to the Wi-Fi plan file reader and its checks: any file gives a
// plan or a placed error, and no error shows a passphrase the file holds.
#include "cli/src/wifi/plan_file.hpp"
#include "cli/src/wifi/plan_toml.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plan = omvela::cli::check_wifi_text(text, "plan.toml");
  auto file = omvela::cli::parse_wifi_file(text);
  check(file.has_value() || !plan.has_value());
  if (plan) return 0;
  const auto message = plan.error().full();
  check(!message.empty());
  if (!file) return 0;
  // A passphrase long enough not to turn up by chance in the message's own words.
  auto shows = [&](const std::string& secret) {
    return secret.size() >= 12 && message.find(secret) != std::string::npos;
  };
  for (const auto& network : file->network) check(!shows(network.passphrase));
  if (file->access_point && file->access_point->passphrase) check(!shows(*file->access_point->passphrase));
  return 0;
}
