#include "board/commands/serving_options.h"

namespace board {

std::set<std::string> servingOptions() {
    return {"--nodes",
            "--sysop-level",
            "--cosysop-level",
            "--log",
            "--messages",
            "--date-order",
            "--plugins",
            "--idle-minutes",
            "--login-seconds",
            "--write-seconds",
            "--nodes-per-address",
            "--trust",
            "--proxy-from",
            "--cosysop-new-users",
            "--new-users",
            "--new-user-level",
            "--new-user-flags",
            "--new-user-password-min",
            "--new-users-per-address",
            "--new-users-per-hour",
            "--require-second-factor-level",
            "--guard-hour-seconds"};
}

}  // namespace board
