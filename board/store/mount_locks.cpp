/*
 * Warns when the user file lies on an NFS mount whose options keep locks local, by finding the
 * file's device number in the kernel's mount table. An empty string means no warning, also when
 * the file or the table cannot be read.
 */
#include "board/store/mount_locks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace board {

std::string localLocksWarning(const std::string &users, const std::string &mountinfo) {
    struct stat st {};
    if (stat(users.c_str(), &st) != 0) return "";
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream words(line);
        std::string id, parent, majorMinor;
        if (!(words >> id >> parent >> majorMinor) || majorMinor != device) continue;
        // The number of tags before the dash varies, so the type and options are found from the
        // dash, not by counting words.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source, options;
        tail >> type >> source >> options;
        // The prefix takes in nfs4 as well.
        if (type.rfind("nfs", 0) != 0) return "";
        std::istringstream each(options);
        // Options are compared whole. local_lock=flock gives no warning, as it leaves POSIX locks
        // with the server.
        for (std::string option; std::getline(each, option, ',');)
            if (option == "nolock" || option == "local_lock=all" || option == "local_lock=posix")
                return users +
                    " is on a network mount whose locks stay on this machine: boards on other machines "
                    "could overwrite its records.";
        // The first usable line for the device decides; its other mounts are not looked at.
        return "";
    }
    return "";
}

std::string localLocksWarning(const std::string &users) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return localLocksWarning(users, text.str());
}

}  // namespace board
