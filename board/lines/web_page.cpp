/*
 * Loads the browser page and its assets into a map from URL path to contents, and picks which
 * stored form of a file a request gets. The constructor fills the map once; find and bodyFor then
 * only read it and hand out pointers and references into it, so the page must outlive its answers.
 * The tag found in index.html becomes part of each asset's path.
 */
#include "board/lines/web_page.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace board {

namespace {

// Whether an Accept-Encoding header takes `coding` (a q of 0 refuses it).
bool accepts(const std::string &header, const std::string &coding) {
    std::stringstream in(header);
    // The first entry with this name decides. For "gzip;q=0.5, br;q=0", gzip gives 0.5 and is
    // taken, br gives 0 and is refused. Names are compared exactly, and "*" counts for neither.
    for (std::string item; std::getline(in, item, ',');) {
        const size_t a = item.find_first_not_of(' '), semi = item.find(';');
        std::string name =
            item.substr(a == std::string::npos ? item.size() : a, semi == std::string::npos ? semi : semi - a);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != coding) continue;
        // Without a semicolon the search starts at the end of the item and finds nothing, which
        // means accepted.
        const size_t q = item.find("q=", semi == std::string::npos ? item.size() : semi);
        return q == std::string::npos || std::strtod(item.c_str() + q + 2, nullptr) > 0;
    }
    return false;
}

}  // namespace

// Brotli is preferred over gzip when both are stored and accepted, whatever their q values. The
// plain bytes are the fallback, with encoding left empty.
const std::string &PageFile::bodyFor(const std::string &acceptEncoding, std::string &encoding) const {
    encoding.clear();
    if (!brotli.empty() && accepts(acceptEncoding, "br")) return encoding = "br", brotli;
    if (!gzip.empty() && accepts(acceptEncoding, "gzip")) return encoding = "gzip", gzip;
    return bytes;
}

const std::vector<WebPage::Asset> &WebPage::callersAssets() {
    static const std::vector<Asset> assets = {
        {"xterm.js", "text/javascript; charset=utf-8"}, {"board.js", "text/javascript; charset=utf-8"},
        {"xterm.css", "text/css; charset=utf-8"},       {"board.css", "text/css; charset=utf-8"},
        {"DejaVuSansMono.woff2", "font/woff2"},
    };
    return assets;
}

WebPage::WebPage(const std::string &folder, const std::vector<Asset> &assets) {
    auto read = [&](const std::string &name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in) throw PageError("the browser page is incomplete: no " + folder + "/" + name);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    // Its compressed forms, when the build made them.
    auto compressed = [&](PageFile &file, const std::string &name) {
        // A missing compressed file is no error: its string stays empty and bodyFor passes it
        // over.
        for (auto [suffix, into] : {std::pair<const char *, std::string *>{".gz", &file.gzip}, {".br", &file.brotli}}) {
            std::ifstream in(folder + "/" + name + suffix, std::ios::binary);
            if (!in) continue;
            std::ostringstream bytes;
            bytes << in.rdbuf();
            *into = bytes.str();
        }
    };
    const std::string index = read("index.html");
    // The page names its assets under /assets-TAG/; the tag changes with them.
    const size_t at = index.find("/assets-");
    // The 8 is the length of "/assets-". With "/assets-3f9/" found at 10, the search for the slash
    // starts at 18 and ends at 21, giving the tag "3f9". Only the first occurrence is read, so the
    // page must use one tag throughout.
    const size_t end = at == std::string::npos ? at : index.find('/', at + 8);
    if (end == std::string::npos) throw PageError(folder + "/index.html names no /assets-TAG/");
    tag_ = index.substr(at + 8, end - at - 8);
    // Not versioned, so browsers check back for the index and learn of a new tag.
    files_["/"] = {"text/html; charset=utf-8", index, false, {}, {}};
    compressed(files_["/"], "index.html");
    for (const auto &[name, type] : assets) {
        PageFile &file = files_["/assets-" + tag_ + "/" + name];
        // This assignment empties gzip and brotli, so compressed must run after it.
        file = {type, read(name), true, {}, {}};
        compressed(file, name);
    }
}

// Exact match only; an unknown path gives null.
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
