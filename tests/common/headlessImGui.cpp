/*
 * Drives Dear ImGui windows one frame at a time by writing input straight into the io fields and
 * running the caller's `draw` between NewFrame and Render. All state sits in the global ImGui and
 * ImPlot contexts, which the constructor creates and the destructor ends, so the other calls are
 * valid only in between. Clicks, drags, typing and key presses are sequences of input changes with
 * a frame after each, because ImGui notices a change only at the next NewFrame. Text is read back
 * from the finished draw data, and items are found by sweeping the mouse and watching the hovered
 * id.
 */
#include "headlessImGui.h"

#include "common/drawnText.h"
#include "fonts.h"
#include "guiLoop.h"
#include "plot.h"

#include <imgui_internal.h>

#include <filesystem>
#include <vector>

HeadlessImGui::HeadlessImGui(ImVec2 displaySize) {
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file, no window positions carry over from one run to the next.
    io.IniFilename = nullptr;
    io.DisplaySize = displaySize;
    io.DeltaTime = 1.0f / 60.0f;
    // As the OpenGL 3 back end does: a window may pass 65536 vertices in several draw commands.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Without a platform back end no key is mapped; map each key to its own index.
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    ImGui::StyleColorsDark();
    ApplyCustomTheme(customBaseColor);
    addProgramFonts(std::filesystem::path());
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels builds the atlas, which NewFrame requires; the fonts must therefore be
    // added before this.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Nothing is uploaded: the id is just a non-null number that no renderer looks up.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

HeadlessImGui::~HeadlessImGui() {
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
}

void HeadlessImGui::frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    // Position and buttons hold until set again, whereas the wheel is an amount for one frame.
    ImGui::GetIO().MouseWheel = 0;
}

void HeadlessImGui::frames(int count, const std::function<void()>& draw) {
    for (int i = 0; i < count; ++i)
        frame(draw);
}

void HeadlessImGui::moveMouse(ImVec2 position) {
    ImGui::GetIO().MousePos = position;
}

void HeadlessImGui::setMouseButton(int button, bool down) {
    ImGui::GetIO().MouseDown[button] = down;
}

void HeadlessImGui::setWheel(float wheel) {
    ImGui::GetIO().MouseWheel = wheel;
}

// The frame before the press lets the item under the mouse become hovered first.
void HeadlessImGui::click(ImVec2 position, const std::function<void()>& draw) {
    moveMouse(position);
    frame(draw);
    setMouseButton(0, true);
    frame(draw);
    setMouseButton(0, false);
    frame(draw);
}

void HeadlessImGui::drag(int button, ImVec2 from, ImVec2 to, const std::function<void()>& draw) {
    moveMouse(from);
    frame(draw);
    setMouseButton(button, true);
    frame(draw);
    constexpr int c_steps = 5;
    for (int i = 1; i <= c_steps; ++i) {
        // From x = 100 to 200 the mouse stops at 120, 140, 160, 180 and 200, so the button is
        // released exactly at `to`.
        const float t = static_cast<float>(i) / c_steps;
        moveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        frame(draw);
    }
    setMouseButton(button, false);
    frame(draw);
}

void HeadlessImGui::type(const char* text, const std::function<void()>& draw) {
    for (const char* c = text; *c != '\0'; ++c) {
        // Each byte is passed as one character code with no UTF-8 decoding, so `text` has to be
        // ASCII.
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        frame(draw);
    }
    pressKey(ImGuiKey_Enter, draw);
}

void HeadlessImGui::pressKey(ImGuiKey key, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    const int index = io.KeyMap[key];
    io.KeysDown[index] = true;
    // The key needs a frame down and a frame up, or a second press of it would look like one long
    // hold.
    frame(draw);
    io.KeysDown[index] = false;
    frame(draw);
}

void HeadlessImGui::setDisplaySize(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
}

t_windowRect windowRect(const char* name) {
    t_windowRect rect;
    if (ImGuiWindow* window = ImGui::FindWindowByName(name)) {
        rect.pos = window->Pos;
        rect.size = window->Size;
        rect.found = true;
    }
    return rect;
}

// Lines joined by line feeds, runs of one line by tabs, a line feed after each draw list.
std::string HeadlessImGui::frameText(const std::function<void()>& draw) {
    frame(draw);
    const ImDrawData* data = ImGui::GetDrawData();
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    std::string text;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const std::vector<t_drawnText> runs = drawnTexts(*data->CmdLists[n], font);
        for (size_t i = 0; i < runs.size(); ++i) {
            if (i > 0) text += runs[i].line == runs[i - 1].line ? '\t' : '\n';
            text += runs[i].text;
        }
        text += '\n';
    }
    return text;
}

ImVec2 HeadlessImGui::locate(const char* windowName, const char* label,
                             const std::function<void()>& draw) {
    frames(2, draw); // a window that has just appeared takes its size in the frame after
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return ImVec2(-1, -1);
    // Seeding the hash with the window's id gives the id of an item submitted directly in that
    // window; one under a pushed id or in a child window needs the overload taking an id.
    return locate(windowName, ImHashStr(label, 0, window->ID),
                  {window->Pos.x + window->Size.x * 0.5f}, draw);
}

ImVec2 HeadlessImGui::locate(const char* windowName, ImGuiID id, std::initializer_list<float> xs,
                             const std::function<void()>& draw) {
    frames(2, draw);
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return ImVec2(-1, -1);
    const float top = window->Pos.y;
    const float bottom = window->Pos.y + window->Size.y - 1;
    for (const float x : xs) {
        // Steps of two pixels still meet any item at least two pixels high.
        for (float y = bottom; y > top; y -= 2) {
            moveMouse(ImVec2(x, y));
            frame(draw);
            // The mouse stays where the item was hit, and `draw` has run once for every position
            // tried.
            if (GImGui->HoveredId == id) return ImVec2(x, y);
        }
    }
    return ImVec2(-1, -1);
}

bool HeadlessImGui::clickItem(const char* windowName, const char* label,
                              const std::function<void()>& draw) {
    const ImVec2 position = locate(windowName, label, draw);
    if (position.x < 0) return false;
    click(position, draw);
    return true;
}
