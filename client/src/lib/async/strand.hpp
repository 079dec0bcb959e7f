#pragma once
// A new strand for a task of its own, on the same runtime as `executor`.
//
// Commands run on a strand of their own so that their "first of these" waits are
// safe; a session, unit or connection they start gets its own strand on the runtime
// underneath, not one nested in the caller's, so that it still runs alongside the
// others instead of taking turns with them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace omvela::async {

inline boost::asio::strand<boost::asio::any_io_executor> fresh_strand(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return asio::make_strand(asio::any_io_executor(s->get_inner_executor()));
  }
  if (const auto* s = executor.target<asio::strand<asio::any_io_executor>>()) {
    return fresh_strand(s->get_inner_executor());
  }
  return asio::make_strand(executor);
}

}  // namespace omvela::async
