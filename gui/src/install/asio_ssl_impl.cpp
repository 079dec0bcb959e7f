// Asio's TLS layer is built once, here, like the rest of Asio in the client library.
#include <boost/asio/ssl/impl/src.hpp>
