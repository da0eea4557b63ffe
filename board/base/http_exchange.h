// One request of a browser's script and its answer, as the web stream hands
// it over and a desk answers it: without any HTTP library's types, so the
// desk (the admin's JSON) knows nothing of the line that carried it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/base/address.h"

namespace board {

struct HttpAsk {
    std::string method;  // "GET", "POST", "PATCH", "DELETE"
    std::string path;  // "/api/users/7", without the query
    std::string query;  // after the "?", as sent
    std::string body;
    std::string cookie, origin, token, contentType;  // Cookie, Origin, X-Board-Token, Content-Type
    std::string host;  // the Host, checked already
    Address caller;  // behind a gateway, the one it names
    bool tls = false;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie and the like
    std::string type = "application/json";
};

using HttpDesk = std::function<HttpReply(const HttpAsk &)>;

}  // namespace board
