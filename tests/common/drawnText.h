#pragma once

// The texts a Dear ImGui frame drew, read back from its draw data: glyph quads are matched to
// the font's glyphs by their texture corners in the atlas. Works without a renderer, so the
// headless tests and the test build of the real window read the screen the same way.

#include <imgui.h>

#include <string>
#include <vector>

// One run of text: glyphs on one line with no gap wider than about two and a half spaces.
struct t_drawnText {
    std::string text;
    // Screen rectangle of the run's glyph quads.
    ImVec2 min;
    ImVec2 max;
    // Line of the run within its draw list, from 0; runs of one line share it.
    int line = 0;
};

// The runs of one draw list, line by line from the top, each line from the left. Glyphs cut
// by a clip rectangle are not found.
std::vector<t_drawnText> drawnTexts(const ImDrawList& list, const ImFont& font);

// The runs of every draw list of a frame, list after list.
std::vector<t_drawnText> drawnTexts(const ImDrawData& data, const ImFont& font);
