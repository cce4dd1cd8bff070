#pragma once

// A stand-in "zenity" put first on PATH: each call records its arguments, its standard input
// and error and its environment, then prints and exits as the test told it for that call.

#include "common/tempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

class ZenityStandIn {
public:
    ZenityStandIn() {
        const char* path = std::getenv("PATH");
        if (path) m_oldPath = path;
        std::filesystem::create_directory(bin());
        std::ofstream(bin() / "zenity") << script();
        std::filesystem::permissions(bin() / "zenity", std::filesystem::perms::owner_all);
        unhide();
    }
    ~ZenityStandIn() {
        if (m_oldPath) {
            ::setenv("PATH", m_oldPath->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    ZenityStandIn(const ZenityStandIn&) = delete;
    ZenityStandIn& operator=(const ZenityStandIn&) = delete;

    // What call number `call` (from 1) prints and its exit code; unset calls cancel.
    void answer(int call, int exitCode, const std::string& output = "") {
        std::ofstream(file("rc", call)) << exitCode;
        std::ofstream(file("out", call), std::ios::binary) << output;
    }

    // Only the stand-in's folder on PATH, or a folder without it.
    void hide() { usePath(m_folder.path().string()); }
    // The stand-in first on PATH again.
    void unhide() { usePath(bin().string() + ":" + m_oldPath.value_or("")); }

    int calls() const {
        const std::string count = read(m_folder.path() / "count");
        return count.empty() ? 0 : std::stoi(count);
    }

    // The arguments of a call, without the program name.
    std::vector<std::string> arguments(int call) const {
        const std::string text = read(file("argv", call));
        std::vector<std::string> arguments;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\0', start);
            arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }

    std::string standardInput(int call) const { return read(file("stdin", call)); }
    std::string standardError(int call) const { return read(file("stderr", call)); }
    std::string environment(int call) const { return read(file("env", call)); }
    const std::filesystem::path& folder() const { return m_folder.path(); }

private:
    std::filesystem::path bin() const { return m_folder.path() / "bin"; }

    std::filesystem::path file(const std::string& kind, int call) const {
        return m_folder.path() / (kind + "." + std::to_string(call));
    }

    static void usePath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string script() const {
        return "#!/bin/sh\n"
               "dir='" +
               m_folder.path().string() +
               "'\n"
               "n=$(( $(cat \"$dir/count\" 2>/dev/null || echo 0) + 1 ))\n"
               "echo \"$n\" > \"$dir/count\"\n"
               "printf '%s\\0' \"$@\" > \"$dir/argv.$n\"\n"
               "readlink /proc/$$/fd/0 | tr -d '\\n' > \"$dir/stdin.$n\"\n"
               "readlink /proc/$$/fd/2 | tr -d '\\n' > \"$dir/stderr.$n\"\n"
               "env > \"$dir/env.$n\"\n"
               "echo 'Gtk-WARNING: no display' >&2\n"
               "[ -f \"$dir/out.$n\" ] && cat \"$dir/out.$n\"\n"
               "exit \"$(cat \"$dir/rc.$n\" 2>/dev/null || echo 1)\"\n";
    }

    TempFolder m_folder;
    std::optional<std::string> m_oldPath;
};
