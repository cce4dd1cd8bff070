// The window's icons on Windows: the icon resource "AAA" of the executable at each size, the
// file "resources/Icon.ico" beside it for a size the resource does not give.

#include "windowIcon.h"

#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace {

HANDLE loadIcon(const std::filesystem::path& iconFile, int width, int height) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), L"AAA", IMAGE_ICON, width, height, 0);
    if (icon == nullptr)
        icon = LoadImageW(nullptr, iconFile.c_str(), IMAGE_ICON, width, height, LR_LOADFROMFILE);
    return icon;
}

} // namespace

void setWindowIcon(GLFWwindow* window, const std::filesystem::path& executablePath) {
    struct t_iconKind {
        WPARAM type;
        int widthMetric;
        int heightMetric;
    };
    static constexpr t_iconKind c_kinds[] = {{ICON_SMALL, SM_CXSMICON, SM_CYSMICON},
                                             {ICON_BIG, SM_CXICON, SM_CYICON}};
    const HWND handle = glfwGetWin32Window(window);
    const std::filesystem::path iconFile = executablePath / "resources" / "Icon.ico";
    for (const t_iconKind& kind : c_kinds) {
        const HANDLE icon = loadIcon(iconFile, GetSystemMetrics(kind.widthMetric),
                                     GetSystemMetrics(kind.heightMetric));
        if (icon != nullptr)
            (void)SendMessageA(handle, WM_SETICON, kind.type, reinterpret_cast<LPARAM>(icon));
    }
}
