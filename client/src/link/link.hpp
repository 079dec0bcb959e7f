#pragma once
// Linking receivers and repeaters to a transmitter. The units link by themselves once
// a transmitter and a receiver are in linking mode at the same time; all we do is put
// them there, watch the receivers' state until they report the transmitter's radio
// address, and take everyone out of linking mode again. The console's `link` and the
// app's `link_units` both run `link_to_transmitter`.
#include "client/src/lib/error.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace omvela {

struct LinkOptions {
  // How long after one round of polls the receivers are asked again.
  std::chrono::steady_clock::duration poll_interval = std::chrono::milliseconds(750);
};

// Whether one receiver or repeater linked before the time limit.
struct ReceiverLink {
  boost::asio::ip::tcp::endpoint address;
  bool linked = false;
  bool operator==(const ReceiverLink&) const = default;
};

// The app's per-receiver answer: the unit id (its address text) and the outcome.
struct LinkResult {
  std::string id;
  bool linked = false;
  bool operator==(const LinkResult&) const = default;
};
std::vector<LinkResult> link_results(std::span<const ReceiverLink> links);

// Puts the unit into linking mode (on) or takes it out. The unit only knows a toggle,
// so its state is read first and the toggle sent only when it differs.
boost::asio::awaitable<Result<void>> set_linking_mode(Session session, bool on);

// Links each receiver or repeater to the transmitter, within `limit` from the moment
// every unit has been switched. All units are checked before any is switched; once
// the transmitter is in linking mode it is always taken out again. One entry per
// receiver, in the order given; a receiver that did not link is no error.
boost::asio::awaitable<Result<std::vector<ReceiverLink>>> link_to_transmitter(Session transmitter,
                                                                              std::vector<Session> receivers,
                                                                              std::chrono::steady_clock::duration limit,
                                                                              LinkOptions options = {});

}  // namespace omvela
