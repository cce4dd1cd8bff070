#pragma once

// Names under which Windows opens a device or a pipe instead of a file. Opening one already
// acts on it (a serial port's lines toggle, a pipe's server sees a client), so a path is
// checked by its text before anything is opened. Pure text work: tested on every system.

#include <string_view>

// True when opening `path` on Windows could reach something other than a file on a disk: a
// path in the device namespace (\\.\COM5) or passed to the kernel unchanged (\??\...), a
// \\?\ path other than a drive's or a share's, a named pipe or mail slot (\\server\pipe\...),
// or a last component naming a reserved device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to
// LPT9 and their superscript forms, CONIN$, CONOUT$), in any case, also with an extension,
// trailing blanks or a colon after it. Either slash separates.
bool namesWindowsDevice(std::wstring_view path);
