#include "client/src/unit/name.hpp"

#include "client/src/xpico/name_file.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace omvela::unit {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> read_unit_name(const ModuleLogin& login, asio::ip::address ip,
                                                    NameReadOptions options) {
  // The module's own limits are cut to the same length, so the read ends in time even
  // where the race below cannot cut it short.
  xpico::XpicoOptions limits;
  limits.connect = limits.request = limits.name_file = options.limit;
  auto client = module_client(login, ip, limits);
  if (!client) co_return fail(client.error());
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, options.limit);
  auto first = co_await (xpico::read_name_file(*client) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return fail(Error::timeout("reading the name from the Wi-Fi module"));
  auto& file = std::get<0>(first);
  if (!file) co_return fail(file.error());
  co_return std::move(file->name);
}

}  // namespace omvela::unit
