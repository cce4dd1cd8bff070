#pragma once

// An Xvfb server on a display number it picks itself (-displayfd), ended with the object.

#include "childProcess.h"

#include <memory>
#include <string>

class XvfbDisplay {
public:
    // True when Xvfb is installed; a test without it can only be skipped.
    static bool available();

    // Starts the server with one screen of width x height pixels; name() is empty when it
    // did not come up.
    XvfbDisplay(int width, int height);
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<n>", for DISPLAY.
    const std::string& name() const { return m_name; }

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_name;
};
