// Failed logins by address, shared by every node of a board through a small
// file beside the user file: an address with too many failures lately is
// refused for a while.
#pragma once

#include <chrono>
#include <string>

namespace board {

class LoginGuard {
  public:
    static constexpr int kMostFailures = 10;  // more than this ...
    static constexpr std::chrono::minutes kWindow{10};  // ... within this ...
    static constexpr std::chrono::minutes kRefusedFor{10};  // ... refuses the address this long

    explicit LoginGuard(std::string path) : path_(std::move(path)) {}

    // True when the address is refused now.
    bool refused(const std::string &address) const;
    // One more failure from the address.
    void failed(const std::string &address);

  private:
    std::string path_;
};

}  // namespace board
