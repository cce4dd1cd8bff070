// The dialogs' owner window and the desktop folder on POSIX desktops: the XDG user folder,
// else ~/Desktop.

#include "fileDialogs.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

// Only absolute values count; a relative one would depend on the working folder.
std::filesystem::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

bool consume(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

void skipBlanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// The quoted text up to its closing quote; a backslash takes the next character as it is.
std::optional<std::string> quotedRest(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') return value;
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
    }
    return std::nullopt;
}

// XDG_DESKTOP_DIR="$HOME/..." or XDG_DESKTOP_DIR="/...", as xdg-user-dirs writes it.
std::optional<std::filesystem::path> desktopEntry(std::string_view line,
                                                  const std::filesystem::path& home) {
    skipBlanks(line);
    if (!consume(line, "XDG_DESKTOP_DIR")) return std::nullopt;
    skipBlanks(line);
    if (!consume(line, "=")) return std::nullopt;
    skipBlanks(line);
    if (!consume(line, "\"")) return std::nullopt;
    const bool inHome = consume(line, "$HOME");
    if (inHome ? home.empty() || !(line.starts_with('/') || line.starts_with('"'))
               : !line.starts_with('/'))
        return std::nullopt;
    std::optional<std::string> value = quotedRest(line);
    if (!value) return std::nullopt;
    while (value->size() > 1 && value->back() == '/')
        value->pop_back();
    if (!inHome) return std::filesystem::path(*value);
    return *value == "/" || value->empty() ? home : std::filesystem::path(home.string() + *value);
}

// The last valid entry wins, as in the tools that read the file.
std::optional<std::filesystem::path> userDirsDesktop(const std::filesystem::path& file,
                                                     const std::filesystem::path& home) {
    std::ifstream in(file);
    std::optional<std::filesystem::path> desktop;
    for (std::string line; std::getline(in, line);) {
        if (auto entry = desktopEntry(line, home)) desktop = std::move(entry);
    }
    return desktop;
}

std::filesystem::path configFolder(const std::filesystem::path& home) {
    std::filesystem::path folder = absoluteFromEnvironment("XDG_CONFIG_HOME");
    if (folder.empty() && !home.empty()) folder = home / ".config";
    return folder;
}

} // namespace

namespace platform {

namespace {

void* activeWindow = nullptr;

} // namespace

void setActiveWindowHandle(void* handle) {
    activeWindow = handle;
}

void* activeWindowHandle() {
    return activeWindow;
}

} // namespace platform

std::filesystem::path get_desktop_path() {
    const std::filesystem::path home = absoluteFromEnvironment("HOME");
    const std::filesystem::path config = configFolder(home);
    if (!config.empty()) {
        if (auto desktop = userDirsDesktop(config / "user-dirs.dirs", home)) return *desktop;
    }
    if (home.empty()) return {};
    std::error_code error;
    const std::filesystem::path desktop = home / "Desktop";
    return std::filesystem::is_directory(desktop, error) ? desktop : std::filesystem::path{};
}
