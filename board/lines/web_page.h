// The browser page as the web line serves it: a fixed table of files (the
// page, its scripts, styles and font), read once at the start into memory,
// with the headers every answer carries. No path of a request ever reaches
// the file system.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace board {

struct PageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PageFile {
    std::string type;  // Content-Type
    std::string bytes;
    bool versioned = false;  // under /assets-TAG/: cached for good
    std::string gzip, brotli;  // the same compressed at build time; empty when it is not
    // The body for a request that accepts `acceptEncoding`, and its
    // Content-Encoding ("" for none).
    const std::string &bodyFor(const std::string &acceptEncoding, std::string &encoding) const;
};

class WebPage {
  public:
    // An asset's file name and Content-Type.
    using Asset = std::pair<const char *, const char *>;
    // The callers' page: xterm.js, our script and styles, the font.
    static const std::vector<Asset> &callersAssets();

    // Reads the page's files from `folder` (index.html and `assets`);
    // throws PageError naming what is missing.
    explicit WebPage(const std::string &folder, const std::vector<Asset> &assets = callersAssets());
    WebPage() = default;

    // The file a request's path names ("/", "/assets-TAG/xterm.js"), or null.
    const PageFile *find(const std::string &path) const;
    const std::string &tag() const { return tag_; }

    // The headers of every answer: the content security policy (the page's
    // own scripts only; inline styles, which xterm.js sets), no sniffing,
    // no referrer.
    static const std::vector<std::pair<std::string, std::string>> &headers();

  private:
    std::map<std::string, PageFile> files_;
    std::string tag_;
};

}  // namespace board
