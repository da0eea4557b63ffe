// The WebSocket's half of the web line's stream over TLS, and the
// connection that starts it.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "board/net/web_stream_socket.h"

namespace board {
namespace web {

// The bodies of these four members are in web_stream_socket.h, so a unit that sees only their
// declarations has no code to call. Instantiating them here emits that code for the TLS stream,
// and a further member defined in that header needs its line here too.
template bool Stream<beast::ssl_stream<beast::tcp_stream>>::upgrade(const http::request<http::empty_body> &, Address &);
template bool Stream<beast::ssl_stream<beast::tcp_stream>>::pump(std::deque<unsigned char> &, Clock::time_point);
template bool Stream<beast::ssl_stream<beast::tcp_stream>>::send(std::string_view, Clock::time_point);
template void Stream<beast::ssl_stream<beast::tcp_stream>>::close();

}  // namespace web

std::unique_ptr<WebLine::Connection> tlsConnection(const WebSettings &settings, const Address &peer,
                                                   std::chrono::milliseconds writeLimit, int fd) {
    // The TLS settings are dereferenced without a test, so they must be set before a connection is
    // made this way.
    return std::make_unique<web::Stream<web::beast::ssl_stream<web::beast::tcp_stream>>>(settings, peer, writeLimit, fd,
                                                                                         *settings.tls);
}

}  // namespace board
