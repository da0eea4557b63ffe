// The one table of services every plug-in is handed, as SQLite hands its
// extensions one sqlite3_api_routines: plain C trampolines onto whichever
// backend is serving plug-ins now (the board's Host, or the tests' host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_api.h"

namespace board {

// What a host must do for its plug-ins; the table's calls land here.
class ServiceBackend {
  public:
    virtual ~ServiceBackend() = default;
    virtual void output(const std::string &text) = 0;
    virtual void setColor(int color) = 0;
    virtual void gotoXY(int column, int row) = 0;
    virtual void clearToEndOfLine() = 0;
    virtual int getKey() = 0;
    virtual void input(char *buffer, int maxLength, int mode) = 0;
    virtual int askYesNo(int defaultAnswer) = 0;
    virtual void log(int level, const std::string &text) = 0;
    virtual void runFunction(int function, const char *data) = 0;
    virtual void loadRecord(void *record, int32_t index) = 0;
    virtual void storeRecord(const void *record) = 0;
    virtual void addKeyHook(int kind, HostKeyHook handler, void *context) = 0;
    virtual void setSwitch(int on) = 0;
    virtual void *allocate(size_t count, size_t size) = 0;
    virtual void release(void *block) = 0;
};

// The table, the same for every plug-in and every host.
const HostServices *serviceTable();

// Makes `backend` the one the table's calls reach, for as long as it lives;
// the backend before it comes back when it goes.
class ServingBackend {
  public:
    explicit ServingBackend(ServiceBackend &backend);
    ~ServingBackend();
    ServingBackend(const ServingBackend &) = delete;
    ServingBackend &operator=(const ServingBackend &) = delete;

  private:
    ServiceBackend *previous_;
};

// Makes `backend` serve from now on (a test host about to run a plug-in).
void serveNow(ServiceBackend &backend);

}  // namespace board
