/*
 * Defines the example plan text as one string constant, built from adjacent literals that the
 * language joins into a single piece. The header's extern declaration must be included here: a
 * namespace-scope const would otherwise be private to this source and other users of the name
 * would not link.
 */
#include "cli/src/wifi/template.hpp"

namespace omvela::cli {

// Live lines give two networks and an access point password. Lines starting with # show
// alternatives, so optional keys stay at their defaults until the user uncomments them.
const std::string_view kWifiTemplate =
    "# Wi-Fi settings for OMVELA PRO units, for `omvela wifi apply FILE UNIT...` (or `--all`).\r\n"
    "# This file holds passwords in plain text: keep it somewhere private.\r\n"
    "\r\n"
    "# Networks each unit may join, at most 4. They replace the unit's saved networks.\r\n"
    "# While a unit is not connected, its Wi-Fi module looks for each of these in turn and joins\r\n"
    "# the first one it finds. There is no priority order. The module is 2.4 GHz only.\r\n"
    "# Leave out every [[network]] to keep the saved networks and only change [access_point].\r\n"
    "\r\n"
    "[[network]]\r\n"
    "ssid = \"Venue Wi-Fi\"\r\n"
    "passphrase = \"hall keyphrase\"\r\n"
    "# security = \"wpa2\"       # wpa2 (the default), wpa or none\r\n"
    "# encryption = \"ccmp\"     # ccmp (the default for wpa2), tkip (the default for wpa) or both\r\n"
    "\r\n"
    "[[network]]\r\n"
    "ssid = \"Office\"\r\n"
    "passphrase = \"backstage entry\"\r\n"
    "\r\n"
    "# Optional: each unit's own access point (the one it serves at 192.168.0.1).\r\n"
    "# Units ship with it open. A password takes effect at once, before the restart.\r\n"
    "# If you lose the password, you can only reach a unit through a saved network.\r\n"
    "[access_point]\r\n"
    "passphrase = \"stage keycode\"   # WPA2, 8 to 63 characters\r\n"
    "# open = true                  # instead: remove the password again\r\n";

}  // namespace omvela::cli
