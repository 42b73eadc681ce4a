// OMULogDelegate: where the upload framework tells its user about its own
// problems (a failed upload, dropped events, an unreadable cache). Messages
// carry counts, sizes and reasons, never what an event holds. May be called
// on any thread.
#pragma once

#include <string>

class OMULogDelegate {
public:
    virtual ~OMULogDelegate() = default;
    virtual void log(const std::string& message) = 0;
};
