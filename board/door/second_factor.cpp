#include "board/door/second_factor.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <charconv>
#include <string_view>

#include "board/base/file_io.h"
#include "board/base/side_file.h"
#include "board/door/escaped_word.h"
#include "board/door/secret_bytes.h"

namespace board {
namespace {

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kRecoveryCodes = 8;

std::string base32(const unsigned char *bytes, size_t n) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 5) out += kBase32[(buffer >> (bits -= 5)) & 31];
    }
    if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<std::string> unbase32(const std::string &text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const char *at = std::strchr(kBase32, c);
        if (!at || !c) return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(at - kBase32);
        bits += 5;
        if (bits >= 8) out += static_cast<char>((buffer >> (bits -= 8)) & 0xFF);
    }
    return out;
}

// A recovery code as it is typed: its letters and digits, capitals.
std::string recoveryForm(const std::string &typed) {
    std::string out;
    for (char c : typed)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string escaped(const std::string &text) { return text.empty() ? "%" : percentEscaped(text); }

std::string unescaped(const std::string &word) {
    if (word == "%") return "";
    std::string out;
    for (size_t i = 0; i < word.size(); ++i)
        if (word[i] == '%' && i + 2 < word.size() && std::isxdigit(static_cast<unsigned char>(word[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(word[i + 2]))) {
            out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    return out;
}

// Where the one line read lies in the file's text, to be written back.
struct Span {
    size_t at = std::string::npos, length = 0;
};

// Read at every login with a code: words split in place, numbers read
// whole; with `only`, that record's line alone is read (a file of many
// enrolled sysops costs a login no more than one of a few).
std::vector<SecondFactor> parse(const std::string &text, const std::string &path, int only = -1, Span *span = nullptr) {
    // Framed by its end line: a file cut short, emptied or of junk is
    // damage, never a list of fewer users.
    static const std::string kEnd = "end\n";
    if (text.size() < kEnd.size() || text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) != 0 ||
        (text.size() > kEnd.size() && text[text.size() - kEnd.size() - 1] != '\n'))
        throw SecondFactorError(
            path + " is damaged: " +
            (text.empty() ? std::string("it is empty") : std::string("it has no end line (cut short?)")));
    std::vector<SecondFactor> all;
    const std::string mine = "totp " + std::to_string(only) + " ";
    const size_t body = text.size() - kEnd.size();
    int number = 0;
    for (size_t at = 0; at < body;) {
        const size_t end = std::min(text.find('\n', at), body);
        const std::string_view line(text.data() + at, end - at);
        const size_t lineAt = at;
        at = end + 1;
        ++number;
        if (only >= 0 && !line.starts_with(mine)) continue;
        if (span) *span = {lineAt, at - lineAt};
        std::vector<std::string_view> words;
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        for (size_t w = 0; w < line.size();) {
            while (w < line.size() && blank(line[w])) ++w;
            const size_t from = w;
            while (w < line.size() && !blank(line[w])) ++w;
            if (w > from) words.push_back(line.substr(from, w - from));
        }
        auto whole = [](std::string_view word, auto &value) {
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
            return error == std::errc() && end == word.data() + word.size();
        };
        SecondFactor f;
        if (words.size() < 6 || words[0] != "totp" || !whole(words[1], f.index) || !whole(words[4], f.lastStep) ||
            !whole(words[5], f.since) || !unbase32(std::string(words[3])))
            throw SecondFactorError(path + " line " + std::to_string(number) + " is damaged");
        f.name = unescaped(std::string(words[2]));
        f.secret = words[3];
        for (size_t k = 6; k < words.size(); ++k) f.recovery.emplace_back(words[k]);
        all.push_back(std::move(f));
        if (only >= 0) break;
    }
    return all;
}

std::string text(const std::vector<SecondFactor> &all) {
    std::string out;
    for (const SecondFactor &f : all) {
        out += "totp " + std::to_string(f.index) + " " + escaped(f.name) + " " + f.secret + " " +
            std::to_string(f.lastStep) + " " + std::to_string(f.since);
        for (const std::string &c : f.recovery) out += " " + c;
        out += "\n";
    }
    return out + "end\n";
}

// The file open under its lock, its secrets never readable by others.
class Locked {
  public:
    // `only`: record `only`'s line alone is read, and written back in place.
    // With `create` a missing file reads as none enrolled and is made at the
    // first write.
    // `path`: FILE.totp, or the enrolments waiting for their first code.
    Locked(const std::string &path, bool writing, bool create, int only = -1) : only_(only), path_(path) {
        // A writer replaces the file whole: the one locked must still be the
        // one under the name, else the lock guards a file nobody reads.
        for (;;) {
            file_ = SideFile::open(SidePath(path_), "second factor file", writing ? O_RDWR : O_RDONLY, false);
            if (!file_) {
                if (create) missing_ = true;
                return;
            }
            struct stat st {
            }, named{};
            if (fstat(file_.fd(), &st) != 0 || (st.st_mode & 0007))
                throw SecondFactorError(path_ + ": refused: other users of this machine can read it (chmod o-rwx)");
            struct flock l {};
            l.l_type = writing ? F_WRLCK : F_RDLCK;
            while (fcntl(file_.fd(), F_OFD_SETLKW, &l) != 0)
                if (errno != EINTR) throw SecondFactorError(path_ + ": cannot lock: " + std::strerror(errno));
            if (::lstat(path_.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev) break;
            file_.close();
        }
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t n = pread(file_.fd(), buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw SecondFactorError(path_ + ": cannot read: " + std::strerror(errno));
            if (n == 0) break;
            text_.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        factors = parse(text_, path_, only_, &span_);
    }
    // `durable`: synced before it counts (a recovery code used, a secret
    // made). A step taken is not: every node sees the page at once, and a
    // crash that loses it reopens one code for the rest of its minute, the
    // price of a login that costs what one without a code does.
    void write(bool durable = true) {
        std::string out = text(factors);
        if (only_ >= 0) {
            std::string line = out.substr(0, out.size() - 4);  // without the end line
            if (span_.at == std::string::npos) span_ = {text_.size() - 4, 0};
            out = text_.substr(0, span_.at) + line + text_.substr(span_.at + span_.length);
        }
        // The same length (a step taken, most codes) is written in place;
        // any other change goes to a new file, synced, then renamed over the
        // old: a full disk or a kill leaves the old one whole.
        if (!missing_ && out.size() == text_.size()) {
            if (!writeAllAt(file_.fd(), out.data(), out.size(), 0) || (durable && fsync(file_.fd()) != 0))
                throw SecondFactorError(path_ + ": cannot write: " + std::strerror(errno));
            text_ = out;
            return;
        }
        const std::string fresh = path_ + ".new";
        SideFile next = SideFile::open(SidePath(fresh), "second factor file", O_RDWR, true);
        if (::ftruncate(next.fd(), 0) != 0 || !writeAllAt(next.fd(), out.data(), out.size(), 0) ||
            fsync(next.fd()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0 || !syncFolderOf(path_)) {
            const std::string why = std::strerror(errno);
            ::unlink(fresh.c_str());
            throw SecondFactorError(path_ + ": cannot write: " + why + " (the file is as it was)");
        }
        text_ = out;
        missing_ = false;
    }
    explicit operator bool() const { return static_cast<bool>(file_); }
    SecondFactor *of(int index, const std::string &name) {
        for (SecondFactor &f : factors)
            if (f.index == index && (name.empty() || f.name == name)) return &f;
        return nullptr;
    }
    std::vector<SecondFactor> factors;

  private:
    int only_;
    std::string path_;
    SideFile file_;
    std::string text_;
    Span span_;
    bool missing_ = false;
};

}  // namespace

int SecondFactor::recoveryLeft() const {
    int n = 0;
    for (const std::string &c : recovery) n += c != "-";
    return n;
}

std::string secondFactorPath(const std::string &users) { return afterUsersName(users, ".totp"); }

int64_t totpStep(int64_t unixSeconds) { return unixSeconds / 30; }

std::string totpCode(const std::string &secretBase32, int64_t step) {
    const auto key = unbase32(secretBase32);
    if (!key) return "";
    unsigned char counter[8];
    for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<unsigned char>(step & 0xFF);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), counter, sizeof counter, mac, &n);
    const int at = mac[n - 1] & 0x0F;
    const uint32_t value = ((mac[at] & 0x7Fu) << 24) | (mac[at + 1] << 16) | (mac[at + 2] << 8) | mac[at + 3];
    char code[8];
    std::snprintf(code, sizeof code, "%06u", value % 1000000u);
    return code;
}

void readyCodeChecks() {
    (void)totpCode("AAAAAAAA", 0);
    (void)sha256("");
}

std::vector<SecondFactor> readSecondFactors(const std::string &users) {
    Locked file(secondFactorPath(users), false, false);
    return file.factors;
}

bool hasSecondFactor(const std::string &users, int index, const std::string &cp437Name) {
    try {
        Locked file(secondFactorPath(users), false, false, index);
        return file.of(index, cp437Name) != nullptr;
    } catch (const std::exception &) {
        // No code can be checked: none is asked, and the node keeps the
        // editor shut for every caller (secondFactorsUnusable).
        return false;
    }
}

std::optional<std::string> secondFactorsUnusable(const std::string &users) {
    try {
        Locked file(secondFactorPath(users), false, false);
        return std::nullopt;
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
}

CodeVerdict takeCode(const std::string &users, int index, const std::string &cp437Name, const std::string &typed) {
    try {
        Locked file(secondFactorPath(users), true, false, index);
        SecondFactor *f = file ? file.of(index, cp437Name) : nullptr;
        if (!f) return CodeVerdict::NoFactor;
        const bool digits = typed.size() == 6 && typed.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
            const int64_t now = totpStep(std::time(nullptr));
            for (int64_t step = now - 1; step <= now + 1; ++step) {
                const std::string want = totpCode(f->secret, step);
                if (CRYPTO_memcmp(want.data(), typed.data(), 6) != 0) continue;
                if (step <= f->lastStep) return CodeVerdict::Replayed;
                f->lastStep = step;
                file.write(false);
                return CodeVerdict::Taken;
            }
            return CodeVerdict::Wrong;
        }
        const std::string form = recoveryForm(typed);
        for (std::string &code : f->recovery) {
            const size_t dollar = code.find('$');
            if (code == "-" || dollar == std::string::npos) continue;
            const std::string hash = sha256(code.substr(0, dollar) + form);
            if (hash.size() == code.size() - dollar - 1 &&
                CRYPTO_memcmp(hash.data(), code.data() + dollar + 1, hash.size()) == 0) {
                code = "-";
                file.write();
                return CodeVerdict::Taken;
            }
        }
        return CodeVerdict::Wrong;
    } catch (const std::exception &) {
        return CodeVerdict::Unavailable;
    }
}

namespace {

// A new secret and recovery codes for record `index`, into the file at `path`
// (replacing any of the record's there).
Enrolment newSecondFactor(const std::string &path, int index, const std::string &cp437Name) {
    Locked file(path, true, true);
    unsigned char secret[20];
    randomBytes(secret, sizeof secret);
    SecondFactor f;
    f.index = index;
    f.name = cp437Name;
    f.secret = base32(secret, sizeof secret);
    f.since = std::time(nullptr);
    f.lastStep = 0;
    Enrolment e{f.secret, {}};
    for (int k = 0; k < kRecoveryCodes; ++k) {
        unsigned char raw[10], salt[8];
        randomBytes(raw, sizeof raw);
        randomBytes(salt, sizeof salt);
        const std::string code = base32(raw, sizeof raw).substr(0, 12);
        e.codes.push_back(code.substr(0, 4) + "-" + code.substr(4, 4) + "-" + code.substr(8, 4));
        const std::string saltText = hex(salt, sizeof salt);
        f.recovery.push_back(saltText + "$" + sha256(saltText + code));
    }
    std::erase_if(file.factors, [&](const SecondFactor &g) { return g.index == index; });
    file.factors.push_back(std::move(f));
    file.write();
    OPENSSL_cleanse(secret, sizeof secret);
    return e;
}

}  // namespace

std::string pendingFactorsPath(const std::string &users) { return afterUsersName(users, ".totp-pending"); }

Enrolment enrollSecondFactor(const std::string &users, int index, const std::string &cp437Name) {
    return newSecondFactor(secondFactorPath(users), index, cp437Name);
}

Enrolment pendSecondFactor(const std::string &users, int index, const std::string &cp437Name) {
    return newSecondFactor(pendingFactorsPath(users), index, cp437Name);
}

Confirmation confirmSecondFactor(const std::string &users, int index, const std::string &cp437Name,
                                 const std::string &code) {
    Locked pending(pendingFactorsPath(users), true, false);
    SecondFactor *f = pending ? pending.of(index, cp437Name) : nullptr;
    if (!f) return Confirmation::NonePending;
    const bool digits = code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
    const int64_t now = totpStep(std::time(nullptr));
    int64_t taken = 0;
    for (int64_t step = now - 1; digits && step <= now + 1 && !taken; ++step)
        if (CRYPTO_memcmp(totpCode(f->secret, step).data(), code.data(), 6) == 0) taken = step;
    if (!taken) return Confirmation::Wrong;
    // Live from here: the code that proved it is spent, as any code taken.
    SecondFactor live = *f;
    live.lastStep = taken;
    {
        Locked file(secondFactorPath(users), true, true);
        std::erase_if(file.factors, [&](const SecondFactor &g) { return g.index == index; });
        file.factors.push_back(std::move(live));
        file.write();
    }
    std::erase_if(pending.factors, [&](const SecondFactor &g) { return g.index == index; });
    pending.write();
    return Confirmation::Live;
}

bool removeSecondFactor(const std::string &users, int index) {
    Locked file(secondFactorPath(users), true, false);
    if (!file) return false;
    const size_t removed = std::erase_if(file.factors, [&](const SecondFactor &g) { return g.index == index; });
    if (removed) file.write();
    return removed > 0;
}

std::string otpauthUri(const std::string &utf8Name, const std::string &secret) {
    std::string name;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : utf8Name)
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
            name += static_cast<char>(c);
        else
            name += '%', name += digits[c >> 4], name += digits[c & 15];
    return "otpauth://totp/Quorvane%20BBS:" + name + "?secret=" + secret +
        "&issuer=Quorvane%20BBS&algorithm=SHA1&digits=6&period=30";
}

}  // namespace board
