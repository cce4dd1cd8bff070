// The dialogs' owner window and the desktop folder on Windows.

#include "fileDialogs.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace platform {

// The window the user is working in owns the dialog; none when the program is not active.
void setActiveWindowHandle(void*) {}

void* activeWindowHandle() {
    return GetActiveWindow();
}

} // namespace platform

std::filesystem::path get_desktop_path() {
    PWSTR text = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &text);
    std::filesystem::path desktop;
    if (result == S_OK) desktop = text;
    // The text is the caller's to free whatever the result, and freeing null does nothing.
    CoTaskMemFree(text);
    return desktop;
}
