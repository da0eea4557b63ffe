/*
 * Reads the browser page and its assets into memory at construction, so later requests are
 * answered from a map, not the disk. The index comes first because its text supplies the tag in
 * every asset's key. The web stream looks paths up here and sends the shared headers with its
 * answers.
 */
#include "board/net/web_page.h"

#include <fstream>
#include <sstream>

namespace board {

WebPage::WebPage(const std::string &folder) {
    auto read = [&](const std::string &name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in) throw PageError("the browser page is incomplete: no " + folder + "/" + name);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    const std::string index = read("index.html");
    // The page names its assets under /assets-TAG/; the tag changes with them.
    const size_t at = index.find("/assets-");
    // A missing marker carries npos through, so one check covers both failures. With "/assets-" at
    // 10 and the next slash at 20, the tag is the 2 characters from 18.
    const size_t end = at == std::string::npos ? at : index.find('/', at + 8);
    if (end == std::string::npos) throw PageError(folder + "/index.html names no /assets-TAG/");
    tag_ = index.substr(at + 8, end - at - 8);
    files_["/"] = {"text/html; charset=utf-8", index, false};
    const struct {
        const char *name, *type;
    } assets[] = {
        {"xterm.js", "text/javascript; charset=utf-8"},
        {"board.js", "text/javascript; charset=utf-8"},
        {"xterm.css", "text/css; charset=utf-8"},
        {"board.css", "text/css; charset=utf-8"},
        {"DejaVuSansMono.ttf", "font/ttf"},
    };
    // Versioned files are cached for a year as immutable, so changed bytes need a new tag.
    for (const auto &a : assets) files_["/assets-" + tag_ + "/" + a.name] = {a.type, read(a.name), true};
}

// Matches the whole path exactly, so the query must be cut off first; null means not found.
const PageFile *WebPage::find(const std::string &path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

const std::vector<std::pair<std::string, std::string>> &WebPage::headers() {
    static const std::vector<std::pair<std::string, std::string>> h = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
         "img-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
    return h;
}

}  // namespace board
