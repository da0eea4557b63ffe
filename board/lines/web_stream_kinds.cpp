// The web line's connection of each kind; its members are built in units
// of their own (web_stream_kinds.h).
#include "board/lines/web_stream_kinds.h"

namespace board {

std::unique_ptr<WebConnection> plainConnection(const WebSettings &settings, const Address &peer,
                                               std::chrono::milliseconds writeLimit, int fd) {
    return std::make_unique<web::Stream<web::Plain>>(settings, peer, writeLimit, fd);
}

std::unique_ptr<WebConnection> tlsConnection(const WebSettings &settings, const Address &peer,
                                             std::chrono::milliseconds writeLimit, int fd) {
    return std::make_unique<web::Stream<web::Tls>>(settings, peer, writeLimit, fd, *settings.tls);
}

}  // namespace board
