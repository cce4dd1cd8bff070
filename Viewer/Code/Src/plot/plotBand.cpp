// A dense stretch of a plot line drawn as a band of pixel columns.

#include "plotBand.h"

#include "plotStrip.h"

#include <algorithm>
#include <cmath>

namespace {

int columnOf(float x) {
    return static_cast<int>(std::floor(x));
}

} // namespace

void t_bandSpan::add(float a, float b) {
    top = std::min({top, a, b});
    bottom = std::max({bottom, a, b});
}

void t_bandStyle::addRow(float offset, ImU32 color, bool bottom) {
    IM_ASSERT(rows < c_maxRows);
    offsets[rows] = offset;
    colors[rows] = color;
    fromBottom[rows++] = bottom;
}

void t_band::addSegment(ImVec2 a, ImVec2 b) {
    const int from = columnOf(a.x);
    const int to = columnOf(b.x);
    if (from == to) {
        addPart(from, a.y, b.y);
        return;
    }
    const float slope = (b.y - a.y) / (b.x - a.x);
    const auto yAt = [&](float x) { return a.y + slope * (x - a.x); };
    // Only the kept columns: a segment reaching far outside the plot stays bounded work.
    for (int column = std::max(from, lo); column <= std::min(to, hi); ++column) {
        const float left = std::max(a.x, static_cast<float>(column));
        const float right = std::min(b.x, static_cast<float>(column + 1));
        addPart(column, yAt(left), yAt(right));
    }
}

void t_band::addPart(int column, float y0, float y1) {
    if (column < lo || column > hi) return;
    if (spans.Size == 0) first = column;
    const int index = column - first;
    // A stretch moves forward; a column left of the first cannot come.
    if (index < 0) return;
    while (spans.Size <= index)
        spans.push_back(t_bandSpan());
    spans[index].add(y0, y1);
}

t_bandSpan t_band::spanAt(int column, int reach) const {
    t_bandSpan span;
    const int from = std::max(column - reach - first, 0);
    const int to = std::min(column + reach - first, spans.Size - 1);
    for (int i = from; i <= to; ++i)
        if (!spans[i].empty()) span.add(spans[i]);
    return span;
}

bool writeBandColumn(ImDrawList* drawList, const t_bandStyle& style, int column,
                     const t_bandSpan& span) {
    if (span.empty()) return false;
    const float left = static_cast<float>(column);
    const float right = left + 1;
    const unsigned base = drawList->_VtxCurrentIdx;
    for (int r = 0; r < style.rows; ++r) {
        const float y = (style.fromBottom[r] ? span.bottom : span.top) + style.offsets[r];
        drawList->PrimWriteVtx(ImVec2(left, y), style.uv, style.colors[r]);
        drawList->PrimWriteVtx(ImVec2(right, y), style.uv, style.colors[r]);
    }
    // Vertex 2r is at the left of row r, 2r + 1 at its right; each pair of rows is a quad.
    writeQuadStrip(drawList, base, style.rows);
    return true;
}
