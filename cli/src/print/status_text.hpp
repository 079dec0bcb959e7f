#pragma once
// The status block of one unit and the "System" tree of the status command: which
// receivers and repeaters are linked to which transmitter. Pure text builders, and
// printers that write their result to standard output in one go.
#include "client/src/model/model.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>
#include <string>

namespace omvela::cli {

// One unit of the status command's result list.
struct UnitReport {
  std::optional<std::string> name;
  boost::asio::ip::tcp::endpoint addr;
  UnitState state;
};

// "TX", "RX", "RP"; "??" while the unit has sent no status.
std::string kind_text(const UnitState& state);

// `TX 10.0.0.5:10001 "Stage left"`; the name only when it is not empty.
std::string unit_label(const UnitReport& report);

// The block `status` and `watch` print for one unit, ending with an empty line.
std::string unit_status_text(const boost::asio::ip::tcp::endpoint& addr, const std::optional<std::string>& name,
                             Version hmi, Version omvela, Protocol protocol, const UnitState& state);
void print_unit_status(const boost::asio::ip::tcp::endpoint& addr, const std::optional<std::string>& name,
                       Version hmi, Version omvela, Protocol protocol, const UnitState& state);

std::string system_tree_text(std::span<const UnitReport> reports);
void print_system_tree(std::span<const UnitReport> reports);

}  // namespace omvela::cli
