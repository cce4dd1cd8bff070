// The names under which Windows would open a device or a pipe instead of a file: refused by
// their text alone, before anything is opened.

#include "windowsDeviceNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct t_nameCase {
    const wchar_t* path;
    bool device;
};

TEST(WindowsDeviceNames, DevicesAndPipesAreKnownByTheirNames) {
    const t_nameCase cases[] = {
        // The device namespace and paths the kernel takes as they are.
        {L"\\\\.\\COM5", true},
        {L"\\\\.\\pipe\\kivo", true},
        {L"//./COM5", true},
        {L"\\\\.\\C:\\data\\export.csv", true},
        {L"\\\\?\\GLOBALROOT\\Device\\Serial0", true},
        {L"\\\\?\\pipe\\kivo", true},
        {L"\\??\\C:\\data\\export.csv", true},
        // Pipes and mail slots of a server, this one's included.
        {L"\\\\localhost\\pipe\\kivo", true},
        {L"\\\\server\\PIPE\\kivo", true},
        {L"//server/mailslot/kivo", true},
        {L"\\\\?\\UNC\\server\\pipe\\kivo", true},
        // Reserved names, as the whole path or its last component, in any case, with an
        // extension, trailing blanks or a colon.
        {L"COM5", true},
        {L"NUL", true},
        {L"con", true},
        {L"AUX", true},
        {L"PRN", true},
        {L"LPT1", true},
        {L"COM1", true},
        {L"COM9", true},
        {L"COM0", true},
        {L"COM\u00b9", true},
        {L"CONIN$", true},
        {L"conout$", true},
        {L"C:\\Users\\me\\COM5.csv", true},
        {L"C:\\Users\\me\\nul.tar.gz", true},
        {L"C:/Users/me/Aux", true},
        {L"C:\\Users\\me\\NUL  .csv", true},
        {L"C:\\Users\\me\\NUL:", true},
        {L"C:\\Users\\me\\CON.", true},
        {L"C:NUL", true},
        {L"\\\\?\\C:\\data\\COM5.csv", true},
        {L"\\\\server\\share\\prn.csv", true},
        // Files.
        {L"C:\\Users\\me\\export.csv", false},
        {L"export.csv", false},
        {L"C:\\Users\\me\\COM10.csv", false},
        {L"C:\\Users\\me\\COM.csv", false},
        {L"C:\\Users\\me\\COMA.csv", false},
        {L"C:\\Users\\me\\NULL.csv", false},
        {L"C:\\Users\\me\\CONSOLE", false},
        {L"C:\\Users\\me\\my NUL.csv", false},
        {L"C:\\Users\\me\\NUL_2026.csv", false},
        {L"C:\\NUL\\export.csv", false},
        {L"C:\\Users\\me\\pipe\\export.csv", false},
        {L"\\\\server\\share\\pipe\\export.csv", false},
        {L"\\\\server\\pipes\\export.csv", false},
        {L"\\\\?\\C:\\data\\export.csv", false},
        {L"\\\\?\\UNC\\server\\share\\export.csv", false},
        {L"ZAV2-S_1234_2026-12-17_21-30-00.csv", false},
        {L"", false},
    };
    for (const t_nameCase& c : cases) {
        const std::wstring path = c.path;
        EXPECT_EQ(namesWindowsDevice(path), c.device) << ::testing::PrintToString(path);
    }
}

} // namespace
