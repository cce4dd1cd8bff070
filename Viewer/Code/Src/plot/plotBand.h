#pragma once

// A dense stretch of a plot line drawn as a band. Where points are too close together to be
// seen as a line, every pixel column the stretch passes through is filled once, from the
// highest to the lowest place the line takes in that column, with the line's edge above and
// below. That is the picture the overlapping segments give (the min/max envelope, every spike
// tip), at one short quad strip per column instead of a stack of full-height segments that a
// software rasteriser fills many times over.

#include <imgui.h>

#include <cfloat>

// Where the line runs in one pixel column, in pixels (y grows downwards); empty while
// top > bottom.
struct t_bandSpan {
    float top = FLT_MAX;
    float bottom = -FLT_MAX;

    bool empty() const { return top > bottom; }
    void add(float a, float b);
    void add(const t_bandSpan& other) { add(other.top, other.bottom); }
};

// How the columns of a band are drawn. Rows of vertices from top to bottom, each an offset
// from the top or the bottom of the column's span with its colour: the line's cross-section
// (a transparent fringe edge, the core's edges, the other fringe edge) split between the two
// ends, the rows at the top first. `core` is the colour between them. `reach` widens each span
// by that many columns to each side, so a band keeps the line's weight sideways too.
struct t_bandStyle {
    static constexpr int c_maxRows = 4;
    ImVec2 uv;
    float offsets[c_maxRows] = {};
    ImU32 colors[c_maxRows] = {};
    bool fromBottom[c_maxRows] = {};
    int rows = 0;
    int topRows = 0;
    ImU32 core = 0;
    int reach = 0;

    void addRow(float offset, ImU32 color, bool bottom);
};

// The pixel columns a dense stretch passes through, kept for columns lo..hi only (the plot
// area with a margin), in storage that lives across frames. The stretch must move forward
// (every segment ends at or right of where it starts), so the line passes through each column
// in one piece and a column's span is all that the line covers there: the points inside it
// and where it crosses the column's sides.
struct t_band {
    ImVector<t_bandSpan>& spans;
    int lo = 0;
    int hi = 0;
    // The column of spans[0].
    int first = 0;

    void addSegment(ImVec2 a, ImVec2 b);
    bool empty() const { return spans.Size == 0; }
    void clear() { spans.resize(0); }
    // The columns to draw: those passed through, widened by `reach` at both ends.
    int firstColumn(int reach) const { return first - reach; }
    int lastColumn(int reach) const { return first + spans.Size - 1 + reach; }
    // The span of `column` widened by the spans of `reach` columns to each side.
    t_bandSpan spanAt(int column, int reach) const;

private:
    void addPart(int column, float y0, float y1);
};

// Draws the band gathered so far and clears it. Where neighbouring columns share a tall solid
// part, that part is one rectangle across them and each column only adds what lies above and
// below it: a software rasteriser works in blocks of pixels, so a wide rectangle costs it far
// less than the same area in columns of one pixel. Within the draw list's vertex budget; what
// does not fit is left out.
void drawBand(ImDrawList* drawList, t_band& band, const t_bandStyle& style);
