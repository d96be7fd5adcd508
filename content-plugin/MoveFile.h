#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <string>

#include "framework/JSObject.h"

// Moves one file. With a callback the move runs on a worker of its own and the page hears
// 40 (during the call), 41, then 42 or 43; without one it runs during the call.
//
// A move is a rename: it never replaces an existing target, and it stays within one file
// system. A move to another volume fails (43) and leaves the source where it was; a page
// that wants the file there copies it, with its own progress, and deletes the source.
//
// Made with boost::make_shared: a job that starts its worker is held by the module's thread
// registry until the worker has ended, released off the worker, and waited for at unload.
class MoveFile : public boost::enable_shared_from_this<MoveFile> {
public:
    // 0 once 40 is reported and the worker runs; 23 when the source does not exist.
    long moveFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback);
    // 0 when moved, 43 when not.
    long moveFile(const std::string& source, const std::string& target);

private:
    void moveThread(std::string source, std::string target, FB::JSObjectPtr callback);
};
