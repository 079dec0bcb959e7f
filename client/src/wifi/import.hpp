#pragma once
// Sending a configuration record to a module as its multipart import.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace omvela::wifi {

struct Multipart {
  std::string boundary;
  std::string content_type;
  std::string body;
};

// The import request body for a whole record. The boundary is "----omvela" and the
// number given (nanoseconds since 1970); a boundary the record happens to contain is
// replaced by the next number that it does not.
Multipart multipart_record(std::string_view record, std::uint64_t stamp);

// Puts the record header in front of `body` (which ends with the closing tag) and
// posts it to "/import/config". Logged copies and error texts carry no passphrase.
boost::asio::awaitable<Result<void>> import_config(const xpico::XpicoClient& client, std::string_view body);

}  // namespace omvela::wifi
