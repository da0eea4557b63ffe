#include "board/plugin_host/plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

namespace board {
namespace {

// A plug-in name is a file name without folders; anything else is refused
// before it can reach the file system.
bool plainName(const std::string &name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

std::string findFile(const std::string &folder, const std::string &name) {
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

}  // namespace

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::unique_ptr<Plugin> loadPlugin(const std::string &folder, const std::string &name) {
    if (!plainName(name)) throw PluginError("\"" + name + "\" is not a plug-in name", "that is not a plug-in name");
    std::string path = findFile(folder, name);
    if (path.empty())
        throw PluginError("no plug-in " + name + " (" + name + ".pex) in " + folder,
                          "there is no " + name + ".pex here");
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        throw PluginError(path + " cannot be loaded: " + (why ? why : "unknown reason"),
                          "it cannot be loaded (the log says why)");
    }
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
    if (*version > HOST_INTERFACE_VERSION || *version == 0)
        throw close(path + " was built for interface version " + std::to_string(*version) +
                        "; this host offers version " + std::to_string(HOST_INTERFACE_VERSION),
                    "it needs interface version " + std::to_string(*version) + ", this board offers " +
                        std::to_string(HOST_INTERFACE_VERSION));
    return std::make_unique<Plugin>(name, path, handle, entry);
}

}  // namespace board
