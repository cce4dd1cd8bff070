// The font is the executable's resource "KIVO_FONT" (resources_win32.rc). Its memory belongs to
// the executable image and stays valid for the whole run.

#include "resources.h"

#include <windows.h>

namespace resources {

t_data font() {
    const HMODULE module = GetModuleHandleW(nullptr);
    // RT_RCDATA as wide text; the header's macro follows the narrow or wide build setting.
    const HRSRC resource = FindResourceW(module, L"KIVO_FONT", MAKEINTRESOURCEW(10));
    if (resource == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) return {};
    const void* data = LockResource(loaded);
    if (data == nullptr) return {};
    return {static_cast<const unsigned char*>(data), SizeofResource(module, resource)};
}

// The icon is the icon resource "AAA", which the window loads at each size itself.
t_data icon() {
    return {};
}

} // namespace resources
