#pragma once

// A Dear ImGui context without a renderer, for driving windows frame by frame in tests: the
// program's fonts and theme, a built atlas, the plot context. Input goes through the io
// fields; a click takes two frames (press, release).

#include <imgui.h>

#include <functional>
#include <initializer_list>
#include <string>

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 displaySize = ImVec2(1920, 1080));
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame: NewFrame, draw, Render. The wheel is cleared afterwards.
    void frame(const std::function<void()>& draw);
    // `count` frames of the same drawing.
    void frames(int count, const std::function<void()>& draw);

    void moveMouse(ImVec2 position);
    void setMouseButton(int button, bool down);
    void setWheel(float wheel);
    // Moves to `position`, then a press frame and a release frame.
    void click(ImVec2 position, const std::function<void()>& draw);
    // Press at `from`, frames moving to `to` in steps, release.
    void drag(int button, ImVec2 from, ImVec2 to, const std::function<void()>& draw);
    // Types `text` into the focused field (one character a frame) and presses Enter.
    void type(const char* text, const std::function<void()>& draw);
    void pressKey(ImGuiKey key, const std::function<void()>& draw);

    void setDisplaySize(ImVec2 size);

    // One frame like `frame`, returning every text the frame drew, a line per text line.
    std::string frameText(const std::function<void()>& draw);
    // Frames with the mouse moving upwards through `window`'s middle column, from its bottom,
    // until the item `label` of that window is hovered; its position, or (-1, -1).
    ImVec2 locate(const char* window, const char* label, const std::function<void()>& draw);
    // The same for the item `id` of `window`, moving upwards at each of the x positions `xs`.
    ImVec2 locate(const char* window, ImGuiID id, std::initializer_list<float> xs,
                  const std::function<void()>& draw);
    // Clicks the item `label` of `window` found by locate; false when it was not found.
    bool clickItem(const char* window, const char* label, const std::function<void()>& draw);
};

// The rectangle of a window after the last frame; zero size when there is no such window.
struct t_windowRect {
    ImVec2 pos;
    ImVec2 size;
    bool found = false;
};
t_windowRect windowRect(const char* name);
