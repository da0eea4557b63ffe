// The page's half of the web line's stream in the clear (behind a TLS
// proxy, or on loopback).
#include "board/net/web_stream_http.h"

namespace board::web {

template bool Stream<beast::tcp_stream>::serveUntilUpgrade(Address &, const PageChannel &);
template bool Stream<beast::tcp_stream>::answer(const http::request<http::empty_body> &, http::status,
                                                const std::string &, const PageFile *, const std::string &);
template Address Stream<beast::tcp_stream>::callerOf(const http::request<http::empty_body> &) const;

}  // namespace board::web
