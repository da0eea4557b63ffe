// The editor's one state, shared by every screen for the whole run.
#pragma once

#include <cstdint>

#include "host/pex.h"
#include "record/user_record.h"

struct EditorState {
    UserRecord *editRecord;  // the record on screen, re-read at every pass
    UserRecord *scanRecord;  // the record a search is looking at; never stored
    int16_t currentIndex;    // 0-based index of the record on screen
    int16_t userCount;       // records in the user file as far as the editor knows
    uint8_t showPrivate;     // 0: restricted mode, private values hidden
    uint8_t allowBecome;     // 1: Ctrl-Z may copy the record into the live record
    char optionText[200];    // the start's option word, upper-cased
    char searchText[40];     // last search text, at most 36 characters
    char inputBuffer[100];   // every field editor reads into this
    char commandBuffer[100]; // record commands' scratch: jump number, clone name, message data
};

extern EditorState editor;

// Limits of the buffers above, for bounded copies.
inline constexpr int kOptionTextMax = 198;
inline constexpr int kSearchTextMax = 36;

// The host's live record of the logged-in user.
inline UserRecord &liveRecord() { return *reinterpret_cast<UserRecord *>(pexData->currentUser); }

// The operator's name for log lines, bounded: the host may have left the
// terminator out.
struct OperatorName {
    char text[40];
    OperatorName() { copyText(liveRecord(), field::name, text, sizeof text); }
};
