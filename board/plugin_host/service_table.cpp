/*
 * Lets plug-ins that know only plain C function pointers reach a C++ backend object. Most calls
 * through the table land in a small static function that looks up the backend serving at that
 * moment and passes the call to its virtual method, so one table, built once, can serve different
 * hosts in turn. That backend sits in one shared pointer, which must be set before a plug-in calls
 * in. Scoring and the string routines need no backend.
 */
#include "board/plugin_host/service_table.h"

#include <cstdarg>

#include "board/base/similarity.h"
#include "board/plugin_host/string_services.h"

namespace board {
namespace {

// Borrowed, not owned, and null until a ServingBackend or serveNow sets it; the backend has to
// outlive its time here.
ServiceBackend *serving = nullptr;

ServiceBackend &backend() { return *serving; }

void svcPrintf(const char *format, ...) {
    va_list v;
    va_start(v, format);
    std::string s = formatText(format, v);
    va_end(v);
    backend().output(s);
}
void svcPuts(const char *text) { backend().output(text); }
void svcSetColor(int color) { backend().setColor(color); }
void svcGotoXY(int column, int row) { backend().gotoXY(column, row); }
void svcClearEol() { backend().clearToEndOfLine(); }
int svcGetKey() { return backend().getKey(); }
void svcInput(char *buffer, int maxLength, int mode) { backend().input(buffer, maxLength, mode); }
int svcAskYesNo(int defaultAnswer) { return backend().askYesNo(defaultAnswer); }
void svcLog(int level, const char *format, ...) {
    va_list v;
    va_start(v, format);
    std::string s = formatText(format, v);
    va_end(v);
    backend().log(level, s);
}
void svcRunFunction(int function, const char *data) { backend().runFunction(function, data); }
void svcLoad(void *record, int32_t index) { backend().loadRecord(record, index); }
void svcStore(const void *record) { backend().storeRecord(record); }
int svcSimilarity(const char *text, const char *pattern, int threshold) { return similarity(text, pattern, threshold); }
void svcAddKeyHook(int kind, HostKeyHook handler, void *context) { backend().addKeyHook(kind, handler, context); }
void svcSetSwitch(int on) { backend().setSwitch(on); }
void *svcAlloc(size_t count, size_t size) { return backend().allocate(count, size); }
void svcFree(void *block) { backend().release(block); }

HostServices makeTable() {
    // Zeroed first, so a member that neither this function nor fillStringServices sets is null.
    HostServices t{};
    t.version = HOST_INTERFACE_VERSION;
    t.size = sizeof(HostServices);
    t.host_printf = svcPrintf;
    t.host_puts = svcPuts;
    t.host_set_color = svcSetColor;
    t.host_goto_xy = svcGotoXY;
    t.host_clear_eol = svcClearEol;
    t.host_get_key = svcGetKey;
    t.host_input = svcInput;
    t.host_ask_yes_no = svcAskYesNo;
    t.host_log = svcLog;
    t.host_run_function = svcRunFunction;
    t.host_load_user_record = svcLoad;
    t.host_store_user_record = svcStore;
    t.host_similarity = svcSimilarity;
    t.host_add_key_hook = svcAddKeyHook;
    t.host_set_switch = svcSetSwitch;
    t.host_alloc_zeroed = svcAlloc;
    t.host_free = svcFree;
    fillStringServices(t);
    return t;
}

}  // namespace

const HostServices *serviceTable() {
    static const HostServices table = makeTable();
    return &table;
}

// The initialiser saves the old pointer before the body overwrites it, so scopes can nest,
// provided they end in reverse order.
ServingBackend::ServingBackend(ServiceBackend &backend) : previous_(serving) { serving = &backend; }
ServingBackend::~ServingBackend() { serving = previous_; }

// Saves nothing: a ServingBackend still in scope puts back its own predecessor when it ends.
void serveNow(ServiceBackend &backend) { serving = &backend; }

}  // namespace board
