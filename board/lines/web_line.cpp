/*
 * Checks and loads the TLS key material for the web line, then runs one browser connection from
 * its page requests to the end of the call. becomeCaller comes first: it serves pages until the
 * WebSocket opens and then claims a node. After that, await and hungUp pump received bytes into
 * the input queue, while write sends straight through the connection. A close is noticed on the
 * connection and reported to callers as CallerGone with its reason.
 */
#include "board/lines/web_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>

#include "board/terminal/caller.h"

namespace board {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Returns the reason to refuse the key file, or an empty string when there is none. Mode 0644 is
// refused for its others-read bit and 0660 for its group-write bit, while 0640 passes, so a group
// may read the key.
std::string webKeyRefusal(const std::string &key) {
    struct stat st {};
    if (::stat(key.c_str(), &st) != 0) return "";  // the loading says what is wrong
    if (st.st_mode & 0004) return "other users of this machine can read it (chmod o-rwx " + key + ")";
    if (st.st_mode & 0022) return "users other than its owner can write it (chmod go-w " + key + ")";
    // Root's ownership is accepted besides our own, since root could change the file anyway.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + "), who could change it";
    return "";
}

std::shared_ptr<asio::ssl::context> loadWebTls(const std::string &cert, const std::string &key) {
    if (std::string why = webKeyRefusal(key); !why.empty())
        throw std::runtime_error(key + ": refused as the web key: " + why);
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    // TLS 1.2 with forward secrecy and authenticated encryption only (the
    // common "intermediate" choice); TLS 1.3's suites are all of that kind.
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls->native_handle(),
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                            "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    boost::system::error_code ec;
    tls->use_certificate_chain_file(cert, ec);
    if (ec) throw std::runtime_error(cert + ": not a PEM certificate chain: " + ec.message());
    // The certificate goes in first, so OpenSSL can compare a key of the same type with it and
    // fail here, not at the first handshake.
    tls->use_private_key_file(key, asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error(key + ": not a PEM private key for it: " + ec.message());
    return tls;
}

WebLine::WebLine(int socket, const WebSettings &settings, Address peer, std::chrono::milliseconds writeLimit)
    : NetworkLine(writeLimit) {
    // The stream keeps a reference to settings, so they must outlive this line.
    connection_ = settings.tls ? tlsConnection(settings, peer, writeLimit, socket)
                               : plainConnection(settings, peer, writeLimit, socket);
    // Capturing this is sound because the line owns the connection.
    connection_->stopAsked = [this] { return events().stopAsked(); };
}

WebLine::~WebLine() = default;

bool WebLine::becomeCaller(const PageChannel &channel, int &node, Address &caller) {
    if (!connection_->serveUntilUpgrade(caller, channel)) return false;
    std::string refusal;
    // The claim needs the address that serveUntilUpgrade filled in. A node of 0 or less means
    // refused, and the reason is sent over the open WebSocket, for at most a second.
    node = channel.claim(caller, refusal);
    if (node > 0) return true;
    connection_->send(refusal, Clock::now() + std::chrono::seconds(1));
    connection_->close();
    return false;
}

std::optional<int> WebLine::start(LineLogin &) {
    if (connection_->closed) throw CallerGone(connection_->why);
    return std::nullopt;
}

void WebLine::closing() { connection_->close(); }

void WebLine::await(Clock::time_point until) {
    connection_->pump(in_, until);
    // Copied once, so the first reason stays.
    if (connection_->closed && !closed_) {
        closed_ = true;
        closedWhy_ = connection_->why;
    }
}

void WebLine::write(std::string_view bytes) {
    if (closed_ || connection_->closed) throw CallerGone(closed_ ? closedWhy_ : connection_->why);
    if (!connection_->send(bytes, Clock::now() + writeLimit())) throw CallerGone(connection_->why);
}

bool WebLine::hungUp() {
    if (events().stopAsked() || closed_ || connection_->closed) return true;
    // A deadline of now collects what has arrived without waiting.
    connection_->pump(in_, Clock::now());
    return connection_->closed && in_.empty();
}

void WebLine::finish() { connection_->close(); }

}  // namespace board
