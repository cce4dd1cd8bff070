/*
 * Runs ImGui and ImPlot frames without a window or a renderer, so that a test can feed input and
 * look at the outcome. The input methods write straight into ImGuiIO, where the next frame picks
 * the values up, and the caller's draw function runs again for each frame. Results are read back
 * from ImGui's own state: window rectangles, the ID of the hovered item, or the draw lists, whose
 * glyph quads are turned back into text. All of this state sits in the current ImGui context,
 * which the constructor sets up before anything else can be called.
 */
#include "headlessImGui.h"

#include "fonts.h"
#include "guiLoop.h"
#include "plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

HeadlessImGui::HeadlessImGui(ImVec2 displaySize) {
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window layout, so one run cannot influence
    // the next.
    io.IniFilename = nullptr;
    io.DisplaySize = displaySize;
    // A fixed step makes timed behaviour depend on the number of frames and not on the machine: 60
    // frames are one second.
    io.DeltaTime = 1.0f / 60.0f;
    // As the OpenGL 3 back end does: a window may pass 65536 vertices in several draw commands.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Without a platform back end no key is mapped; map each key to its own index.
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    ImGui::StyleColorsDark();
    ApplyCustomTheme(customBaseColor);
    addProgramFonts(std::filesystem::path());
    // The pixels go unused. The call is made because it builds the atlas, which has to exist
    // before NewFrame, and the fonts must have been added by then.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

HeadlessImGui::~HeadlessImGui() {
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
}

// The draw data stays valid until the next NewFrame, so callers can read it after the return.
// Clearing the wheel makes one setWheel scroll for a single frame, while mouse position and
// buttons stay as set.
void HeadlessImGui::frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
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

// Hover, press and release each get a frame of their own, because ImGui detects clicks by
// comparing the button state between frames; a press and release inside one frame would go unseen.
void HeadlessImGui::click(ImVec2 position, const std::function<void()>& draw) {
    moveMouse(position);
    frame(draw);
    setMouseButton(0, true);
    frame(draw);
    setMouseButton(0, false);
    frame(draw);
}

// Moves in five steps with the button held, so the drawn code sees motion and not one jump: from x
// = 100 to 200 the mouse passes 120, 140, 160 and 180 and ends at 200. The button is released
// there, one frame later.
void HeadlessImGui::drag(int button, ImVec2 from, ImVec2 to, const std::function<void()>& draw) {
    moveMouse(from);
    frame(draw);
    setMouseButton(button, true);
    frame(draw);
    constexpr int c_steps = 5;
    for (int i = 1; i <= c_steps; ++i) {
        const float t = static_cast<float>(i) / c_steps;
        moveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        frame(draw);
    }
    setMouseButton(button, false);
    frame(draw);
}

void HeadlessImGui::type(const char* text, const std::function<void()>& draw) {
    // An empty text still presses Enter. The receiving field must already have the keyboard focus.
    for (const char* c = text; *c != '\0'; ++c) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        frame(draw);
    }
    pressKey(ImGuiKey_Enter, draw);
}

void HeadlessImGui::pressKey(ImGuiKey key, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    const int index = io.KeyMap[key];
    io.KeysDown[index] = true;
    // One frame sees the key down and the next sees it up, so that pressing the same key again
    // counts as a new press.
    frame(draw);
    io.KeysDown[index] = false;
    frame(draw);
}

void HeadlessImGui::setDisplaySize(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
}

t_windowRect windowRect(const char* name) {
    t_windowRect rect;
    // ImGui remembers windows from earlier frames, so one can be found although the latest frame
    // did not draw it.
    if (ImGuiWindow* window = ImGui::FindWindowByName(name)) {
        rect.pos = window->Pos;
        rect.size = window->Size;
        rect.found = true;
    }
    return rect;
}

