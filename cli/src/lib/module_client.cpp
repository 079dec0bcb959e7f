/*
 * Parses the target first, then builds the client from its IP address alone; a failure at either
 * step is returned instead.
 */
#include "cli/src/lib/module_client.hpp"

#include "cli/src/lib/context.hpp"

namespace omvela::cli {

Outcome<xpico::XpicoClient> module_client(const XpicoArgs& xpico, std::string_view target) {
  auto ep = parse_target(target);
  if (!ep) return fail(std::move(ep.error()));
  auto client = unit::module_client(xpico, ep->address());
  if (!client) return fail(Failure(client.error()));
  return std::move(*client);
}

}  // namespace omvela::cli
