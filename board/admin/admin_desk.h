// The admin: the sysop's pages in a browser, as JSON under /api/ that the
// page (and any script) uses. Each request is answered on the files as
// they are now (no cache that could be stale): a session from
// FILE.admin-sessions, the caller's role from their record, every change
// through the store path as the session's user, with the co-sysop rules
// judged by the store under the record's lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board/base/address.h"
#include "board/base/http_exchange.h"
#include "board/base/side_file.h"
#include "board/door/admin_sessions.h"

namespace board {

struct AdminSettings {
    std::string users;
    int recordSize = 1024;
    SidePath journal, log;
    std::string loginGuard;  // FILE.logins
    int sysopLevel = 255, cosysopLevel = 255;
    int cosysopNewUsers = 5;  // a co-sysop's new users a session
    int requireSecondLevel = 0;  // 0: off
    int keysOnlyLevel = 0;  // --sysop-keys-only: from the sysop level; 0: off
    int newUserLevel = 10;  // whose users are pending
    std::vector<AddressRange> trusted;
    std::chrono::seconds guardHour{0};  // --guard-escalates: its hour; 0: off
    AdminSessions::Limits limits;
};

struct AdminFiles;

class AdminDesk {
  public:
    explicit AdminDesk(AdminSettings settings);
    ~AdminDesk();
    AdminDesk(const AdminDesk &) = delete;
    AdminDesk &operator=(const AdminDesk &) = delete;
    // Never throws: a fault is a 500 with its words, logged.
    HttpReply answer(const HttpAsk &ask) const;
    const AdminSettings &settings() const { return settings_; }

  private:
    AdminSettings settings_;
    mutable std::unique_ptr<AdminFiles> files_;  // this process's
    mutable pid_t filesPid_ = 0;
};

}  // namespace board
