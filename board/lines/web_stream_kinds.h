// The two kinds of stream the web line serves, and the members of Stream
// each is built with. Beast's WebSocket over TLS is the slowest code here
// to compile (one file of all of it held the whole build up two minutes),
// so each member of each kind is built in a unit of its own, which the
// build makes from the names below (CMakeLists.txt, WEB_STREAM_MEMBERS),
// and is declared extern everywhere else: the units build side by side.
#pragma once

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "board/lines/web_stream_http.h"
#include "board/lines/web_stream_socket.h"

namespace board::web {

using Plain = beast::tcp_stream;
using Tls = beast::ssl_stream<beast::tcp_stream>;

}  // namespace board::web

// BOARD_WEB_STREAM_member(how, Kind): `how` is "template" in the member's
// own unit, "extern template" everywhere else.
#define BOARD_WEB_STREAM_page(how, Kind) how bool Stream<Kind>::serveUntilUpgrade(Address &, const PageChannel &);
#define BOARD_WEB_STREAM_answer(how, Kind)                                                                     \
    how bool Stream<Kind>::answer(const http::request<http::string_body> &, http::status, const std::string &, \
                                  const PageFile *, const std::string &);
#define BOARD_WEB_STREAM_caller(how, Kind) \
    how Address Stream<Kind>::callerOf(const http::request<http::string_body> &) const;
#define BOARD_WEB_STREAM_upgrade(how, Kind) \
    how bool Stream<Kind>::upgrade(const http::request<http::string_body> &, Address &);
#define BOARD_WEB_STREAM_api(how, Kind) \
    how bool Stream<Kind>::serveApi(http::request_parser<http::string_body> &, beast::flat_buffer &, const Address &);
#define BOARD_WEB_STREAM_large(how, Kind) how bool Stream<Kind>::tooLarge(const http::request<http::string_body> &);
#define BOARD_WEB_STREAM_pump(how, Kind) how bool Stream<Kind>::pump(std::deque<unsigned char> &, Clock::time_point);
#define BOARD_WEB_STREAM_send(how, Kind) how bool Stream<Kind>::send(std::string_view, Clock::time_point);
#define BOARD_WEB_STREAM_close(how, Kind) how void Stream<Kind>::close();
#define BOARD_WEB_STREAM_EACH(how, Kind)                                                                      \
    BOARD_WEB_STREAM_page(how, Kind) BOARD_WEB_STREAM_answer(how, Kind) BOARD_WEB_STREAM_caller(how, Kind)    \
        BOARD_WEB_STREAM_upgrade(how, Kind) BOARD_WEB_STREAM_pump(how, Kind) BOARD_WEB_STREAM_send(how, Kind) \
            BOARD_WEB_STREAM_close(how, Kind) BOARD_WEB_STREAM_api(how, Kind) BOARD_WEB_STREAM_large(how, Kind)

namespace board::web {

BOARD_WEB_STREAM_EACH(extern template, Plain)
BOARD_WEB_STREAM_EACH(extern template, Tls)

}  // namespace board::web
