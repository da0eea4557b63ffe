// The editor plug-in's start and end: the top of the editor, calling into
// the screens and called by none of them.
#pragma once

int editorMain(int argc, char **argv);

// Ends the plug-in with 0 after telling the caller; never returns.
[[noreturn]] void exitOutOfMemory();

// True when word occurs anywhere in the option text.
bool hasOptionWord(const char *word);
