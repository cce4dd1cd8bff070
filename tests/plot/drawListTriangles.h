#pragma once

// The triangles a window's draw list holds, for tests that look at what a plot drew.

#include <imgui.h>
#include <imgui_internal.h>

// Calls fn(a, b, c) with the vertices of each triangle of the draw list of `window`, in the
// order they are drawn.
template <typename Fn> void forEachTriangle(const char* window, Fn fn) {
    const ImDrawList* list = ImGui::FindWindowByName(window)->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
        for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
            fn(vtx[idx[0]], vtx[idx[1]], vtx[idx[2]]);
        }
    }
}
