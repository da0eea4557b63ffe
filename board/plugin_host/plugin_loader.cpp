/*
 * Turns a plug-in name into an open shared object with a checked entry point, or throws a
 * PluginError that says why not. loadPlugin goes from the form of the name to a search of the
 * folder, then to the owner and mode of folder and file; dlopen comes after these, since opening a
 * library can already run its constructors. The returned Plugin owns the handle, so its entry
 * pointer must not be used once the Plugin is gone. checkPluginsLoad drives the same path in a
 * forked child and learns the outcome through a pipe and the exit status.
 */
#include "board/plugin_host/plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board {
namespace {

// A plug-in name is a file name without folders; anything else is refused
// before it can reach the file system.
bool plainName(const std::string &name) {
    // Neither a dot nor a slash gets through, so "../x" is refused, and so is "x.pex": the
    // extension is added later by findFile.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

// Returns the full path as the folder spells it, or an empty string when nothing matches; a folder
// that is unknown or unreadable throws instead. If two entries differ only in case, the first one
// readdir delivers wins.
std::string findFile(const std::string &folder, const std::string &name) {
    if (folder.empty())  // the board's own, unknown without /proc
        throw PluginError(
            "no plug-in folder: the board finds its own through /proc, which is not mounted (mount it, "
            "or give --plugins DIR)",
            "no plug-in folder");
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        throw PluginError("plug-in folder " + folder + " cannot be read", "the plug-in folder cannot be read");
    std::string wanted = name + ".pex", found;
    while (dirent *entry = readdir(dir))
        if (strcasecmp(entry->d_name, wanted.c_str()) == 0) {
            found = folder + "/" + entry->d_name;
            break;
        }
    closedir(dir);
    return found;
}

// A file other users may write would run their code in the board: refused,
// the folder as well as the plug-in. Root's own files are the board's too.
void ownedByTheBoard(const std::string &path, const char *what) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;  // told by whatever reads it next
    // Mode 0664 is refused for its group bit whoever owns the file; 0644 passes when the owner is
    // root or the board's effective user.
    const bool strangers = (st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_uid != geteuid() && st.st_uid != 0);
    if (strangers)
        throw PluginError(
            std::string(what) + " " + path +
                " may be written by other users than the board's own: refused (loading it would run their code)",
            "it may be written by other users");
}

}  // namespace

std::string checkPluginsLoad(const std::string &folder, const std::vector<std::string> &names) {
    int fds[2];
    if (pipe(fds) != 0) return std::string("cannot check the plug-ins: ") + std::strerror(errno);
    pid_t child = fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::string("cannot check the plug-ins: ") + std::strerror(errno);
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string problem;
        try {
            // Each returned Plugin is dropped at once, so one image is closed before the next is
            // opened, and the first failure ends the loop.
            for (const std::string &name : names) loadPlugin(folder, name);
        } catch (const PluginError &e) {
            problem = e.what();
        }
        ssize_t ignored = ::write(fds[1], problem.data(), problem.size());
        (void)ignored;
        // Leaves without running the exit handlers and static destructors the child inherited from
        // its parent.
        _exit(0);
    }
    ::close(fds[1]);
    std::string problem;
    char buffer[1024];
    // Reading ends when the last write end closes, which also happens if the child dies. That
    // needs the parent's own write end closed first, and reading before waitpid keeps a long
    // message from blocking the child on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Empty text alone is ambiguous: it is what a full success sends, but also what a child killed
    // while loading leaves behind. The exit status tells the two apart.
    if (problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        problem = "loading the plug-ins from " + folder + " ended the check (status " + std::to_string(status) + ")";
    return problem;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::unique_ptr<Plugin> loadPlugin(const std::string &folder, const std::string &name) {
    if (!plainName(name)) throw PluginError("\"" + name + "\" is not a plug-in name", "that is not a plug-in name");
    std::string path = findFile(folder, name);
    if (path.empty())
        throw PluginError("no plug-in " + name + " (" + name + ".pex) in " + folder,
                          "there is no " + name + ".pex here");
    ownedByTheBoard(folder, "plug-in folder");
    ownedByTheBoard(path, "plug-in");
    // Clears an older error, so that the text fetched after dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves functions here, so a missing one fails the load rather than a call in the
    // middle of a run; RTLD_LOCAL keeps one plug-in's symbols from being used to resolve
    // another's.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        throw PluginError(path + " cannot be loaded: " + (why ? why : "unknown reason"),
                          "it cannot be loaded (the log says why)");
    }
    // For failures after dlopen: closes the image and hands back the error to throw. Its arguments
    // are built before the call, so a message may still read *version, which lies inside the
    // image.
    auto close = [&](const std::string &message, const std::string &brief) {
        dlclose(handle);
        return PluginError(message, brief);
    };
    auto entry = reinterpret_cast<PexEntryFunction>(dlsym(handle, PEX_ENTRY_SYMBOL));
    if (entry == nullptr)
        throw close(path + " is not a plug-in: it has no entry point " PEX_ENTRY_SYMBOL, "it is not a plug-in");
    auto *version = static_cast<const uint32_t *>(dlsym(handle, PEX_VERSION_SYMBOL));
    if (version == nullptr)
        throw close(path + " does not say which interface version it was built for",
                    "it does not say which interface it needs");
    // Older versions than the host's are accepted; zero and newer ones are not.
    if (*version > HOST_INTERFACE_VERSION || *version == 0)
        throw close(path + " was built for interface version " + std::to_string(*version) +
                        "; this host offers version " + std::to_string(HOST_INTERFACE_VERSION),
                    "it needs interface version " + std::to_string(*version) + ", this board offers " +
                        std::to_string(HOST_INTERFACE_VERSION));
    return std::make_unique<Plugin>(name, path, handle, entry);
}

}  // namespace board
