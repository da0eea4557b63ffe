#include "board/lines/ssh_line.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "board/base/printable.h"
#include "board/lines/line_login.h"

namespace board {

using Clock = std::chrono::steady_clock;

struct SshLine::Callbacks {
    ssh_server_callbacks_struct server{};
    ssh_channel_callbacks_struct channel{};

    static SshLine &line(void *userdata) { return *static_cast<SshLine *>(userdata); }

    static int none(ssh_session, const char *, void *userdata) {
        line(userdata).admitted();
        return SSH_AUTH_DENIED;
    }
    static int password(ssh_session, const char *user, const char *password, void *userdata) {
        return line(userdata).tryPassword(user, password);
    }
    static int publicKey(ssh_session, const char *user, ssh_key key, char state, void *userdata) {
        SshLine &self = line(userdata);
        if (!self.admitted() || (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID))
            return SSH_AUTH_DENIED;
        // A key not listed for this user is no failed try: clients offer
        // every key they hold.
        const int index = self.keyHolder(user, key);
        if (index < 0) return SSH_AUTH_DENIED;
        if (state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_SUCCESS;  // a key it would take
        // Signed with it: logged in, or a code to follow.
        if (self.login_->hasSecond(index)) {
            self.askForCode(index);
            return SSH_AUTH_PARTIAL;
        }
        self.index_ = index;
        return SSH_AUTH_SUCCESS;
    }
    // Keyboard-interactive, one "Password: " prompt; everything else a
    // client asks that no callback takes gets libssh's refusal.
    static int message(ssh_session session, ssh_message message, void *userdata) {
        SshLine &self = line(userdata);
        if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
            ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
            if (!ssh_message_auth_kbdint_is_response(message)) {
                if (!self.admitted()) return 1;
                // The answer comes without the user name: kept from here.
                const char *user = ssh_message_auth_user(message);
                self.promptedUser_ = user ? user : "";
                const char *prompts[] = {self.codeFor_ >= 0 ? "Code: " : "Password: "};
                char echo[] = {0};
                ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
                return 0;
            }
            const char *answer =
                ssh_userauth_kbdint_getnanswers(session) == 1 ? ssh_userauth_kbdint_getanswer(session, 0) : nullptr;
            const int result = !answer ? SSH_AUTH_DENIED
                : self.codeFor_ >= 0   ? self.tryCode(answer)
                                       : self.tryPassword(self.promptedUser_.c_str(), answer);
            if (result == SSH_AUTH_DENIED) return 1;
            ssh_message_auth_reply_success(message, result == SSH_AUTH_PARTIAL ? 1 : 0);
            return 0;
        }
        if (ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN || ssh_message_type(message) == SSH_REQUEST_GLOBAL) {
            if (self.log_) self.log_->write(1, "SSH request refused: forwarding and other channels are not served");
        }
        return 1;
    }
    static ssh_channel openSession(ssh_session session, void *userdata) {
        SshLine &self = line(userdata);
        if ((self.index_ < 0 && !self.applies_) || self.channel_) return nullptr;  // one session, once logged in
        self.channel_ = ssh_channel_new(session);
        if (self.channel_) ssh_set_channel_callbacks(self.channel_, &self.callbacks_->channel);
        return self.channel_;
    }
    static int pty(ssh_session, ssh_channel, const char *, int columns, int rows, int, int, void *userdata) {
        SshLine &self = line(userdata);
        self.ptyAsked_ = true;
        // A 0x0 request (ssh -tt without a terminal) means the usual screen.
        self.columns_ = columns > 0 ? columns : 80;
        self.rows_ = rows > 0 ? rows : 24;
        return 0;
    }
    static int windowChange(ssh_session, ssh_channel, int columns, int rows, int, int, void *userdata) {
        SshLine &self = line(userdata);
        if (columns > 0 && rows > 0) self.columns_ = columns, self.rows_ = rows;
        return 0;
    }
    static int shell(ssh_session, ssh_channel, void *userdata) {
        SshLine &self = line(userdata);
        if (!self.ptyAsked_) {
            if (self.log_) self.log_->write(1, "SSH shell refused: no terminal asked for (ssh -t)");
            return 1;
        }
        self.shellAsked_ = true;
        return 0;
    }
    static int exec(ssh_session, ssh_channel, const char *, void *userdata) {
        SshLine &self = line(userdata);
        if (self.log_) self.log_->write(1, "SSH command refused: the board serves a terminal only");
        return 1;
    }
    static int subsystem(ssh_session, ssh_channel, const char *name, void *userdata) {
        SshLine &self = line(userdata);
        if (self.log_) self.log_->write(1, "SSH subsystem \"" + printable(name) + "\" refused");
        return 1;
    }
    static int data(ssh_session, ssh_channel, void *bytes, uint32_t size, int, void *userdata) {
        SshLine &self = line(userdata);
        const auto *b = static_cast<const unsigned char *>(bytes);
        // Bounded: a client that floods us faster than the board reads
        // loses what is beyond a screenful of typing ahead.
        if (self.in_.size() < 65536) self.in_.insert(self.in_.end(), b, b + size);
        return static_cast<int>(size);
    }
    static void eof(ssh_session, ssh_channel, void *userdata) { line(userdata).clientEof_ = true; }
    static void close(ssh_session, ssh_channel, void *userdata) { line(userdata).clientClosed_ = true; }
};

SshLine::SshLine(int socket, ssh_bind_struct *bind, std::string authorizedKeys, std::chrono::milliseconds writeLimit)
    : NetworkLine(writeLimit), socket_(socket), bind_(bind), authorizedKeysPath_(std::move(authorizedKeys)),
      callbacks_(std::make_unique<Callbacks>()) {
    ssh_server_callbacks_struct &s = callbacks_->server;
    ssh_callbacks_init(&s);
    s.userdata = this;
    s.auth_none_function = Callbacks::none;
    s.auth_password_function = Callbacks::password;
    s.auth_pubkey_function = Callbacks::publicKey;
    s.channel_open_request_session_function = Callbacks::openSession;
    ssh_channel_callbacks_struct &c = callbacks_->channel;
    ssh_callbacks_init(&c);
    c.userdata = this;
    c.channel_data_function = Callbacks::data;
    c.channel_eof_function = Callbacks::eof;
    c.channel_close_function = Callbacks::close;
    c.channel_pty_request_function = Callbacks::pty;
    c.channel_shell_request_function = Callbacks::shell;
    c.channel_pty_window_change_function = Callbacks::windowChange;
    c.channel_exec_request_function = Callbacks::exec;
    c.channel_subsystem_request_function = Callbacks::subsystem;
    // No X11, agent or env callbacks: libssh refuses those requests.
}

SshLine::~SshLine() {
    if (!session_) {
        ::close(socket_);
        return;
    }
    finish();
    if (event_) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    ssh_free(session_);  // closes the socket, frees the channel
}

void SshLine::finish() {
    if (!session_ || finished_) return;
    finished_ = true;
    setTimeout(1);
    if (channel_ && shellAsked_ && !clientClosed_ && ssh_channel_is_open(channel_)) {
        // Told how the session ended, then our close; the client's own close
        // is waited for (a moment at most), else its ssh may call the line
        // broken.
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
        const auto until = Clock::now() + std::chrono::seconds(1);
        while (!clientClosed_ && Clock::now() < until && event_)
            if (ssh_event_dopoll(event_, 50) == SSH_ERROR) break;
    }
    ssh_disconnect(session_);
}

void SshLine::limitWrites(std::chrono::milliseconds limit) {
    setTimeout(std::max<long>(1, static_cast<long>(limit.count() / 1000)));
}

void SshLine::setTimeout(long seconds) {
    if (session_) ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
}

void SshLine::noMethodsLeft() {
    // The refusal then names only a method clients do not use (and nothing
    // here accepts), so the client gives up at once instead of prompting for
    // a password nobody will read. (libssh takes an empty set as its default.)
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_HOSTBASED);
}

