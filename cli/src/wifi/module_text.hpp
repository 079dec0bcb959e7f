#pragma once
// What the single-module `wifi` subcommands print: the status block, the scan table
// and the configuration export. Module texts reach a terminal, so control characters
// in them are shown as escapes.
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace omvela::cli {

// Four lines: firmware, own access point, client link, saved networks.
std::string status_text(const xpico::ModuleStatus& status);

// Strongest first (no signal counts as -200 dBm), equal signals in the module's
// order; a header and one fixed-width line per network.
std::string scan_text(std::vector<xpico::ScanResult> results);

// An XML export as it may be shown: trimmed, with the values of passphrase, password
// and key items replaced by "(password)", ended by one line break; an answer that is no
// text is described by its size. The document is shown, never read back, so nothing in
// it is dropped: control characters, direction controls, line separators and
// characters that show as nothing (`escape_invisible`) are escaped instead.
std::string export_text(std::string_view answer);

// Whether an item of that name holds a secret: "Passphrase", "WPAx Passphrase",
// "Password", "WPAx Key", "WEP Key 1 Key" do; "WPAx Key Type", "WEP Key Size" do not.
bool is_secret_item(std::string_view name);

}  // namespace omvela::cli
