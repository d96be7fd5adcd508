#pragma once
// What the browser stand-in keeps behind its public classes, shared by its parts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/browser/Browser.h"
#include "host/browser/Value.h"

namespace nphost {

struct AsyncCall {
    NPP npp;
    void (*fn)(void*);
    void* data;
};

struct Timer {
    uint32_t id;
    NPP npp;
    std::chrono::steady_clock::time_point due;
    uint32_t interval;
    bool repeat;
    void (*fn)(NPP, uint32_t);
};

struct BrowserState {
    std::thread::id mainThread = std::this_thread::get_id();
    NPNetscapeFuncs funcs{};

    std::mutex mutex;  // guards queue and liveInstances; async calls come from any thread
    std::condition_variable wake;
    std::deque<AsyncCall> queue;
    std::vector<NPP> liveInstances;

    // Main thread only.
    std::vector<Timer> timers;
    uint32_t nextTimerId = 1;
    std::deque<std::function<void()>> pageTasks;
    std::vector<std::string> pageErrors;
    Object window;

    std::atomic<std::size_t> offThreadCalls{0};

    bool isLive(NPP npp);  // caller holds mutex
    void post(NPP npp, void (*fn)(void*), void* data);
    void forget(NPP npp);  // instance destroyed: its queued work and timers go
    std::size_t runReady();
};

// The one browser of the process (browser functions carry no context of their own).
BrowserState* currentBrowser();
void setCurrentBrowser(BrowserState* state);

// The browser function table.
void fillBrowserFuncs(NPNetscapeFuncs& funcs);
// Notes a browser call off the main thread.
void checkMainThread(const char* call);

// Identifiers, interned for the life of the process.
NPIdentifier stringIdentifier(const std::string& name);
NPIdentifier intIdentifier(int32_t number);
bool identifierIsString(NPIdentifier id);
std::string identifierText(NPIdentifier id);
int32_t identifierNumber(NPIdentifier id);

// Script exceptions set by plug-ins during a call on this thread.
void clearException();
std::optional<std::string> takeException();
void setException(const std::string& text);

// Objects that plug-ins created, with their instance; page objects have none.
void registerObject(NPObject* obj, NPP owner);
void unregisterObject(NPObject* obj);
NPP ownerOf(NPObject* obj);
std::size_t countPluginObjects();
// Instance destroyed: the page's handles on its objects go dead.
void killReferencesOf(NPP owner);

NPObject* retain(NPObject* obj);
void release(NPObject* obj);
void releaseVariant(NPVariant* value);

// Page-side objects: functions (called with InvokeDefault) and plain objects whose
// properties hold values (the window among them).
NPObject* newPageFunction(PageFunction fn);
NPObject* newPageObject();

// Values across the boundary.
NPVariant borrowVariant(const Value& value);  // valid while value lives
NPVariant giveVariant(const Value& value);    // owned by the receiver
Value takeValue(const NPVariant& value);      // a copy; objects get their own reference

}  // namespace nphost