bool SshLine::admitted() {
    if (admitted_) return true;
    if (closed_ || !login_) return false;
    std::string tell;
    if (login_->admit(tell) == LineLogin::Answer::In) return admitted_ = true;
    refuseWith(tell.c_str(), "refused before the login");
    return false;
}

void SshLine::refuseWith(const char *text, const char *why) {
    if (ssh_string banner = ssh_string_from_char(text)) {
        ssh_send_issue_banner(session_, banner);
        ssh_string_free(banner);
    }
    closed_ = true;
    closedWhy_ = why;
    noMethodsLeft();
}

void SshLine::askForCode(int index) {
    codeFor_ = index;
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_INTERACTIVE);
}

int SshLine::tryCode(const char *code) {
    // After a wrong password the code is not looked at (nor a step of it
    // spent): the try failed, and was counted, at the password.
    if (!std::exchange(doomed_, false) && login_->tryCode(codeFor_, code ? code : "")) {
        index_ = codeFor_;
        return SSH_AUTH_SUCCESS;
    }
    // A wrong code is a wrong password: the login begins again, or ends.
    codeFor_ = -1;
    if (++wrongPasswords_ >= login_->tries()) {
        login_->gaveUp();
        closed_ = true;
        closedWhy_ = "too many wrong passwords";
        noMethodsLeft();
    } else {
        ssh_set_auth_methods(
            session_,
            SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE | (keys_.empty() ? 0 : SSH_AUTH_METHOD_PUBLICKEY));
    }
    return SSH_AUTH_DENIED;
}

