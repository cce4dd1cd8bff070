#include "windowsDeviceNames.h"

#include <array>

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

wchar_t upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The component that starts at `from`, up to the next separator.
std::wstring_view componentAt(std::wstring_view path, size_t from) {
    size_t end = from;
    while (end < path.size() && !isSeparator(path[end]))
        ++end;
    return path.substr(from, end - from);
}

bool isDriveStart(std::wstring_view path) {
    return path.size() >= 2 && upper(path[0]) >= L'A' && upper(path[0]) <= L'Z' && path[1] == L':';
}

// COM and LPT take a digit or a superscript one, two or three.
bool isPortDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || c == L'\u00b9' || c == L'\u00b2' || c == L'\u00b3';
}

// The name Windows compares with its devices: up to the first dot or colon, without the blanks
// before it.
bool isReservedName(std::wstring_view component) {
    const size_t stop = component.find_first_of(L".:");
    std::wstring_view base = component.substr(0, stop);
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> c_devices = {L"CON", L"PRN",    L"AUX",
                                                                   L"NUL", L"CONIN$", L"CONOUT$"};
    for (std::wstring_view device : c_devices)
        if (equalIgnoringCase(base, device)) return true;
    return base.size() == 4 && isPortDigit(base[3]) &&
           (equalIgnoringCase(base.substr(0, 3), L"COM") ||
            equalIgnoringCase(base.substr(0, 3), L"LPT"));
}

// \\server\share\...: a server's pipes and mail slots are reached as the shares "pipe" and
// "mailslot".
bool isPipeShare(std::wstring_view path, size_t serverStart) {
    const std::wstring_view server = componentAt(path, serverStart);
    const size_t shareStart = serverStart + server.size() + 1;
    if (shareStart > path.size()) return false;
    const std::wstring_view share = componentAt(path, shareStart);
    return equalIgnoringCase(share, L"pipe") || equalIgnoringCase(share, L"mailslot");
}

// The part of the path after its prefix, when that leaves an ordinary path; false when the
// prefix itself reaches beyond files.
bool ordinaryPath(std::wstring_view path, std::wstring_view& rest) {
    rest = path;
    if (path.size() >= 4 && isSeparator(path[0]) && path[1] == L'?' && path[2] == L'?' &&
        isSeparator(path[3]))
        return false; // \??\ goes to the kernel as it is
    if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return true;
    if (path.size() >= 4 && (path[2] == L'.' || path[2] == L'?') && isSeparator(path[3])) {
        if (path[2] == L'.') return false; // the device namespace
        // \\?\ takes a drive's path or a share's (\\?\UNC\server\share) as it is.
        const std::wstring_view after = path.substr(4);
        if (isDriveStart(after)) {
            rest = after;
            return true;
        }
        if (!equalIgnoringCase(componentAt(after, 0), L"UNC")) return false;
        return !isPipeShare(after, 4);
    }
    return !isPipeShare(path, 2);
}

} // namespace

bool namesWindowsDevice(std::wstring_view path) {
    std::wstring_view rest;
    if (!ordinaryPath(path, rest)) return true;
    size_t last = rest.size();
    while (last > 0 && !isSeparator(rest[last - 1]))
        --last;
    // "C:NUL" names the device too.
    if (last == 0 && isDriveStart(rest)) last = 2;
    return isReservedName(rest.substr(last));
}
