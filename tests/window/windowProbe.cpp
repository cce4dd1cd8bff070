// KIVO_probe: the program's window with test hooks. Options:
//   --connect COM<n>   connect to the device on port n before the first frame, as Connect does
//   --layout FILE      every 30 frames, write each drawn Dear ImGui window's name and rectangle,
//                      the clip rectangles its draw commands used, and each run of text the
//                      frame drew with its rectangle
//   --exit-after N     close the window after frame N
// Without options it is the plain window.

#include "common/drawnText.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "mainWindow.h"
#include "userInterface.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr unsigned long long c_layoutEvery = 30;

struct t_options {
    std::optional<uint32> connectPort;
    std::string layoutFile;
    unsigned long long exitAfter = 0;
};

std::optional<uint32> portNumber(const char* text) {
    if (std::strncmp(text, "COM", 3) != 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text + 3, &end, 10);
    if (end == text + 3 || *end != '\0' || number < 1 || number > 255) return std::nullopt;
    return static_cast<uint32>(number);
}

bool applyOption(const std::string& name, const char* value, t_options& options) {
    if (name == "--connect") return (options.connectPort = portNumber(value)).has_value();
    if (name == "--layout") {
        options.layoutFile = value;
        return true;
    }
    if (name == "--exit-after") {
        options.exitAfter = std::strtoull(value, nullptr, 10);
        return options.exitAfter > 0;
    }
    return false;
}

// Every option takes one value.
bool parseOptions(int argc, char** argv, t_options& options) {
    if (argc % 2 == 0) return false;
    for (int i = 1; i < argc; i += 2)
        if (!applyOption(argv[i], argv[i + 1], options)) return false;
    return true;
}

// What the Connect button does once a port is chosen.
void connect(uint32 port) {
    JUX::Serial* device = openDevice(port, nullptr);
    if (device == nullptr) {
        std::fprintf(stderr, "KIVO_probe: no device on COM%u\n", port);
        return;
    }
    serial = device;
    currentCOMPort = static_cast<uint8>(port);
    stopUpdaterThread = false;
    ui::startDataUpdater();
    settingsReadoutRequired = true;
    std::fprintf(stderr, "KIVO_probe: connected to COM%u\n", port);
}

// One line per clip rectangle that drew something in `window`: "clip", x, y, width, height,
// the window's name. A plot's area is the smallest: its lines are clipped to it.
void writeClipRects(std::ofstream& out, const ImGuiWindow& window) {
    for (const ImDrawCmd& command : window.DrawList->CmdBuffer) {
        const ImVec4& clip = command.ClipRect;
        if (command.ElemCount == 0) continue;
        out << "clip\t" << clip.x << '\t' << clip.y << '\t' << clip.z - clip.x << '\t'
            << clip.w - clip.y << '\t' << window.Name << '\n';
    }
}

// One line per window drawn in the last frame: name, x, y, width, height; then its clip
// rectangles; then one per run of text: "text", x, y, width, height, the text; tab-separated.
// Written beside and renamed, so a reader never sees half a file.
void writeLayout(const std::string& file) {
    const std::string partial = file + ".partial";
    {
        std::ofstream out(partial);
        for (const ImGuiWindow* window : GImGui->Windows) {
            if (!window->Active) continue;
            out << window->Name << '\t' << window->Pos.x << '\t' << window->Pos.y << '\t'
                << window->Size.x << '\t' << window->Size.y << '\n';
            writeClipRects(out, *window);
        }
        const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
        for (const t_drawnText& run : drawnTexts(*ImGui::GetDrawData(), font)) {
            out << "text\t" << run.min.x << '\t' << run.min.y << '\t' << run.max.x - run.min.x
                << '\t' << run.max.y - run.min.y << '\t' << run.text << '\n';
        }
    }
    std::filesystem::rename(partial, file);
}

// The program itself reports nothing when the window system fails; a test wants to know why.
void reportGlfwError(int code, const char* description) {
    std::fprintf(stderr, "KIVO_probe: GLFW error 0x%x: %s\n", code, description);
}

} // namespace

int main(int argc, char** argv) {
    t_options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("Usage: KIVO_probe [--connect COM<n>] [--layout FILE] [--exit-after N]\n",
                   stderr);
        return 2;
    }
    glfwSetErrorCallback(reportGlfwError);
    t_windowHooks hooks;
    if (options.connectPort) hooks.started = [&options] { connect(*options.connectPort); };
    hooks.frameDone = [&options](unsigned long long frame) {
        if (!options.layoutFile.empty() && frame % c_layoutEvery == 0)
            writeLayout(options.layoutFile);
        if (options.exitAfter != 0 && frame >= options.exitAfter)
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    };
    return runWindow(hooks);
}
