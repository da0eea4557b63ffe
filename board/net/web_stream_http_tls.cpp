// The page's half of the web line's stream over TLS.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "board/net/web_stream_http.h"

namespace board::web {

// The template bodies come from the header; this line builds them here for TLS, along with the
// private helpers serveUntilUpgrade calls, such as handshake and readRequest.
template bool Stream<beast::ssl_stream<beast::tcp_stream>>::serveUntilUpgrade(Address &, const PageChannel &);
// Named separately so that other units can link to it.
template bool Stream<beast::ssl_stream<beast::tcp_stream>>::answer(const http::request<http::empty_body> &,
                                                                   http::status, const std::string &, const PageFile *,
                                                                   const std::string &);
template Address Stream<beast::ssl_stream<beast::tcp_stream>>::callerOf(const http::request<http::empty_body> &) const;

}  // namespace board::web
