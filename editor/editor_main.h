// The editor plug-in's start and end, and the refusal of restricted mode.
#pragma once

int editorMain(int argc, char **argv);

// Ends the plug-in with 0 after telling the caller; never returns.
[[noreturn]] void exitOutOfMemory();

// What a screen runs instead of a key restricted mode forbids.
void refuseDisallowedField();

// True when word occurs anywhere in the option text.
bool hasOptionWord(const char *word);
