/*
 * Runs plug-ins for one caller and answers the services they call. The plain C functions of the
 * service table reach the host through active_ and pass on text for the screen model, requests for
 * keys, and loads and stores of user records. Each wait for a key goes through readKey, which
 * first drops records read ahead, sends the screen and refreshes the user count. A stack of frames
 * names the code running now, and memory blocks and key hooks are booked to its top. A store
 * updates a record in place only when the same buffer last carried that index; otherwise it is
 * appended or refused.
 */
#include "board/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/file_io.h"
#include "board/printable.h"
#include "board/range_lock.h"
#include "board/similarity.h"
#include "board/string_services.h"
#include "record/user_record.h"

namespace board {

// The table's functions have no host argument, so they find their host here; the constructor sets
// it and the destructor clears it.
Host *Host::active_ = nullptr;

namespace {

// The table's entries: plain C functions onto the one host.
void svcPrintf(const char *format, ...) {
    va_list v;
    va_start(v, format);
    // The text is complete and va_end done before output() runs: output() may stop for a key, and
    // an exception out of that wait must not skip va_end.
    std::string s = formatText(format, v);
    va_end(v);
    Host::active().output(s);
}
void svcPuts(const char *text) { Host::active().output(text); }
void svcSetColor(int color) { Host::active().setColor(color); }
void svcGotoXY(int column, int row) { Host::active().gotoXY(column, row); }
void svcClearEol() { Host::active().clearToEndOfLine(); }
int svcGetKey() { return Host::active().getKey(); }
void svcInput(char *buffer, int maxLength, int mode) { Host::active().input(buffer, maxLength, mode); }
int svcAskYesNo(int defaultAnswer) { return Host::active().askYesNo(defaultAnswer); }
void svcLog(int level, const char *format, ...) {
    va_list v;
    va_start(v, format);
    std::string s = formatText(format, v);
    va_end(v);
    Host::active().log(level, s);
}
void svcRunFunction(int function, const char *data) { Host::active().runFunction(function, data); }
void svcLoad(void *record, int32_t index) { Host::active().loadRecord(record, index); }
void svcStore(const void *record) { Host::active().storeRecord(record); }
int svcSimilarity(const char *text, const char *pattern, int threshold) { return similarity(text, pattern, threshold); }
void svcAddKeyHook(int kind, HostKeyHook handler, void *context) { Host::active().addKeyHook(kind, handler, context); }
void svcSetSwitch(int on) { Host::active().setSwitch(on); }
void *svcAlloc(size_t count, size_t size) { return Host::active().allocate(count, size); }
void svcFree(void *block) { Host::active().release(block); }

// Clears a flag for one scope, whichever way it is left.
struct FlagScope {
    bool &flag;
    // The flag goes back to false, not to what it was, so two scopes on one flag must not nest.
    explicit FlagScope(bool &f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

}  // namespace

// Only blanks separate words; quotes and tabs are ordinary characters. "  edit  5 " gives "edit"
// and "5", and a text of blanks gives no words at all.
std::vector<std::string> splitRunText(const std::string &text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Accepts a number, then /T="name", with blanks allowed around both: 12 /T="Ann" gives Ann. The
// number must be there but its value is not used. `recipient` may already be set when trailing
// text makes the result false, so callers must go by the result.
bool parseMessageData(const std::string &text, std::string &recipient) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return false;
    while (i < text.size() && text[i] == ' ') ++i;
    if (text.compare(i, 4, "/T=\"") != 0) return false;
    i += 4;
    size_t close = text.find('"', i);
    if (close == std::string::npos) return false;
    // An empty name passes this point and is turned down by the last line, after printable() has
    // had its say on the text.
    recipient = printable(text.substr(i, close - i));
    for (size_t j = close + 1; j < text.size(); ++j)
        if (text[j] != ' ') return false;
    return !recipient.empty();
}

Host::Host(const HostSettings &settings, Caller &caller, UserStore &store, EventLog &log)
    : settings_(settings), caller_(caller), store_(store), users_(store.file()), log_(log), writer_(settings.charset),
      keys_(caller, settings.charset == Charset::Utf8) {
    active_ = this;
    services_.version = HOST_INTERFACE_VERSION;
    services_.size = sizeof(HostServices);
    services_.host_printf = svcPrintf;
    services_.host_puts = svcPuts;
    services_.host_set_color = svcSetColor;
    services_.host_goto_xy = svcGotoXY;
    services_.host_clear_eol = svcClearEol;
    services_.host_get_key = svcGetKey;
    services_.host_input = svcInput;
    services_.host_ask_yes_no = svcAskYesNo;
    services_.host_log = svcLog;
    services_.host_run_function = svcRunFunction;
    services_.host_load_user_record = svcLoad;
    services_.host_store_user_record = svcStore;
    services_.host_similarity = svcSimilarity;
    services_.host_add_key_hook = svcAddKeyHook;
    services_.host_set_switch = svcSetSwitch;
    services_.host_alloc_zeroed = svcAlloc;
    services_.host_free = svcFree;
    fillStringServices(services_);

    // Fills live_, which data_.currentUser shows to plug-ins below; without an operator record
    // there is no host.
    if (!users_.load(settings.operatorIndex, live_))
        throw UserFileError(users_.path() + ": operator record " + std::to_string(settings.operatorIndex) +
                            " is outside the file (" + std::to_string(users_.count()) + " records)");
    char name[40];
    copyText(*reinterpret_cast<UserRecord *>(live_), field::name, name, sizeof name);
    callerName_ = printable(name);
    config_.dateOrder = static_cast<int16_t>(settings.dateOrder);
    // data_ holds pointers into this host, not copies, so live_, callerName_ and config_ must stay
    // in place, and callerName_ unchanged, for as long as a plug-in may look.
    data_.currentUser = live_;
    data_.currentUserIndex = static_cast<int16_t>(settings.operatorIndex);
    data_.callerName = callerName_.c_str();
    data_.hostConfig = &config_;
    // From here the store's lock waits are reported through waiting() and waited(), so a caller
    // sees why nothing moves.
    store_.setLockWaiter(this);
    refreshCount();
}

Host::~Host() {
    // The store outlives this host, so it must forget the waiter first. Hooks go before the
    // residents, because their handlers are code inside those plug-ins, and each resident's blocks
    // are freed while its list still exists.
    store_.setLockWaiter(nullptr);
    hooks_.clear();
    for (auto &[name, resident] : residents_)
        for (void *b : resident.blocks) std::free(b);
    residents_.clear();
    for (void *b : hostBlocks_) std::free(b);
    if (active_ == this) active_ = nullptr;
}

void Host::refreshCount() {
    // Plug-ins read the count as 16 bits, so it is capped before the cast.
    data_.hostUserCount = static_cast<int16_t>(std::min(users_.count(), static_cast<int>(UserFile::kMostRecords)));
}

// ------------------------------------------------------------- output

void Host::output(const std::string &text) {
    bytesPrinted_ += text.size();
    // The callback lets the screen wait for Enter in the middle of a text; that wait runs through
    // readKey and so sends what is drawn so far.
    screen_.write(text, [this] { hold(); });
    // Long work goes out now and then; the cursor is parked only when the
    // host waits for the caller.
    // The clock is looked at every few outputs only: a search prints a
    // number per record, and each output takes well under a microsecond.
    if (++outputsSinceClock_ < kOutputsPerClockRead) return;
    outputsSinceClock_ = 0;
    auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ >= settings_.flushInterval) flush(false);
}

void Host::flush(bool parkCursor) {
    // A redraw the caller asked for repairs whatever else reached their
    // terminal behind our back: it is painted anew, not from memory.
    if (redrawAsked_ && screen_.clears() != clearsAtKey_) {
        writer_.invalidate();
        redrawAsked_ = false;
    }
    std::string bytes = writer_.render(screen_, parkCursor);
    // Set even when there turns out to be nothing to send, so output() lets a whole interval pass
    // before it renders again.
    lastFlush_ = std::chrono::steady_clock::now();
    if (bytes.empty()) return;
    bytesSent_ += bytes.size();
    caller_.write(bytes);
}

// Waits for Enter and swallows every other key. Only the low byte is compared, as the high byte
// may carry more of the key.
void Host::hold() {
    while ((readKey() & 0xFF) != 13) {
    }
}

// A host message at the bottom, waited on, then taken away again: what it
// covered comes back. A long message takes the row above as well, broken
// at a blank, so its point is never cut off.
void Host::notice(const std::string &text) {
    // " [Enter]" takes 8 columns, so a full row with it still leaves the last column free.
    constexpr size_t kWidth = ScreenModel::kColumns - 9;  // room for " [Enter]"
    std::vector<std::string> rows;
    std::string rest = text;
    // Runs at most once, so a notice has one or two rows. A blank at position kWidth itself may
    // serve as the break, since the row then holds exactly kWidth characters; a text with no
    // usable blank is cut there hard.
    while (rest.size() > kWidth && rows.empty()) {
        size_t cut = rest.rfind(' ', kWidth);
        if (cut == std::string::npos || cut == 0) cut = kWidth;
        rows.push_back(rest.substr(0, cut));
        rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    rows.push_back(rest.substr(0, kWidth));
    // One row starts at kRows, two start at kRows - 1. The cells from here down are copied before
    // anything is written, and cursor and colour with them, so a plug-in's drawing goes on as if
    // nothing had happened.
    const int first = ScreenModel::kRows - static_cast<int>(rows.size()) + 1;
    int column = screen_.cursorColumn(), row = screen_.cursorRow(), color = screen_.color();
    std::vector<std::vector<Cell>> covered;
    for (int r = first; r <= ScreenModel::kRows; ++r) {
        std::vector<Cell> cells;
        for (int c = 1; c <= ScreenModel::kColumns; ++c) cells.push_back(screen_.at(c, r));
        covered.push_back(std::move(cells));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        screen_.gotoXY(1, first + static_cast<int>(i));
        screen_.clearToEndOfLine();
        screen_.write("\x01" + rows[i] + (i + 1 == rows.size() ? "\x07 [Enter]" : ""));
    }
    hold();
    for (int r = first; r <= ScreenModel::kRows; ++r) screen_.putCells(1, r, covered[static_cast<size_t>(r - first)]);
    screen_.gotoXY(column, row);
    screen_.setColor(color);
}

// -------------------------------------------------------------- input

uint16_t Host::readKey(bool toPrompt) {
    for (;;) {
        // The order matters: the wait may be long, and other boards may change the file meanwhile,
        // so no record read ahead may outlive it. The screen goes out before the host blocks, and
        // the user count is current when the plug-in goes on.
        dropReadAhead();
        flush();
        refreshCount();
        uint16_t key = keys_.next();
        redrawAsked_ = (key & 0xFF) == kRedrawKey;
        clearsAtKey_ = screen_.clears();
        // Work for this key starts now: the screen goes out when it waits
        // again, or after a flush interval of long work, never half-drawn.
        lastFlush_ = std::chrono::steady_clock::now();
        // Hot keys are the host's own: while a plug-in runs they are its keys.
        if (!inHook_ && frames_.empty() && offerToHooks(key)) {
            // The prompt gets 0 because the hook may have drawn over it and it must be shown
            // again; other readers simply wait for the next key.
            if (toPrompt) return 0;
            continue;
        }
        return key;
    }
}

// Offers the key to the hooks in the order they were added until one answers 1. While a handler
// runs inHook_ is set, so the keys it reads itself come straight to it.
bool Host::offerToHooks(uint16_t key) {
    // No nested launcher inside the editor it launched.
    FlagScope inside(inHook_);
    for (size_t i = 0; i < hooks_.size(); ++i) {
        // A copy, and a loop by index: the handler may add hooks or end a plug-in whose hooks are
        // removed, and either can move the vector's elements.
        Hook hook = hooks_[i];
        auto found = residents_.find(hook.owner);
        // The frame makes whatever the handler allocates or hooks belong to its owner, as if that
        // plug-in were running. It must be popped on an exception too, or later blocks would be
        // booked to the wrong owner.
        frames_.push_back({hook.owner, found != residents_.end() ? &found->second.blocks : &hostBlocks_});
        int used = 0;
        try {
            used = hook.handler(key);
        } catch (...) {
            frames_.pop_back();
            throw;
        }
        frames_.pop_back();
        if (used == 1) return true;
    }
    return false;
}

// `buffer` must have room for maxLength + 1 bytes: up to maxLength characters and the closing
// zero, which is written even when maxLength is 0 or less. Nothing reaches the buffer before
// Enter. Keys beyond the limit are ignored without an echo.
void Host::input(char *buffer, int maxLength, int mode) {
    std::string text;
    size_t most = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
    for (;;) {
        int c = readKey() & 0xFF;
        if (c == 13) break;
        if (c == 8) {
            if (text.empty()) continue;
            text.pop_back();
            int column = screen_.cursorColumn() - 1, row = screen_.cursorRow();
            screen_.gotoXY(column, row);
            screen_.write(" ");
            screen_.gotoXY(column, row);
            continue;
        }
        if (c < 0x20 || c == 0x7F || text.size() >= most) continue;
        // A minus counts only as the first character: "-5" can be typed, "5-" stops at "5".
        if (mode == HOST_INPUT_DIGITS && !(std::isdigit(c) || (c == '-' && text.empty()))) continue;
        if (mode == HOST_INPUT_UPPER && c >= 'a' && c <= 'z') c -= 'a' - 'A';
        text += static_cast<char>(c);
        screen_.write(std::string(1, mode == HOST_INPUT_PASSWORD ? '*' : static_cast<char>(c)));
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
}

// Enter takes the default, any key but Y, N and Enter is passed over, and the answer is echoed as
// a word.
int Host::askYesNo(int defaultAnswer) {
    screen_.write(defaultAnswer ? "(Y/n) " : "(y/N) ");
    for (;;) {
        int c = readKey() & 0xFF;
        int answer = c == 'y' || c == 'Y' ? 1 : c == 'n' || c == 'N' ? 0 : c == 13 ? (defaultAnswer ? 1 : 0) : -1;
        if (answer < 0) continue;
        screen_.write(answer ? "Yes" : "No");
        return answer;
    }
}

// -------------------------------------------------------- user records

Host::HandedOut *Host::handedOut(const void *buffer) {
    for (HandedOut &h : handedOut_)
        if (h.buffer == buffer) return &h;
    return nullptr;
}

// Notes what a buffer now carries: `index` is the number in the plug-in's bytes, `real` the place
// in the file. They differ after an add that landed elsewhere. The base is the record as handed
// out, against which a later store is made.
void Host::remember(const void *buffer, int32_t index, int32_t real, bool failed, const unsigned char *bytes) {
    HandedOut *h = handedOut(buffer);
    if (h == nullptr) {
        // New entries go to the front, so the one dropped is the one inserted longest ago; a known
        // buffer keeps its place when used again.
        if (handedOut_.size() >= kMostHandedOut) handedOut_.pop_back();
        handedOut_.insert(handedOut_.begin(), HandedOut{buffer, index, real, failed, {}});
        h = &handedOut_.front();
    }
    h->index = index;
    h->real = real;
    h->failed = failed;
    h->blockSlot = -1;
    if (bytes)
        h->base.assign(bytes, bytes + users_.recordSize());
    else
        h->base.clear();
}

// A load served from the read-ahead block keeps its base there until the
// block goes: a search copies no base per record.
void Host::rememberFromBlock(const void *buffer, int32_t index) {
    HandedOut *h = handedOut(buffer);
    if (h == nullptr) {
        remember(buffer, index, index, false, nullptr);
        h = handedOut(buffer);
    }
    h->index = h->real = index;
    h->failed = false;
    // The base lies in the block at this slot: with a block from record 40, record 43 has slot 3.
    // Until dropReadAhead() copies it out, h->base is not to be used.
    h->blockSlot = index - ahead_.first;
}

// Ends the read-ahead block. Entries whose base still lies in it get their own copy first, as the
// next block overwrites the same bytes.
void Host::dropReadAhead() {
    const size_t size = static_cast<size_t>(users_.recordSize());
    for (HandedOut &h : handedOut_)
        if (h.blockSlot >= 0) {
            const unsigned char *from = ahead_.bytes.data() + static_cast<size_t>(h.blockSlot) * size;
            h.base.assign(from, from + size);
            h.blockSlot = -1;
        }
    ahead_.count = 0;
    // With -2 no real index is next in turn, so the first load after a drop reads a single record.
    ahead_.last = -2;
}

void Host::tell(const std::string &text, bool logged) {
    notice(logged ? text : text + " The log cannot be written either.");
}

// The hang-up is checked on every call, before the early return, so a long wait ends even when its
// message is already shown. waitShown_ keeps the message from being drawn again until waited()
// takes it away.
void Host::waiting(const std::string &what, bool tellNow) {
    if (caller_.hungUp()) throw CallerGone("the caller hung up during a wait for " + what);
    if (!tellNow || waitShown_) return;
    waitShown_ = true;
    int column = screen_.cursorColumn(), row = screen_.cursorRow(), color = screen_.color();
    screen_.gotoXY(1, ScreenModel::kRows);
    screen_.clearToEndOfLine();
    std::string shown = what;
    if (!shown.empty()) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    screen_.write("\x01Waiting for " + what + ": another board holds it.\x07");
    screen_.gotoXY(column, row);
    screen_.setColor(color);
    flush();
}

void Host::waited() {
    if (!waitShown_) return;
    waitShown_ = false;
    int column = screen_.cursorColumn(), row = screen_.cursorRow(), color = screen_.color();
    screen_.gotoXY(1, ScreenModel::kRows);
    screen_.clearToEndOfLine();
    screen_.gotoXY(column, row);
    screen_.setColor(color);
    flush();
}

// Serves a walk through the file from memory. After a drop, loading 0, 1, 2 reads record 0 alone,
// takes a block from record 1 on since 1 follows 0, and copies record 2 out of that block. An
// index out of turn drops the block.
void Host::loadRecord(void *record, int32_t index) {
    auto *bytes = static_cast<unsigned char *>(record);
    const size_t size = static_cast<size_t>(users_.recordSize());
    const bool inTurn = index == ahead_.last + 1;
    ahead_.last = index;
    if (inTurn && index >= ahead_.first && index < ahead_.first + ahead_.count) {
        const unsigned char *from = ahead_.bytes.data() + static_cast<size_t>(index - ahead_.first) * size;
        std::memcpy(bytes, from, size);
        rememberFromBlock(record, index);
        return;
    }
    // dropReadAhead() resets `last`, which must survive here, or the next index would not count as
    // in turn. The drop itself must come before the block is refilled below.
    int32_t last = ahead_.last;
    dropReadAhead();
    ahead_.last = last;
    unsigned char loaded[UserFile::kMaxRecordSize];
    bool ok = false;
    std::string why;
    try {
        if (inTurn) {
            ahead_.bytes.resize(size * kReadAheadRecords);
            ahead_.first = index;
            ahead_.count = users_.loadBlock(index, kReadAheadRecords, ahead_.bytes.data());
            // An empty block is no verdict yet: the single load below finds out whether the record
            // is outside the file.
            if (ahead_.count > 0) {
                std::memcpy(bytes, ahead_.bytes.data(), size);
                rememberFromBlock(record, index);
                return;
            }
        }
        // Read into a local buffer first, so a load that fails leaves the plug-in's bytes alone
        // but for the index set below.
        ok = store_.load(index, loaded);
        if (!ok) why = "outside the user file (" + std::to_string(users_.count()) + " records)";
    } catch (const LockTimeout &e) {
        why = e.what();
    } catch (const LockError &e) {
        why = e.what();
    }
    if (ok) {
        std::memcpy(bytes, loaded, static_cast<size_t>(users_.recordSize()));
        remember(record, index, index, false, loaded);
        return;
    }
    // The buffer keeps its bytes, but carries the index asked for: a store
    // of it is refused, never sent to the record it held before.
    storeLe32(bytes, static_cast<uint32_t>(index));
    remember(record, index, index, true, nullptr);
    bool logged = log_.write(2, "load of record " + std::to_string(index) + " refused: " + why);
    // An index outside the file is only logged, so a plug-in that walks past the end is not
    // stopped by a notice; trouble with a lock is told to the caller.
    if (why.rfind("outside", 0) != 0) tell("Record " + std::to_string(index + 1) + " could not be read: " + why, logged);
}

void Host::storeRecord(const void *record) {
    // Must come first: it gives the entry its own base for the update below, and it keeps later
    // loads from being served the old bytes of this record out of the block.
    dropReadAhead();
    const auto *bytes = static_cast<const unsigned char *>(record);
    int32_t index = static_cast<int32_t>(loadLe32(bytes));
    // Widened before adding 1, since the index comes from the plug-in and the largest 32-bit value
    // would overflow.
    std::string shownNumber = std::to_string(static_cast<int64_t>(index) + 1);
    HandedOut *h = handedOut(record);
    if (h && h->index == index && h->failed) {
        bool logged = log_.write(2, "store of record " + std::to_string(index) + " refused: it could not be read");
        tell("Record " + shownNumber + " could not be read: not stored.", logged);
        return;
    }
    StoreReport r;
    if (h && h->index == index) {
        // `real` and not `index`: a record meant for index 10 that was added at 12 still carries
        // 10 in its buffer, and its next store must go to 12.
        r = store_.update(h->real, h->base.data(), bytes);
    } else {
        // No record of this index was handed out in this buffer: a new record
        // (append, clone). It goes at the true end, never over a record that
        // exists; an index past the end is a mistake and is refused.
        int count = users_.count();
        // An index equal to the count is the usual append: with 10 records, 10 is accepted and 11
        // refused.
        if (index < 0 || index >= UserFile::kMostRecords || index > count) {
            bool logged = log_.write(2, "store of record " + std::to_string(index) +
                                            " refused: outside the user file (" + std::to_string(count) + " records)");
            tell("Record " + shownNumber + " is outside the user file: not stored.", logged);
            return;
        }
        r = store_.add(bytes);
    }
    switch (r.status) {
    case StoreStatus::Unchanged:
    case StoreStatus::Written:
        // The bytes just stored become the new base, so a second store from the same buffer is
        // compared with them and not with the first load.
        h->base.assign(bytes, bytes + users_.recordSize());
        if (!r.logged) tell("Stored, but the log cannot be written.", false);
        return;
    case StoreStatus::Added:
        // The buffer now stands for the added record, so storing it again updates that record
        // instead of adding another.
        remember(record, index, r.index, false, bytes);
        refreshCount();
        if (r.index != index) {
            // The log is written first in this expression, so the entry is tried even when the
            // store's own could not be logged.
            bool logged = log_.write(2, "record meant for index " + std::to_string(index) +
                                            " added at index " + std::to_string(r.index) +
                                            ": another board added records meanwhile") && r.logged;
            tell("Another board added users meanwhile: this record is user number " + std::to_string(r.index + 1) +
                     ".",
                 logged);
        } else if (!r.logged) {
            tell("Stored, but the log cannot be written.", false);
        }
        return;
    case StoreStatus::Outside:
        // Further stores from this buffer are refused at the top until a load fills it again.
        if (h) h->failed = true;
        tell("Record " + shownNumber + " is outside the user file: not stored.", r.logged);
        return;
    case StoreStatus::Full:
        tell("The user file is full: not stored.", r.logged);
        return;
    case StoreStatus::Failed:
        tell("User " + std::to_string(r.index + 1) + " NOT stored: " + r.brief, r.logged);
        return;
    }
}

// ------------------------------------------------------- hooks, memory

void Host::addKeyHook(int kind, HostKeyHook handler, void *context) {
    // The hook is booked to whoever runs now, so unload() can find it; with no frame the owner is
    // empty.
    std::string owner = frames_.empty() ? std::string() : frames_.back().owner;
    if (kind != HOST_HOOK_KEY || handler == nullptr) {
        log_.write(2, "key hook of kind " + std::to_string(kind) + " from " + owner + " ignored");
        return;
    }
    hooks_.push_back({handler, context, owner});
}

void *Host::allocate(size_t count, size_t size) {
    // Tested by division because the product itself could wrap round. A zero count or size still
    // gets a block of at least one byte, so null means failure only.
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    void *block = std::calloc(count ? count : 1, size ? size : 1);
    if (block == nullptr) return nullptr;
    (frames_.empty() ? hostBlocks_ : *frames_.back().blocks).push_back(block);
    return block;
}

void Host::release(void *block) {
    if (block == nullptr) return;
    // Takes the block off the list that holds it. The `known ||` below stops at the first hit, and
    // only a block found in some list reaches free(), so a pointer the host does not know is
    // logged and left alone.
    auto take = [&](std::vector<void *> &blocks) {
        auto it = std::find(blocks.begin(), blocks.end(), block);
        if (it == blocks.end()) return false;
        blocks.erase(it);
        return true;
    };
    bool known = take(hostBlocks_);
    for (Frame &f : frames_) known = known || take(*f.blocks);
    for (auto &[name, resident] : residents_) known = known || take(resident.blocks);
    if (!known) {
        log_.write(2, "host_free of a block the host never gave out: ignored");
        return;
    }
    std::free(block);
}

// ------------------------------------------------------ menu functions

void Host::runFunction(int function, const char *data) {
    std::string text = data ? data : "";
    if (function == HOST_FUNCTION_RUN_PLUGIN)
        runPlugin(text);
    else if (function == HOST_FUNCTION_MESSAGE)
        writeMessage(text);
    else
        log_.write(2, "menu function " + std::to_string(function) + " is not available on this board");
}

// Must run before the plug-in's image goes, or the next key would be offered to a handler that is
// no longer there.
void Host::unload(const std::string &owner) {
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](const Hook &h) { return h.owner == owner; }),
                 hooks_.end());
}

// False means the plug-in was not entered; once it has run, the result is true whatever it
// returned, as its value only decides whether it stays resident.
bool Host::runPlugin(const std::string &runText) {
    std::vector<std::string> words = splitRunText(runText);
    if (words.empty()) {
        log_.write(2, "menu function 60 without a plug-in name");
        return false;
    }
    std::string key = words[0];
    // Upper case, so "edit" and "EDIT" share one resident and one check against running twice; the
    // loader gets the name as it was written.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });

    // A plug-in image holds one state: entering it again while it runs
    // would pull that state from under the outer run.
    for (const Frame &f : frames_)
        if (f.owner == key) {
            log_.write(2, "run of \"" + runText + "\" refused: " + key + " is running already");
            return false;
        }
    std::unique_ptr<Plugin> loaded;
    auto resident = residents_.find(key);
    if (resident == residents_.end()) {
        try {
            loaded = loadPlugin(settings_.pluginFolder, words[0]);
        } catch (const PluginError &e) {
            log_.write(2, std::string("cannot run ") + words[0] + ": " + e.what());
            std::string shown = "Cannot run " + printable(words[0].substr(0, 20)) + ": " + e.brief;
            screen_.write("\r\n\x01" + shown.substr(0, ScreenModel::kColumns) + "\x07\r\n");
            flush();
            return false;
        }
    }
    PexEntryFunction entry = loaded ? loaded->entry() : resident->second.plugin->entry();

    // The plug-in gets writable copies, since it may change its arguments while `words` is still
    // needed for the log. As in C, argv ends with a null that argc does not count.
    std::vector<std::string> copies = words;
    std::vector<char *> argv;
    for (std::string &w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);

    // What the caller was told before the run (a greeting) goes out now.
    flush();
    std::vector<void *> blocks;
    // A resident's blocks go to its own list and last between runs; a fresh plug-in's go to the
    // local list, whose fate its result decides. `resident` is not used after the entry call, as a
    // nested run may add residents.
    frames_.push_back({key, resident != residents_.end() ? &resident->second.blocks : &blocks});
    int result = 0;
    try {
        result = entry(&services_, &data_, static_cast<int>(words.size()), argv.data());
    } catch (...) {
        frames_.pop_back();
        // The local blocks and the hooks of a fresh plug-in go before its image does; a resident
        // keeps both, even when its run ends in an exception.
        for (void *b : blocks) std::free(b);
        if (loaded) unload(key);
        throw;
    }
    frames_.pop_back();
    flush();

    if (loaded && result == PEX_RESULT_RESIDENT) {
        // The image and its blocks move together, and its hooks stay in hooks_ under the same key.
        // The frame that pointed to the local list is already popped.
        residents_[key] = Resident{std::move(loaded), std::move(blocks)};
        return true;
    }
    // The plug-in has ended: what it did not give back is given back for it.
    if (!blocks.empty()) log_.write(1, words[0] + " left " + std::to_string(blocks.size()) + " block(s); freed");
    for (void *b : blocks) std::free(b);
    if (loaded) unload(key);
    return true;
}

void Host::writeMessage(const std::string &dataText) {
    std::string recipient;
    if (!parseMessageData(dataText, recipient)) {
        log_.write(2, "message function: cannot read the data text \"" + printable(dataText) + "\"");
        notice("The message function cannot read its data text; nothing stored.");
        return;
    }
    screen_.write("\x0c\x07Message to \x06" + recipient + "\x07 from \x06" + callerName_ + "\n\n\x07Subject: ");
    // One byte more than the limit given to input(), for the closing zero; the line buffer below
    // follows the same rule.
    char subject[61];
    input(subject, 60, HOST_INPUT_FREE);
    screen_.write("\n\n\x07" "Enter the text; an empty line ends it.\n");
    std::vector<std::string> lines;
    while (lines.size() < 100) {
        screen_.write("\x03> \x07");
        char line[76];
        input(line, 75, HOST_INPUT_FREE);
        screen_.write("\n");
        if (line[0] == 0) break;
        lines.emplace_back(line);
    }
    // A subject alone or a text alone is enough to send; only when both are empty is nothing
    // stored.
    if (subject[0] == 0 && lines.empty()) {
        screen_.write("\x01Message not sent.\x07\n");
        notice("Nothing to send.");
        return;
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
    std::string entry = "From: " + callerName_ + "\nTo: " + recipient + "\nDate: " + stamp + "\nSubject: " +
                        subject + "\n\n";
    for (const std::string &l : lines) entry += l + "\n";
    entry += "---\n";

    // Whole or not at all: under the file's lock, a write that fails is cut
    // back to where the file ended before it.
    int error = 0;
    int fd = ::open(settings_.messagesPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    bool saved = false;
    if (fd < 0) {
        error = errno;
    } else {
        try {
            // The lock comes before the size is read, so the size is still the true end when a
            // failed write is cut back. It is released at the end of the try block, while fd is
            // still open.
            RangeLock lock(fd, F_WRLCK, 0, 0, "the message file");
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                error = errno;
            } else if (writeAll(fd, entry.data(), entry.size()) && fileIo().fdatasync(fd) == 0) {
                saved = true;
            } else {
                // Kept before the cut, because ftruncate and fsync may set errno themselves.
                error = errno;
                if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
            }
        } catch (const std::exception &e) {
            error = EBUSY;
        }
        ::close(fd);
    }
    if (saved) {
        bool logged = log_.write(1, "message from " + callerName_ + " to " + recipient + " saved");
        tell("Message saved.", logged);
    } else {
        bool logged = log_.write(2, "message to " + recipient + " NOT saved: " + settings_.messagesPath + ": " +
                                        std::strerror(error));
        tell(std::string("Message NOT saved: ") + std::strerror(error) + ".", logged);
    }
}

// Returns only when G is pressed. Other keys leave the prompt as it is, and hot keys are offered
// to the hooks inside readKey.
void Host::prompt() {
    for (;;) {
        screen_.write("\n");
        screen_.clearToEndOfLine();
        screen_.write("\x07Press \x03" "Alt-E\x07 for the user editor, \x03G\x07 to log off: ");
        for (;;) {
            uint16_t key = readKey(true);
            if (key == 0) break;  // a hook ran: show the prompt again
            int c = key & 0xFF;
            if (c == 'g' || c == 'G') {
                screen_.write("G\n\x07Goodbye!\n");
                flush();
                return;
            }
        }
    }
}

}  // namespace board
