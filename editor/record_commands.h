// The commands every screen shares: moving between records, searching and
// whole-record changes.
#pragma once

// Runs the command bound to this upper-cased key; false when there is none.
bool runRecordCommand(int key);

// Turns editRecord into the blank record; stores nothing.
void wipeRecord();
