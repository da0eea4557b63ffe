// What a browser, or anyone, sends the web line: any bytes as HTTP requests,
// and after an upgrade as WebSocket frames. Nothing crashes or hangs: each
// request is answered or the connection closed, the upgrade goes only to
// the page's own origin, and a caller's bytes come out of the frames only.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "board/lines/web_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const auto settings = [] {
        auto s = std::make_shared<board::WebSettings>();
        s->page = std::make_shared<const board::WebPage>();
        s->requestLimit = std::chrono::milliseconds(200);
        s->pageLifetime = std::chrono::milliseconds(500);
        return s;
    }();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    // Everything the other side says, then its end: no read waits on it.
    int buffer = 1 << 20;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (::send(ends[1], data, size, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        ::close(ends[0]);
        ::close(ends[1]);
        return 0;
    }
    ::shutdown(ends[1], SHUT_WR);
    {
        board::WebLine line(ends[0], *settings, *board::Address::parse("127.0.0.1"), std::chrono::milliseconds(200));
        board::PageChannel channel;
        channel.named = [](const board::Address &) { return true; };
        channel.claim = [](const board::Address &, std::string &) { return 1; };
        int node = 0;
        board::Address caller;
        if (line.becomeCaller(channel, node, caller)) {
            size_t got = 0;
            try {
                while (line.readByte(0) >= 0 || !line.hungUp())
                    if (++got > size) fuzzsupport::broke("more of the caller's bytes than came");
            } catch (const board::CallerGone &) {}
        }
        line.finish();
    }
    ::close(ends[1]);
    return 0;
}
