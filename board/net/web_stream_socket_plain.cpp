// The WebSocket's half of the web line's stream in the clear, and the
// connection that starts it.
#include "board/net/web_stream_socket.h"

namespace board {
namespace web {

template bool Stream<beast::tcp_stream>::upgrade(const http::request<http::empty_body> &, Address &);
template bool Stream<beast::tcp_stream>::pump(std::deque<unsigned char> &, Clock::time_point);
template bool Stream<beast::tcp_stream>::send(std::string_view, Clock::time_point);
template void Stream<beast::tcp_stream>::close();

}  // namespace web

std::unique_ptr<WebLine::Connection> plainConnection(const WebSettings &settings, const Address &peer,
                                                     std::chrono::milliseconds writeLimit, int fd) {
    return std::make_unique<web::Stream<web::beast::tcp_stream>>(settings, peer, writeLimit, fd);
}

}  // namespace board