int SshLine::tryPassword(const char *user, const char *password) {
    if (!admitted() || index_ >= 0 || applies_ || codeFor_ >= 0) return SSH_AUTH_DENIED;
    // A new user applies in the session (application.h), whatever password
    // their client sent: the application asks for one.
    if (login_->newUsersOpen() && user && strcasecmp(user, "NEW") == 0) {
        applies_ = true;
        return SSH_AUTH_SUCCESS;
    }
    // A sysop who logs in here with a key only: their password is refused
    // before it is compared, and is no guess.
    if (login_->keysOnly(user ? user : "")) {
        login_->log().write(
            1, "SSH password of \"" + printable(user ? user : "") + "\" refused: sysops log in with a key here");
        return SSH_AUTH_DENIED;
    }
    int index = -1;
    // While the try waits for its turn libssh is not serving the session
    // (this is its callback): a hang-up is seen on the socket itself.
    auto gone = [this] {
        if (events().stopAsked()) return true;
        pollfd p{socket_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    };
    std::string tell;
    switch (login_->tryPassword(user ? user : "", password ? password : "", index, gone, tell)) {
    case LineLogin::Answer::In: index_ = index; return SSH_AUTH_SUCCESS;
    case LineLogin::Answer::NeedsCode: askForCode(index); return SSH_AUTH_PARTIAL;
    case LineLogin::Answer::WrongBeforeCode:
        // Answered as a right one would be: the refusal comes after the code.
        doomed_ = true;
        askForCode(0);
        return SSH_AUTH_PARTIAL;
    case LineLogin::Answer::Wrong:
        if (++wrongPasswords_ >= login_->tries()) {
            login_->gaveUp();
            closed_ = true;
            closedWhy_ = "too many wrong passwords";
            noMethodsLeft();
        }
        return SSH_AUTH_DENIED;
    case LineLogin::Answer::Blocked: refuseWith(tell.c_str(), "the name is blocked"); return SSH_AUTH_DENIED;
    case LineLogin::Answer::Refused:
        closed_ = true;
        closedWhy_ = "the login was refused";
        noMethodsLeft();
        return SSH_AUTH_DENIED;
    case LineLogin::Answer::Gone:
        closed_ = true;
        closedWhy_ = events().stopAsked() ? events().stopReason() : "the caller hung up or no login in time";
        return SSH_AUTH_DENIED;
    }
    return SSH_AUTH_DENIED;
}

int SshLine::keyHolder(const char *user, ssh_key_struct *key) {
    if (keys_.empty() || !user) return -1;
    const int index = login_->holderOf(user);
    if (index < 0) return -1;
    for (const std::string &name : keys_.namesFor(key))
        if (login_->holderOf(name) == index) {
            std::string tell;
            if (!login_->nameBlocked(index, user, tell)) return index;
            refuseWith(tell.c_str(), "the name is blocked");
            return -1;
        }
    return -1;
}

std::optional<int> SshLine::start(LineLogin &login) {
    login_ = &login;
    log_ = &login.log();
    if (!authorizedKeysPath_.empty()) keys_ = AuthorizedKeys::read(authorizedKeysPath_, login.log());
    session_ = ssh_new();
    if (!session_) hangUp("no memory for an SSH session");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    setTimeout(std::clamp<long>(static_cast<long>((left + 999) / 1000), 1, 3600));
    if (ssh_bind_accept_fd(bind_, session_, socket_) != SSH_OK) {
        ::close(socket_);
        hangUp(std::string("cannot take the SSH connection: ") + ssh_get_error(bind_));
    }
    ssh_set_server_callbacks(session_, &callbacks_->server);
    ssh_set_message_callback(session_, Callbacks::message, this);
    ssh_set_auth_methods(
        session_,
        SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE | (keys_.empty() ? 0 : SSH_AUTH_METHOD_PUBLICKEY));
    if (ssh_handle_key_exchange(session_) != SSH_OK) {
        const std::string why = ssh_get_error(session_);
        hangUp("SSH key exchange failed: " + (why.empty() ? std::string("none in time") : why));
    }
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) hangUp("cannot wait on the SSH session");
    // Logged in, one session channel, a pty and a shell: all before the
    // login's deadline, or the caller is hung up.
    while ((index_ < 0 && !applies_) || !shellAsked_) {
        if (events().stopAsked()) hangUp(events().stopReason());
        if (closed_) hangUp(closedWhy_);
        const auto now = Clock::now();
        if (now >= deadline_) hangUp("no login in time");
        pump(static_cast<int>(std::min<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1, 250)));
        if (clientEof_ || clientClosed_) hangUp("the caller hung up");
    }
    login_ = nullptr;
    setTimeout(std::max<long>(1, static_cast<long>(writeLimit().count() / 1000)));
    return applies_ ? kLineApplies : index_;
}

