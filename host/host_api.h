/* host/ is the plug-in side of the interface; board/plugin_host/ is the host
 * program's side of the same interface.
 *
 * The contract between the host and a plug-in.
 *
 * The host hands every plug-in one table of services and one data block.
 * The table is versioned and only ever grows at its end: a plug-in built
 * against version N runs on any host whose table has version >= N, and a
 * plug-in checks `size` before it touches a member added later than it knows.
 *
 * This header is plain C so either side can be written in anything; the
 * host includes only this file, a plug-in includes host/pex.h.
 */
#ifndef QUORVANE_HOST_API_H
#define QUORVANE_HOST_API_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped whenever members are appended to HostServices. */
#define HOST_INTERFACE_VERSION 1u

/* Every record buffer a plug-in hands the host holds this many bytes. */
#define HOST_RECORD_BUFFER_SIZE 1500

/* host_input modes. 0, 2 and 3 are fixed by the editor's call sites. */
#define HOST_INPUT_FREE 0 /* any printable character */
#define HOST_INPUT_UPPER 2 /* upper-cased as typed */
#define HOST_INPUT_DIGITS 3 /* digits and a leading minus sign */
#define HOST_INPUT_PASSWORD 4 /* masked echo, never the text */

/* host_add_key_hook kinds. */
#define HOST_HOOK_KEY 6 /* handler receives 16-bit key codes */

/* Menu functions a plug-in may ask the host to run. */
#define HOST_FUNCTION_MESSAGE 27 /* write a message: 1 /T="NAME" */
#define HOST_FUNCTION_RUN_PLUGIN 60 /* "NAME args..." runs plug-in NAME */

/* Results a plug-in may leave with through the early exit. */
#define PEX_RESULT_DONE 0
#define PEX_RESULT_RESIDENT (-1) /* keep me loaded: a hook of mine is live */

typedef struct HostConfig {
    int16_t dateOrder; /* 0: month first, anything else: day first */
} HostConfig;

typedef struct HostDataBlock {
    unsigned char *currentUser; /* live record of the logged-in user, HOST_RECORD_BUFFER_SIZE bytes */
    int16_t currentUserIndex; /* its index in the user file */
    int16_t hostUserCount; /* records in the user file */
    const char *callerName; /* the caller as the host names them */
    HostConfig *hostConfig;
} HostDataBlock;

/* A key handler: returns 1 when it consumed the key, else 0. */
typedef int (*HostKeyHook)(uint16_t key);

typedef struct HostServices {
    uint32_t version; /* HOST_INTERFACE_VERSION of the host that filled it */
    uint32_t size; /* sizeof(HostServices) as the host knows it */

    /* Terminal output. Bytes 1-7 select colours, 0x0C clears the screen,
     * a tab byte holds output until the caller presses Enter. */
    void (*host_printf)(const char *format, ...);
    void (*host_puts)(const char *text);
    void (*host_set_color)(int color);
    void (*host_goto_xy)(int column, int row);
    void (*host_clear_eol)(void);

    /* Terminal input. */
    int (*host_get_key)(void);
    void (*host_input)(char *buffer, int maxLength, int mode);
    int (*host_ask_yes_no)(int defaultAnswer);

    /* Log and menu functions. */
    void (*host_log)(int level, const char *format, ...);
    void (*host_run_function)(int function, const char *data);

    /* User file: records by 0-based index. A load makes the record's
     * recNo equal to the index; a store writes at the record's recNo, and
     * a recNo equal to the record count appends. */
    void (*host_load_user_record)(void *record, int32_t index);
    void (*host_store_user_record)(const void *record);

    int (*host_similarity)(const char *text, const char *pattern, int threshold);
    void (*host_add_key_hook)(int kind, HostKeyHook handler, void *context);
    void (*host_set_switch)(int on);
    void *(*host_alloc_zeroed)(size_t count, size_t size);
    void (*host_free)(void *block);

    /* String and number routines, as the standard library's. */
    char *(*host_strcpy)(char *destination, const char *source);
    char *(*host_strncpy)(char *destination, const char *source, size_t count);
    const char *(*host_strstr)(const char *text, const char *part);
    const char *(*host_strchr)(const char *text, int character);
    size_t (*host_strlen)(const char *text);
    int (*host_toupper)(int character);
    char *(*host_strupr)(char *text);
    int16_t (*host_atoi)(const char *text); /* decimal text to 16 bits */
    int32_t (*host_atol)(const char *text); /* decimal text to 32 bits */
    int (*host_vsnprintf)(char *buffer, size_t size, const char *format, va_list values);
    uint32_t (*host_shl32)(uint32_t value, int bits);
} HostServices;

/* The one function a plug-in exports. */
typedef int (*PexEntryFunction)(const HostServices *services, HostDataBlock *data, int argc, char **argv);
#define PEX_ENTRY_SYMBOL "pexEntry"

/* Exported beside the entry: the interface version the plug-in was built for. */
#define PEX_VERSION_SYMBOL "pexInterfaceVersion"

#ifdef __cplusplus
}
#endif

#endif
