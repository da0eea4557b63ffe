// The admin's sessions (the sysop's pages in a browser), shared by every
// process of a board through a small side file beside the user file
// (FILE.admin-sessions): for each, the SHA-256 of its token, never the token
// itself; its user; the SHA-256 of its anti-forgery token; when it began and
// was last used; and a stamp of its user's password and second factor as
// they were at the login. A session ends after its idle time and its most
// time whatever is done, at its logout, when its user's sessions are ended,
// and when the stamp of its user is no longer the same (a password or a
// second factor changed). Every login makes a new token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/base/side_file.h"

namespace board {

class AdminSessions {
  public:
    struct Limits {
        std::chrono::seconds idle{15 * 60};
        std::chrono::seconds most{8 * 60 * 60};
    };
    // The tokens a login hands out, each of 256 random bits in hexadecimal.
    struct Opened {
        std::string token, antiForgery;
    };
    struct Session {
        int user;
        bool antiForgeryRight;  // the anti-forgery token given was the session's
    };
    struct Row {
        int user;
        int64_t began, last;  // seconds since the epoch
        std::string id;  // a short public name for it (of its token's hash), for board who and kick
    };
    // The stamp of a user's credentials now (any text that changes when
    // their password or second factor does).
    using Credentials = std::function<std::string(int user)>;

    explicit AdminSessions(SidePath path, Limits limits);

    // A new session for record `user` at `now`.
    Opened open(int user, const Credentials &credentials, int64_t now);
    // The session of `token`, used at `now`: nothing when there is none,
    // or it ended (then it is gone from the file). `antiForgery` is what
    // the request sent as the session's anti-forgery token.
    std::optional<Session> use(const std::string &token, const Credentials &credentials, int64_t now,
                               const std::string &antiForgery = "");
    // Ends the session of `token` (a logout); false when there was none.
    bool close(const std::string &token, int64_t now);
    // Ends the session a row names by its id (board kick); false for none.
    bool closeId(const std::string &id, int64_t now);
    // Ends every session of `user`; how many there were.
    int closeAll(int user, int64_t now);
    // The sessions not ended at `now`, the oldest first.
    std::vector<Row> rows(int64_t now);

    const std::string &path() const { return path_.path; }

  private:
    struct Kept {
        std::string token, antiForgery, stamp;  // SHA-256s
        int user;
        int64_t began, last;
    };
    // What a change asks to be written: nothing, a use's time, or sessions
    // begun or ended.
    enum class Write { Nothing, Touch, Change };
    // Reads every session under the file's lock, lets `change` change them
    // (those ended at `now` already left out), and writes them back as it
    // says.
    template <typename Change>
    auto withEach(int64_t now, Change change);
    bool ended(const Kept &k, int64_t now) const;

    SidePath path_;
    Limits limits_;
    SideFile file_;  // kept open between requests of one process
};

}  // namespace board
