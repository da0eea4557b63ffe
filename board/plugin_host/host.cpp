#include "board/plugin_host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/base/range_lock.h"
#include "board/base/cp437.h"
#include "board/store/cosysop_rules.h"
#include "board/plugin_host/line_input.h"
#include "board/plugin_host/message_function.h"
#include "record/user_record.h"

namespace board {

namespace {
constexpr uint16_t kEditorHotKey = 0x1200;  // Alt-E, the launcher's key: scan code of E, no character
}  // namespace

Host::Host(const HostSettings &settings, Caller &caller, UserStore &store, EventLog &log)
    : settings_(settings), caller_(caller), store_(store), users_(store.file()), log_(log), writer_(settings.charset),
      keys_(caller, settings.charset == Charset::Utf8), serving_(*this), runs_(*this), lent_(store, log, *this, *this) {
    if (!users_.load(settings.operatorIndex, live_))
        throw UserFileError(users_.path() + ": operator record " + std::to_string(settings.operatorIndex) +
                            " is outside the file (" + std::to_string(users_.count()) + " records)");
    char name[40];
    copyText(*reinterpret_cast<UserRecord *>(live_), field::name, name, sizeof name);
    callerName_ = printableCp437(name);
    config_.dateOrder = static_cast<int16_t>(settings.dateOrder);
    data_.currentUser = live_;
    data_.currentUserIndex = static_cast<int16_t>(settings.operatorIndex);
    data_.callerName = callerName_.c_str();
    data_.hostConfig = &config_;
    store_.setLockWaiter(this);
    refreshCount();
    // A caller's role is judged again by the store itself, under the
    // record's lock, on the record as its merge leaves it: what the gate
    // let through a moment before cannot pass once the disk says otherwise.
    if (settings_.roleOf)
        store_.checkEachStore([this](int32_t index, const unsigned char *disk, const unsigned char *after) {
            return storeCheck(index, disk, after);
        });
}

Host::~Host() {
    store_.setLockWaiter(nullptr);
    store_.checkEachStore(nullptr);
}

void Host::refreshCount() {
    data_.hostUserCount = static_cast<int16_t>(std::min(users_.count(), static_cast<int>(UserFile::kMostRecords)));
}

// ------------------------------------------------------------- output

void Host::output(const std::string &text) {
    bytesPrinted_ += text.size();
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
    lastFlush_ = std::chrono::steady_clock::now();
    if (bytes.empty()) return;
    bytesSent_ += bytes.size();
    caller_.write(bytes);
}

void Host::hold() {
    while ((readKey() & 0xFF) != 13) {}
}

// A host message at the bottom, waited on, then taken away again: what it
// covered comes back. A long message takes the row above as well, broken
// at a blank, so its point is never cut off.
void Host::notice(const std::string &text) {
    constexpr size_t kWidth = ScreenModel::kColumns - 9;  // room for " [Enter]"
    std::vector<std::string> rows;
    std::string rest = text;
    while (rest.size() > kWidth && rows.empty()) {
        size_t cut = rest.rfind(' ', kWidth);
        if (cut == std::string::npos || cut == 0) cut = kWidth;
        rows.push_back(rest.substr(0, cut));
        rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    rows.push_back(rest.substr(0, kWidth));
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
        if (toPrompt && !heldStatus_.empty()) {
            showNotices();
            return 0;
        }
        lent_.dropReadAhead();
        flush();
        refreshCount();
        // Only the prompt has room for the sysop's lines: a plug-in's
        // screen is never drawn over.
        caller_.wakeForNotices(toPrompt);
        uint16_t key = keys_.next();
        caller_.wakeForNotices(false);
        redrawAsked_ = (key & 0xFF) == kRedrawKey;
        clearsAtKey_ = screen_.clears();
        // Work for this key starts now: the screen goes out when it waits
        // again, or after a flush interval of long work, never half-drawn.
        lastFlush_ = std::chrono::steady_clock::now();
        if (key == KeyReader::kNoticeKey) {
            if (!toPrompt) {
                showStatus();
                continue;
            }
            showNotices();
            return 0;
        }
        // The editor needs 80 x 24: on a smaller terminal Alt-E is answered
        // with why, and the prompt goes on.
        if (hotKeys_ && key == kEditorHotKey && settings_.screenTooSmall && !runs_.busy()) {
            if (const std::string why = settings_.screenTooSmall(); !why.empty()) {
                screen_.write("\r");
                screen_.clearToEndOfLine();
                screen_.write("\x01" + why + "\x07");
                if (toPrompt) return 0;
                continue;
            }
        }
        // Hot keys are the host's own: while a plug-in runs they are its keys.
        if (hotKeys_ && runs_.offerKey(key)) {
            if (toPrompt) return 0;
            continue;
        }
        return key;
    }
}

void Host::showNotices() {
    std::vector<std::string> said = std::exchange(heldStatus_, {});
    for (std::vector<std::string> more : {caller_.takeStatus(), caller_.takeNotices()})
        said.insert(said.end(), more.begin(), more.end());
    std::string lines;
    for (const std::string &text : said)
        lines += (lines.empty() ? "" : "\n") + std::string("\x03") + printableCp437(toCp437(text)) + "\x07";
    if (lines.empty()) return;
    screen_.write("\r");
    screen_.clearToEndOfLine();
    screen_.write(lines);
}

void Host::showStatus() {
    std::vector<std::string> said = caller_.takeStatus();
    if (said.empty()) return;
    if (!runs_.busy()) {  // a wait of the host's own: they go above the prompt
        heldStatus_.insert(heldStatus_.end(), said.begin(), said.end());
        return;
    }
    std::string line;
    for (const std::string &text : said) line += (line.empty() ? "" : "  ") + printableCp437(toCp437(text));
    line.resize(std::min(line.size(), static_cast<size_t>(ScreenModel::kColumns - 1)));
    const int column = screen_.cursorColumn(), row = screen_.cursorRow(), color = screen_.color();
    screen_.gotoXY(1, ScreenModel::kRows);
    screen_.clearToEndOfLine();
    screen_.write("\x03" + line + "\x07");
    screen_.gotoXY(column, row);
    screen_.setColor(color);
}

void Host::input(char *buffer, int maxLength, int mode) {
    LineInput line(maxLength, mode);
    while (line.key(readKey() & 0xFF, screen_)) {}
    std::memcpy(buffer, line.text().data(), line.text().size());
    buffer[line.text().size()] = 0;
}

int Host::askYesNo(int defaultAnswer) {
    showYesNo(screen_, defaultAnswer);
    for (;;) {
        int answer = yesNoAnswer(readKey() & 0xFF, defaultAnswer);
        if (answer < 0) continue;
        showAnswer(screen_, answer);
        return answer;
    }
}

void Host::tell(const std::string &text, bool logged) {
    notice(logged ? text : text + " The log cannot be written either.");
}

void Host::waiting(const std::string &what, bool tellNow) {
    if (caller_.hungUp())
        throw CallerGone("the wait for " + what + " ended: the caller is gone or the board was told to stop");
    if (!tellNow || waitShown_) return;
    waitShown_ = true;
    int column = screen_.cursorColumn(), row = screen_.cursorRow(), color = screen_.color();
    screen_.gotoXY(1, ScreenModel::kRows);
    screen_.clearToEndOfLine();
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

void Host::loadRecord(void *record, int32_t index) { lent_.load(record, index); }

void Host::storeRecord(const void *record) {
    const int16_t before = data_.hostUserCount;
    addedAt_ = -1;
    lent_.store(record);
    // A plug-in learns where its new record went from the count it reads
    // next: that record is the count's last, even when another board added
    // users meanwhile (or while the caller read that it had). A store that
    // added nothing leaves the count as the plug-in knew it.
    data_.hostUserCount = addedAt_ >= 0 ? static_cast<int16_t>(addedAt_ + 1) : before;
}

// ------------------------------------------------------ menu functions

void Host::runFunction(int function, const char *data) {
    std::string text = data ? data : "";
    if (function == HOST_FUNCTION_RUN_PLUGIN)
        runs_.run(text);
    else if (function == HOST_FUNCTION_MESSAGE)
        writeMessage(text);
    else
        log_.write(2, "menu function " + std::to_string(function) + " is not available on this board");
}

// What the caller may do, from their record as it is now: another node (a
// sysop) may have changed it since the last key.
std::optional<std::string> Host::refusal(int32_t index, const unsigned char *disk, const unsigned char *mine) {
    if (!settings_.roleOf) return std::nullopt;  // the console's sysop
    const CallerRole role = refreshRole();
    const std::string who = cp437Text(callerName_) + " (user " + std::to_string(settings_.operatorIndex + 1) + ")";
    const std::string target = "user " + std::to_string(static_cast<int64_t>(index) + 1);
    if (role == CallerRole::Caller) {
        log_.write(2, "store of " + target + " by " + who + " refused: they may no longer edit users");
        notice("You may no longer edit users: not stored.");
        throw RunEnded("the caller may no longer edit users");
    }
    if (role == CallerRole::Sysop) return std::nullopt;
    if (!disk && newUsers_ >= settings_.cosysopNewUsers) {
        log_.write(2,
                   "co-sysop " + who + ": new " + target + " refused: " + std::to_string(newUsers_) +
                       " new users in this call already");
        return std::string("No more new users in this call.");
    }
    auto refused =
        cosysopRefusal(live_, settings_.operatorIndex, index, disk, mine, static_cast<size_t>(users_.recordSize()));
    if (!refused) return std::nullopt;
    log_.write(2,
               "co-sysop " + who + ": store of " + (disk ? target : "new " + target) + " refused: " + refused->field +
                   " (" + refused->told + ")");
    return refused->told;
}

std::optional<std::string> Host::storeCheck(int32_t index, const unsigned char *disk, const unsigned char *after) {
    unsigned char own[UserFile::kMaxRecordSize];
    if (!users_.readRecord(settings_.operatorIndex, own)) return std::string("Your own record cannot be read.");
    switch (settings_.roleOf(own)) {
    case CallerRole::Sysop: return std::nullopt;
    case CallerRole::Caller: return std::string("You may no longer edit users.");
    case CallerRole::CoSysop: break;
    }
    auto refused =
        cosysopRefusal(own, settings_.operatorIndex, index, disk, after, static_cast<size_t>(users_.recordSize()));
    if (!refused) return std::nullopt;
    return refused->told;
}

CallerRole Host::refreshRole() {
    CallerRole role = CallerRole::Sysop;
    if (settings_.roleOf) {
        unsigned char now[UserFile::kMaxRecordSize];
        if (users_.load(settings_.operatorIndex, now))
            std::memcpy(live_, now, static_cast<size_t>(users_.recordSize()));
        role = settings_.roleOf(live_);
    }
    hotKeys_ = role != CallerRole::Caller;
    forcedOptionWord_ = role == CallerRole::CoSysop ? "CS" : "";
    return role;
}

void Host::prompt() {
    auto show = [this] {
        screen_.write("\n");
        screen_.clearToEndOfLine();
        screen_.write(hotKeys_ ? "\x07Press \x03"
                                 "Alt-E\x07 for the user editor, \x03G\x07 to log off: "
                               : "\x07Press \x03G\x07 to log off: ");
    };
    CallerRole role = refreshRole();
    show();
    for (;;) {
        uint16_t key = readKey(true);
        if (key == 0) {  // a hook ran: the prompt again
            role = refreshRole();
            show();
            continue;
        }
        int c = key & 0xFF;
        if (c == 'g' || c == 'G') {
            screen_.write("G\n\x07Goodbye!\n");
            flush();
            return;
        }
        if ((c == 'f' || c == 'F') && settings_.newSecondFactor) {
            const std::string said = settings_.newSecondFactor();
            repaint();
            screen_.write("\n\x01" + printableCp437(toCp437(said)) + "\x07");
            show();
            continue;
        }
        if (CallerRole now = refreshRole(); now != role) {
            role = now;
            show();
        }
    }
}

}  // namespace board
