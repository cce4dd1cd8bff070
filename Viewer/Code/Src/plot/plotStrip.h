#pragma once

// Indices of a strip of quads for the plot layer's lines and bands.

#include <imgui.h>

// Writes the indices of the quads between `pairs` pairs of vertices, already written from
// `base` on in order: pair k is vertices base + 2k and base + 2k + 1 (one on each long side of
// the strip), and each pair forms a quad with the next.
inline void writeQuadStrip(ImDrawList* drawList, unsigned base, int pairs) {
    for (int k = 0; k + 1 < pairs; ++k) {
        const ImDrawIdx a0 = static_cast<ImDrawIdx>(base + 2 * k);
        const ImDrawIdx b0 = static_cast<ImDrawIdx>(a0 + 1);
        const ImDrawIdx a1 = static_cast<ImDrawIdx>(a0 + 2);
        const ImDrawIdx b1 = static_cast<ImDrawIdx>(a0 + 3);
        drawList->PrimWriteIdx(a0);
        drawList->PrimWriteIdx(b0);
        drawList->PrimWriteIdx(b1);
        drawList->PrimWriteIdx(a0);
        drawList->PrimWriteIdx(b1);
        drawList->PrimWriteIdx(a1);
    }
}