namespace {

// Both coordinates are the quad's top left corner minus the glyph's own offset. That gives tall
// and low glyphs of one line the same lineY. The pointer refers into the font's glyph array and is
// valid as long as that array is not rebuilt.
struct t_glyphAt {
    float lineY;
    float penX;
    const ImFontGlyph* glyph;
};

// Writes one to three bytes, so the codepoint must not exceed 0xFFFF. U+00E9 becomes 0xC3 0xA9:
// 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
void appendUtf8(std::string& text, unsigned codepoint) {
    if (codepoint < 0x80) {
        text += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        text += static_cast<char>(0xC0 | (codepoint >> 6));
        text += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (codepoint >> 12));
        text += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
}

// The glyph quads of one draw list, found by their texture corners in the font atlas.
std::vector<t_glyphAt> glyphsOf(const ImDrawList& list, const ImFont& font) {
    std::vector<t_glyphAt> glyphs;
    const ImDrawVert* vertices = list.VtxBuffer.Data;
    for (int i = 0; i + 3 < list.VtxBuffer.Size; ++i) {
        const ImVec2 uv = vertices[i].uv;
        if (uv.x == vertices[i + 1].uv.x) continue;
        for (const ImFontGlyph& glyph : font.Glyphs) {
            if (!glyph.Visible || glyph.U0 != uv.x || glyph.V0 != uv.y) continue;
            // Exact comparison works because the text renderer copies these corners from the
            // glyph. A quad with trimmed corners matches nothing and is left out.
            if (vertices[i + 1].uv.x != glyph.U1 || vertices[i + 2].uv.y != glyph.V1) continue;
            glyphs.push_back({vertices[i].pos.y - glyph.Y0, vertices[i].pos.x - glyph.X0, &glyph});
            // Together with the loop's increment this passes the quad's four vertices. Without a
            // match the search advances by one vertex, so shapes of any vertex count may lie
            // between texts.
            i += 3;
            break;
        }
    }
    return glyphs;
}

// Glyphs back into lines of text: a space where the pen skipped about one space's width, a
// tab where it skipped more (separate texts on one line).
std::string textOf(std::vector<t_glyphAt> glyphs, const ImFont& font) {
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const t_glyphAt& a, const t_glyphAt& b) {
        if (std::fabs(a.lineY - b.lineY) > 0.5f) return a.lineY < b.lineY;
        return a.penX < b.penX;
    });
    const float space = font.FindGlyph(' ')->AdvanceX;
    std::string text;
    const t_glyphAt* previous = nullptr;
    for (const t_glyphAt& at : glyphs) {
        if (previous != nullptr) {
            if (std::fabs(at.lineY - previous->lineY) > 0.5f) {
                text += '\n';
            } else {
                // Spaces have no quads and show up only as gaps. With a space 4 wide, a gap of 1
                // adds nothing, 4 adds one space, 9 adds two, and anything above 10 becomes a tab.
                const float gap = at.penX - (previous->penX + previous->glyph->AdvanceX);
                if (gap > 2.5f * space) {
                    text += '\t';
                } else {
                    for (int n = static_cast<int>(gap / space + 0.5f); n > 0; --n)
                        text += ' ';
                }
            }
        }
        appendUtf8(text, at.glyph->Codepoint);
        previous = &at;
    }
    return text;
}

} // namespace

// Searches the first font alone, so text drawn in another font does not appear. Each draw list
// ends with a newline, and one without text gives an empty line.
std::string HeadlessImGui::frameText(const std::function<void()>& draw) {
    frame(draw);
    const ImDrawData* data = ImGui::GetDrawData();
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    std::string text;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        text += textOf(glyphsOf(*data->CmdLists[n], font), font);
        text += '\n';
    }
    return text;
}

ImVec2 HeadlessImGui::locate(const char* windowName, const char* label,
                             const std::function<void()>& draw) {
    frames(2, draw); // a window that has just appeared takes its size in the frame after
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return ImVec2(-1, -1);
    // Seeding the hash with the window's ID gives the ID of an item placed directly in the window.
    // Items under a pushed ID or in a child window need the overload that takes an ID.
    return locate(windowName, ImHashStr(label, 0, window->ID),
                  {window->Pos.x + window->Size.x * 0.5f}, draw);
}

// Sweeps the mouse up each column in turn, one frame per position, until ImGui reports the wanted
// item as hovered. A window at y = 100 with height 50 is probed at 149, 147 and so on down to 101,
// so an item two pixels high is still hit. On success the mouse stays on the item; (-1, -1) means
// no window or no hit.
ImVec2 HeadlessImGui::locate(const char* windowName, ImGuiID id, std::initializer_list<float> xs,
                             const std::function<void()>& draw) {
    frames(2, draw);
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return ImVec2(-1, -1);
    const float top = window->Pos.y;
    const float bottom = window->Pos.y + window->Size.y - 1;
    for (const float x : xs) {
        for (float y = bottom; y > top; y -= 2) {
            moveMouse(ImVec2(x, y));
            frame(draw);
            if (GImGui->HoveredId == id) return ImVec2(x, y);
        }
    }
    return ImVec2(-1, -1);
}

bool HeadlessImGui::clickItem(const char* windowName, const char* label,
                              const std::function<void()>& draw) {
    const ImVec2 position = locate(windowName, label, draw);
    // A negative x is the sign for "not found"; no click is sent then.
    if (position.x < 0) return false;
    click(position, draw);
    return true;
}
