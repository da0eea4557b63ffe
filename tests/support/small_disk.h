// A small tmpfs in a scratch folder, for what a full disk does to a write;
// unmounted when it goes. Needs root: `mounted` says whether it is there.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace boardtest {

struct SmallDisk {
    std::string at;
    bool mounted = false;
    // `size` as tmpfs takes it: "64k", "900k".
    SmallDisk(std::string folder, const std::string &size) : at(std::move(folder)) {
        ::mkdir(at.c_str(), 0700);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
};

}  // namespace boardtest