bool SshLine::pump(int ms) {
    if (closed_) return false;
    const bool broken =
        ssh_event_dopoll(event_, ms) == SSH_ERROR || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR));
    if (broken || (shellAsked_ && (clientEof_ || clientClosed_))) {
        closed_ = true;
        closedWhy_ = "the caller hung up";
    }
    return !closed_;
}

void SshLine::await(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pump(static_cast<int>(std::clamp<long long>(left, 1, 250)));
}

void SshLine::write(std::string_view bytes) {
    if (closed_) throw CallerGone(closedWhy_);
    if (!channel_ || !shellAsked_) return;  // no screen yet
    const auto limit = writeLimit();
    const char *p = bytes.data();
    size_t left = bytes.size();
    auto moved = Clock::now();
    while (left > 0) {
        // Never more than the client's window: a write past it would wait
        // for the client as long as it likes.
        const uint32_t window = ssh_channel_window_size(channel_);
        if (window == 0) {
            if (Clock::now() - moved > limit) hangUp("the caller took nothing of what was sent for too long");
            if (!pump(20)) throw CallerGone(closedWhy_);
            continue;
        }
        const int n = ssh_channel_write(channel_, p, static_cast<uint32_t>(std::min<size_t>(left, window)));
        if (n == SSH_ERROR) hangUp(std::string("writing to the caller: ") + ssh_get_error(session_));
        p += n;
        left -= static_cast<size_t>(n);
        moved = Clock::now();
    }
}

bool SshLine::hungUp() {
    if (events().stopAsked() || closed_) return true;
    pump(0);
    return closed_ && in_.empty();
}

}  // namespace board
