// host/ is the plug-in side of the interface (board/plugin_host/ is the
// host program's side).
//
// What a plug-in sees of the host: the services by their plain names, the
// data block, the early exit and the one function it must define.
//
// Include this (never host_api.h alone) from plug-in code. The host's table
// is reached through one pointer that the entry glue sets on every entry.
//
// How a plug-in is left, and why its stack holds no destructors. A plug-in
// ends early through pexExit, which longjmps to the entry from any depth;
// and the host may unwind through plug-in frames with a C++ exception of its
// own (CallerGone when the caller hangs up or the board is told to stop, a
// script error in the tests' host). A longjmp runs no destructors, and an
// exception through code that owns resources on its stack would have to
// free them in a way this code cannot see. So plug-in code (editor/,
// launcher/) is plain procedural C-like C++: fixed buffers and bounded
// copies, no std::string, containers, smart pointers or exceptions, nothing
// on the stack that needs a destructor, and no heap but the blocks the host
// lends it. A lint test in tests/ holds editor/ and launcher/ to this.
#pragma once

#include "host/host_api.h"

extern "C" const HostServices *pexServices;
extern "C" HostDataBlock *pexData;

// The services, called as if the host's SDK were linked in.
#define host_printf (pexServices->host_printf)
#define host_puts (pexServices->host_puts)
#define host_set_color (pexServices->host_set_color)
#define host_goto_xy (pexServices->host_goto_xy)
#define host_clear_eol (pexServices->host_clear_eol)
#define host_get_key (pexServices->host_get_key)
#define host_input (pexServices->host_input)
#define host_ask_yes_no (pexServices->host_ask_yes_no)
#define host_log (pexServices->host_log)
#define host_run_function (pexServices->host_run_function)
#define host_load_user_record (pexServices->host_load_user_record)
#define host_store_user_record (pexServices->host_store_user_record)
#define host_similarity (pexServices->host_similarity)
#define host_add_key_hook (pexServices->host_add_key_hook)
#define host_set_switch (pexServices->host_set_switch)
#define host_alloc_zeroed (pexServices->host_alloc_zeroed)
#define host_free (pexServices->host_free)
#define host_strcpy (pexServices->host_strcpy)
#define host_strncpy (pexServices->host_strncpy)
#define host_strstr (pexServices->host_strstr)
#define host_strchr (pexServices->host_strchr)
#define host_strlen (pexServices->host_strlen)
#define host_toupper (pexServices->host_toupper)
#define host_strupr (pexServices->host_strupr)
#define host_atoi (pexServices->host_atoi)
#define host_atol (pexServices->host_atol)
#define host_vsnprintf (pexServices->host_vsnprintf)
#define host_shl32 (pexServices->host_shl32)

// Leaves the plug-in at once, from any depth, with this result for the host
// (0 done, -1 stay resident). Plug-in code keeps no destructors on the stack.
[[noreturn]] void pexExit(int result);

// The plug-in's own data context, handed to the host with a key hook.
void *pexDataContext();

// Defined by each plug-in: its main, called by the entry glue.
int pexMain(int argc, char **argv);
