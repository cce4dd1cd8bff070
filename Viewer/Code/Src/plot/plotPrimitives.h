#pragma once

// What the plot layer's lines and bands share: the 16-bit vertex budget of a draw list, and
// quads written as strips into reserved space.

#include <imgui.h>

#include <algorithm>

// Dear ImGui's draw lists index vertices with 16 bits. With the renderer's vertex offset a
// reservation that would pass the limit starts a new command; without it one window's list
// must stay below the limit, with room left for what the window draws after its plots.
inline constexpr unsigned c_vertexLimit = 1u << 16;
inline constexpr unsigned c_roomForTheRest = 4096;
// Segments or band columns reserved at once: one reservation must stay below the limit by
// itself.
inline constexpr int c_piecesPerReservation = 2048;

inline bool allowsVertexOffset(const ImDrawList* drawList) {
    return (drawList->Flags & ImDrawListFlags_AllowVtxOffset) != 0;
}

// How many of `pieces` pieces (segments, band columns) of `vertices` vertices each fit into
// the list now.
inline int piecesThatFit(const ImDrawList* drawList, int vertices, int pieces) {
    if (allowsVertexOffset(drawList)) return pieces;
    const unsigned used = drawList->_VtxCurrentIdx + c_roomForTheRest;
    const unsigned room = used < c_vertexLimit ? c_vertexLimit - used : 0;
    return std::min(pieces, static_cast<int>(room / static_cast<unsigned>(vertices)));
}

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
