#include "commandLine.h"

#include <windows.h>

#include <shellapi.h>

void* cliOutput = INVALID_HANDLE_VALUE;

std::vector<std::string> cliArguments(int argc, char** argv) {
    // The C runtime's argv is in the ANSI code page; the wide command line holds every name.
    (void)argc;
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* entries = CommandLineToArgvW(GetCommandLineW(), &count);
    if (entries == nullptr) {
        arguments.emplace_back(argv != nullptr && argv[0] != nullptr ? argv[0] : "");
        return arguments;
    }
    for (int i = 0; i < count; ++i)
        arguments.push_back(cliNarrow(std::wstring(entries[i])));
    LocalFree(entries);
    return arguments;
}

// A redirected standard output is used as it is. A program of the window subsystem started
// from a console has none, so it writes to the console of its parent.
void cliOpenConsole() {
    cliOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((cliOutput == nullptr || cliOutput == INVALID_HANDLE_VALUE) &&
        AttachConsole(ATTACH_PARENT_PROCESS))
        cliOutput = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
}

void cliPrint(const std::string& text) {
    if (cliOutput == nullptr || cliOutput == INVALID_HANDLE_VALUE) return;
    const std::string line = cliTerminalText(text) + "\r\n";
    DWORD written = 0;
    WriteFile(cliOutput, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string cliNarrow(const std::string& text) {
    return text;
}

std::string cliNarrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int wideLength = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, narrow.data(), length, nullptr,
                            nullptr) != length)
        return {};
    return narrow;
}
