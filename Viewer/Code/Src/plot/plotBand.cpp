// A dense stretch of a plot line drawn as a band of pixel columns.

#include "plotBand.h"

#include "plotPrimitives.h"

#include <algorithm>
#include <cmath>

namespace {

// Columns drawn from one reservation; they are split in halves until the columns of a part
// share enough to be worth a rectangle.
constexpr int c_blockColumns = 64;
// A shared solid part is drawn as one rectangle when it is at least this tall and at least
// this share of its columns' spans.
constexpr float c_minSharedHeight = 2;
constexpr float c_minSharedShare = 0.5f;

int columnOf(float x) {
    return static_cast<int>(std::floor(x));
}

// Writes the columns of one block into reserved space and counts what it wrote.
struct t_blockWriter {
    ImDrawList* drawList;
    const t_bandStyle& style;
    // The widened spans of the block's columns, the first at x = left.
    const t_bandSpan* spans;
    int left;
    int vertices = 0;
    int indices = 0;

    // Two vertices across column i (or from column i to column `to`) at y.
    void row(int i, int to, float y, ImU32 color) {
        drawList->PrimWriteVtx(ImVec2(static_cast<float>(left + i), y), style.uv, color);
        drawList->PrimWriteVtx(ImVec2(static_cast<float>(left + to + 1), y), style.uv, color);
        vertices += 2;
    }

    void strip(unsigned base, int pairs) {
        writeQuadStrip(drawList, base, pairs);
        indices += 6 * (pairs - 1);
    }

    // Vertex 2r is at the left of row r, 2r + 1 at its right; each pair of rows is a quad.
    void column(int i) {
        const t_bandSpan& span = spans[i];
        if (span.empty()) return;
        const unsigned base = drawList->_VtxCurrentIdx;
        for (int r = 0; r < style.rows; ++r) {
            const float y = (style.fromBottom[r] ? span.bottom : span.top) + style.offsets[r];
            row(i, i, y, style.colors[r]);
        }
        strip(base, style.rows);
    }

    // The parts of column i above and below `shared`.
    void columnAround(int i, const t_bandSpan& shared) {
        const t_bandSpan& span = spans[i];
        const unsigned above = drawList->_VtxCurrentIdx;
        for (int r = 0; r < style.topRows; ++r)
            row(i, i, span.top + style.offsets[r], style.colors[r]);
        row(i, i, shared.top, style.core);
        strip(above, style.topRows + 1);
        const unsigned below = drawList->_VtxCurrentIdx;
        row(i, i, shared.bottom, style.core);
        for (int r = style.topRows; r < style.rows; ++r)
            row(i, i, span.bottom + style.offsets[r], style.colors[r]);
        strip(below, style.rows - style.topRows + 1);
    }

    void rectangle(int from, int to, const t_bandSpan& shared) {
        const unsigned base = drawList->_VtxCurrentIdx;
        row(from, to, shared.top, style.core);
        row(from, to, shared.bottom, style.core);
        strip(base, 2);
    }

    void range(int from, int to) {
        if (from == to) {
            column(from);
            return;
        }
        t_bandSpan shared;
        shared.top = -FLT_MAX;
        shared.bottom = FLT_MAX;
        float total = 0;
        for (int i = from; i <= to; ++i) {
            if (spans[i].empty()) return split(from, to);
            shared.top = std::max(shared.top, spans[i].top);
            shared.bottom = std::min(shared.bottom, spans[i].bottom);
            total += spans[i].bottom - spans[i].top;
        }
        const float height = shared.bottom - shared.top;
        if (height < c_minSharedHeight || height * (to - from + 1) < c_minSharedShare * total)
            return split(from, to);
        rectangle(from, to, shared);
        for (int i = from; i <= to; ++i)
            columnAround(i, shared);
    }

    void split(int from, int to) {
        const int middle = from + (to - from) / 2;
        range(from, middle);
        range(middle + 1, to);
    }
};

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
    if (!bottom) ++topRows;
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

void drawBand(ImDrawList* drawList, t_band& band, const t_bandStyle& style) {
    // At most: every column around a shared part (two more rows), a rectangle per two columns.
    const int vertices = 2 * (style.rows + 2) + 2;
    const int indices = 6 * style.rows + 3;
    t_bandSpan spans[c_blockColumns];
    const int last = band.lastColumn(style.reach);
    for (int column = band.firstColumn(style.reach); !band.empty() && column <= last;) {
        const int wanted = std::min(last - column + 1, c_blockColumns);
        const int count = piecesThatFit(drawList, vertices, wanted);
        if (count <= 0) break;
        for (int i = 0; i < count; ++i)
            spans[i] = band.spanAt(column + i, style.reach);
        drawList->PrimReserve(count * indices, count * vertices);
        t_blockWriter writer{drawList, style, spans, column};
        writer.range(0, count - 1);
        drawList->PrimUnreserve(count * indices - writer.indices,
                                count * vertices - writer.vertices);
        column += count;
    }
    band.clear();
}
