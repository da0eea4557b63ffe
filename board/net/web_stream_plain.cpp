// The web line's stream in the clear (behind a TLS proxy, or on loopback).
#include "board/net/web_stream.h"

namespace board {

std::unique_ptr<WebLine::Connection> plainConnection(const WebSettings &settings, const Address &peer,
                                                     std::chrono::milliseconds writeLimit, int fd) {
    return std::make_unique<web::Stream<web::beast::tcp_stream>>(settings, peer, writeLimit, fd);
}

}  // namespace board
