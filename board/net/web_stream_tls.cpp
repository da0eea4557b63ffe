// The web line's stream over TLS.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "board/net/web_stream.h"

namespace board {

std::unique_ptr<WebLine::Connection> tlsConnection(const WebSettings &settings, const Address &peer,
                                                   std::chrono::milliseconds writeLimit, int fd) {
    // The extra last argument is what sets this apart from the plain connection: the TLS settings,
    // dereferenced here, so a line without them must not come this way.
    return std::make_unique<web::Stream<web::beast::ssl_stream<web::beast::tcp_stream>>>(settings, peer, writeLimit, fd,
                                                                                         *settings.tls);
}

}  // namespace board
