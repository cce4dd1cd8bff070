// The plot layer, drawn with Dear ImGui's draw lists.
//
// Index
// - Context and state: the plot context, per plot state, the plot being built.
// - Colormaps and style.
// - Mapping and text: data to pixels, tick labels, vertical text.
// - Setup finish: layout, input, background.
// - Drawing at EndPlot: y fit, grid, lines, fills, ticks, labels.
// - Public functions.

// ImVec2 arithmetic from imgui_internal.h.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "plot.h"

#include "plotBand.h"
#include "plotPrimitives.h"
#include "plotTicks.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

//-------------------------------------------------------------------------------------------------
// Context and state
//-------------------------------------------------------------------------------------------------

namespace {

constexpr float c_defaultWidth = 400;
constexpr float c_defaultHeight = 300;
// Gap between the plot area and tick labels, and between label rows.
constexpr float c_labelGap = 4;
constexpr float c_tickMarkLength = 5;
// The plot area's border line, drawn on its outermost pixels.
constexpr float c_borderWidth = 1;
// Roughly one x tick per this many pixels, and one y tick per c_pixelsPerYTick.
constexpr float c_pixelsPerXTick = 100;
constexpr float c_pixelsPerYTick = 50;
// The least room between two y labels: a line of text and a little air.
constexpr float c_pixelsPerYLabel = 20;
// One wheel notch scales the x span by this factor.
constexpr double c_zoomPerNotch = 1.25;
// Mapped coordinates are clamped here so far-off points stay finite as floats.
constexpr double c_pixelLimit = 1e7;
// Plots repeating one id in a window are told apart by order up to this many.
constexpr int c_maxRepeatedIds = 64;
constexpr int c_labelBufferSize = 32;
// The mouse position text keeps this far from the plot area's bottom right corner.
constexpr float c_mouseTextPadding = 10;
// A box selection narrower than this many pixels is a click, not a range.
constexpr float c_minSelection = 3;
// The x axis counts samples: input zooms in no further than this span.
constexpr double c_minXSpan = 10;
// Room between the mouse text and the edges of its backdrop.
const ImVec2 c_mouseTextMargin{4, 2};
// The box selection: a translucent fill inside an opaque outline.
constexpr ImU32 c_selectionFill = IM_COL32(255, 255, 0, 64);
constexpr ImU32 c_selectionEdge = IM_COL32(255, 255, 0, 255);

struct t_colormap {
    std::string name;
    int offset = 0;
    int size = 0;
};

// What a plot keeps between frames.
struct t_plotState {
    ImPlotRange x{0, 1};
    ImPlotRange y{0, 1};
    // Once limits apply until the plot has been set up once.
    bool initialized = false;
    int lastFrame = -1;
    // A right drag selecting the x range between these screen x positions; the end is the
    // mouse's last valid place inside the plot area.
    bool selecting = false;
    float selectStart = 0;
    float selectEnd = 0;
    // A left drag panning x: the mouse's x when it last moved the range.
    bool panning = false;
    float panFrom = 0;
};

struct t_axis {
    char label[128] = {};
    ImPlotAxisFlags flags = 0;
    ImPlotRange range;
    ImPlotFormatter formatter = nullptr;
    ImPlotStepFormatter stepFormatter = nullptr;
    void* formatterData = nullptr;
    // Formats the mouse text's coordinate, given the value of a pixel; the tick formatter's
    // place when null.
    ImPlotStepFormatter mouseFormatter = nullptr;
    void* mouseFormatterData = nullptr;
    // Limits set with ImPlotCond_Always: no input and no fit this frame.
    bool locked = false;
};

// One submitted line: its points are [offset, offset + count) of the context's buffers.
struct t_item {
    int offset = 0;
    int count = 0;
    ImU32 lineColor = 0;
    ImU32 fillColor = 0;
    float weight = 1;
    bool shaded = false;
};

// The plot between BeginPlot and EndPlot.
struct t_plot {
    ImGuiID id = 0;
    int stateIndex = 0;
    ImPlotFlags flags = 0;
    char title[128] = {};
    ImRect frame;
    ImRect area;
    t_axis axes[ImAxis_COUNT];
    bool setupDone = false;
    bool hovered = false;
    int nextColor = 0;
};

struct t_point {
    double x = 0;
    double y = 0;
};

struct t_styleBackup {
    ImPlotStyleVar idx = 0;
    ImVec2 value;
};

} // namespace

struct ImPlotContext {
    std::vector<t_colormap> colormaps;
    ImVector<ImU32> colormapColors;
    ImVector<int> colormapStack;

    ImVec2 plotPadding{10, 10};
    ImVector<t_styleBackup> styleStack;

    ImVector<t_plotState> states;
    ImGuiStorage stateIndexById;

    bool inPlot = false;
    t_plot plot;
    // Reused every frame, so drawing allocates nothing once they have grown.
    ImVector<double> xs;
    ImVector<double> ys;
    ImVector<t_item> items;
    ImVector<ImVec2> pixels;
    ImVector<t_bandSpan> band;
};

namespace {

ImPlotContext* g_context = nullptr;

ImPlotContext& context() {
    IM_ASSERT(g_context != nullptr && "ImPlot::CreateContext() was not called");
    return *g_context;
}

t_plot& currentPlot() {
    ImPlotContext& ctx = context();
    IM_ASSERT(ctx.inPlot && "only between BeginPlot and EndPlot");
    return ctx.plot;
}

t_plotState& currentState() {
    ImPlotContext& ctx = context();
    return ctx.states[ctx.plot.stateIndex];
}

int stateIndexFor(ImPlotContext& ctx, ImGuiID key) {
    int index = ctx.stateIndexById.GetInt(key, -1);
    if (index < 0) {
        index = ctx.states.Size;
        ctx.states.push_back(t_plotState());
        ctx.stateIndexById.SetInt(key, index);
    }
    return index;
}

// Claims the state of the plot `id` for this frame. A plot drawn again under an id already
// used this frame (the same label several times in one window) gets the state of its place in
// that order, so repeated ids never share limits.
void claimState(ImPlotContext& ctx, ImGuiID id, t_plot& plot) {
    const int frame = ImGui::GetFrameCount();
    ImGuiID key = id;
    int index = stateIndexFor(ctx, key);
    for (int repeat = 1; ctx.states[index].lastFrame == frame && repeat < c_maxRepeatedIds;
         ++repeat) {
        key = ImHashData(&repeat, sizeof(repeat), id);
        index = stateIndexFor(ctx, key);
    }
    ctx.states[index].lastFrame = frame;
    plot.id = key;
    plot.stateIndex = index;
}

//-------------------------------------------------------------------------------------------------
// Colormaps and style
//-------------------------------------------------------------------------------------------------

ImU32 toU32(ImU32 color) {
    return color;
}

ImU32 toU32(const ImVec4& color) {
    return ImGui::ColorConvertFloat4ToU32(color);
}

template <typename Color>
ImPlotColormap addColormap(const char* name, const Color* cols, int size) {
    ImPlotContext& ctx = context();
    const ImPlotColormap existing = ImPlot::GetColormapIndex(name);
    if (existing >= 0) return existing;
    IM_ASSERT(name != nullptr && cols != nullptr && size > 0);
    if (name == nullptr || cols == nullptr || size <= 0) return -1;
    t_colormap colormap;
    colormap.name = name;
    colormap.offset = ctx.colormapColors.Size;
    colormap.size = size;
    for (int i = 0; i < size; ++i)
        ctx.colormapColors.push_back(toU32(cols[i]));
    ctx.colormaps.push_back(colormap);
    return static_cast<ImPlotColormap>(ctx.colormaps.size() - 1);
}

void addDefaultColormap() {
    static const ImU32 colors[] = {
        IM_COL32(0, 150, 255, 255), IM_COL32(255, 140, 0, 255),   IM_COL32(60, 180, 75, 255),
        IM_COL32(230, 50, 50, 255), IM_COL32(150, 100, 220, 255), IM_COL32(240, 200, 40, 255),
        IM_COL32(0, 200, 200, 255), IM_COL32(200, 200, 200, 255),
    };
    addColormap("Default", colors, IM_ARRAYSIZE(colors));
}

const t_colormap& currentColormap() {
    const ImPlotContext& ctx = context();
    const int index = ctx.colormapStack.empty() ? 0 : ctx.colormapStack.back();
    return ctx.colormaps[index];
}

//-------------------------------------------------------------------------------------------------
// Mapping and text
//-------------------------------------------------------------------------------------------------

// Half the width of a range: finite for any finite limits, even ±DBL_MAX.
double halfSpan(const ImPlotRange& range) {
    return range.Max * 0.5 - range.Min * 0.5;
}

// Data to pixels along one axis. Works on halves, so limits near ±DBL_MAX cannot overflow
// their span, and subtracts the minimum before scaling, so x near 1e9 keeps its precision.
struct t_map {
    double halfMin = 0;
    double scale = 0;
    double origin = 0;

    float operator()(double value) const {
        const double pixel = origin + (value * 0.5 - halfMin) * scale;
        return static_cast<float>(std::clamp(pixel, -c_pixelLimit, c_pixelLimit));
    }
};

// Maps [range.Min, range.Max] onto [from, to]; a range of zero width maps onto the middle.
t_map makeMap(const ImPlotRange& range, float from, float to) {
    t_map map;
    const double half = halfSpan(range);
    map.halfMin = range.Min * 0.5;
    if (half != 0) {
        map.scale = (to - from) / half;
        map.origin = from;
    } else {
        map.origin = (from + to) * 0.5;
    }
    return map;
}

// Pixels to data along one axis: the value at `pixel` when `from` shows range.Min and `to`
// shows range.Max. Works on halves, as the mapping the other way does.
double valueAt(const ImPlotRange& range, float from, float to, float pixel) {
    if (to == from) return range.Min;
    const double fraction = (double(pixel) - from) / (double(to) - from);
    return 2.0 * (range.Min * 0.5 + fraction * halfSpan(range));
}

t_map xMap(const t_plot& plot) {
    return makeMap(plot.axes[ImAxis_X1].range, plot.area.Min.x, plot.area.Max.x);
}

t_map yMap(const t_plot& plot) {
    return makeMap(plot.axes[ImAxis_Y1].range, plot.area.Max.y, plot.area.Min.y);
}

// The label of one tick of `axis` in `buff`; `step` is the distance between its ticks. A
// formatter's return value may exceed the buffer, so the text is measured by its terminator.
const char* tickLabel(const t_plot& plot, ImAxis axis, double value, double step,
                      char (&buff)[c_labelBufferSize]) {
    const t_axis& a = plot.axes[axis];
    buff[0] = '\0';
    if (a.stepFormatter != nullptr) {
        a.stepFormatter(value, step, buff, c_labelBufferSize, a.formatterData);
    } else if (a.formatter != nullptr) {
        a.formatter(value, buff, c_labelBufferSize, a.formatterData);
    } else if (axis == ImAxis_X1) {
        formatWholeTickLabel(value, buff, c_labelBufferSize);
    } else {
        formatTickLabel(value, step, buff, c_labelBufferSize);
    }
    buff[c_labelBufferSize - 1] = '\0';
    return buff;
}

struct t_label {
    const char* text;
    float width;
};

t_label measuredLabel(const t_plot& plot, ImAxis axis, double value, double step,
                      char (&buff)[c_labelBufferSize]) {
    const char* text = tickLabel(plot, axis, value, step, buff);
    return t_label{text, ImGui::CalcTextSize(text).x};
}

int tickTarget(float pixels, float pixelsPerTick) {
    return std::max(1, static_cast<int>(pixels / pixelsPerTick));
}

t_ticks xTicks(const t_plot& plot) {
    const ImPlotRange& range = plot.axes[ImAxis_X1].range;
    return computeWholeTicks(range.Min, range.Max,
                             tickTarget(plot.area.GetWidth(), c_pixelsPerXTick));
}

t_ticks yTicks(const t_plot& plot, float height) {
    const ImPlotRange& range = plot.axes[ImAxis_Y1].range;
    // At least three labels where they fit apart, so that a short plot still shows a scale.
    const int fitting = static_cast<int>(height / c_pixelsPerYLabel) + 1;
    return computeTicksAtLeast(range.Min, range.Max, tickTarget(height, c_pixelsPerYTick),
                               std::min(3, fitting), fitting);
}

bool hasFlag(int flags, int flag) {
    return (flags & flag) != 0;
}

// The visible part of a label ("##" hides the rest); empty when the label is hidden.
const char* visibleEnd(const char* text) {
    return ImGui::FindRenderedTextEnd(text);
}

bool showsLabel(const t_axis& axis) {
    return !hasFlag(axis.flags, ImPlotAxisFlags_NoLabel) && visibleEnd(axis.label) != axis.label;
}

bool showsTitle(const t_plot& plot) {
    return !hasFlag(plot.flags, ImPlotFlags_NoTitle) && visibleEnd(plot.title) != plot.title;
}

// Dear ImGui 1.86 cannot rotate text: draw it level, then turn the new glyph quads a quarter
// turn about their centre so the text reads from bottom to top.
void addVerticalText(ImDrawList* drawList, ImVec2 center, ImU32 color, const char* text,
                     const char* textEnd) {
    const ImVec2 size = ImGui::CalcTextSize(text, textEnd);
    const ImVec2 levelPos(center.x - size.x * 0.5f, center.y - size.y * 0.5f);
    const int firstVertex = drawList->VtxBuffer.Size;
    // Glyphs are culled against this rectangle before rotation; cull none of them.
    const ImVec4 noCulling(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
    ImGui::GetFont()->RenderText(drawList, ImGui::GetFontSize(), levelPos, color, noCulling, text,
                                 textEnd);
    for (int i = firstVertex; i < drawList->VtxBuffer.Size; ++i) {
        ImVec2& pos = drawList->VtxBuffer[i].pos;
        const ImVec2 offset(pos.x - center.x, pos.y - center.y);
        pos = ImVec2(center.x + offset.y, center.y - offset.x);
    }
}

//-------------------------------------------------------------------------------------------------
// Setup finish: layout, input, background
//-------------------------------------------------------------------------------------------------

float yTickLabelWidth(const t_plot& plot, float areaHeight) {
    const t_axis& axis = plot.axes[ImAxis_Y1];
    if (hasFlag(axis.flags, ImPlotAxisFlags_NoTickLabels)) return 0;
    const t_ticks ticks = yTicks(plot, areaHeight);
    float width = 0;
    char buff[c_labelBufferSize];
    for (int i = 0; i < ticks.count; ++i) {
        const t_label label = measuredLabel(plot, ImAxis_Y1, ticks.values[i], ticks.step, buff);
        width = std::max(width, label.width);
    }
    return width;
}

// The plot area: the frame less padding, the title row, the x rows at the bottom and the y
// columns at the left. The y tick labels are measured for the y limits known now (for an
// auto-fitted axis, the previous frame's fit).
ImRect plotArea(const t_plot& plot, ImVec2 padding) {
    const float rowHeight = ImGui::GetFontSize() + c_labelGap;
    ImRect inner(plot.frame.Min + padding, plot.frame.Max - padding);
    if (showsTitle(plot)) inner.Min.y += rowHeight;
    const t_axis& x = plot.axes[ImAxis_X1];
    if (!hasFlag(x.flags, ImPlotAxisFlags_NoTickLabels)) inner.Max.y -= rowHeight;
    if (showsLabel(x)) inner.Max.y -= rowHeight;
    if (showsLabel(plot.axes[ImAxis_Y1])) inner.Min.x += rowHeight;
    const float labelWidth = yTickLabelWidth(plot, inner.GetHeight());
    if (labelWidth > 0) inner.Min.x += labelWidth + c_labelGap;
    // Whole pixel columns: a view with one bucket a column then lines up with them.
    inner.Min.x = std::ceil(inner.Min.x);
    inner.Max.x = std::floor(inner.Max.x);
    inner.Max = ImMax(inner.Min, inner.Max);
    return inner;
}

bool plotHovered(const t_plot& plot) {
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
           ImGui::IsMouseHoveringRect(plot.area.Min, plot.area.Max);
}

// Takes the new limits only when they are finite and not collapsed.
void setIfUsable(ImPlotRange& range, double min, double max) {
    if (std::isfinite(min) && std::isfinite(max) && max > min) range = ImPlotRange{min, max};
}

// The narrowest span input may zoom `span` to: c_minXSpan, or `span` itself where it is
// narrower already.
double narrowestSpan(double span) {
    return std::min(span, c_minXSpan);
}

void zoomAbout(ImPlotRange& range, double fraction, float wheel) {
    const double factor = std::pow(c_zoomPerNotch, -static_cast<double>(wheel));
    const double span = halfSpan(range) * 2.0;
    const double anchor = range.Min + fraction * span;
    const double newSpan = std::max(span * factor, narrowestSpan(span));
    setIfUsable(range, anchor - fraction * newSpan, anchor + (1.0 - fraction) * newSpan);
}

void pan(ImPlotRange& range, float deltaPixels, float widthPixels) {
    const double shift = -deltaPixels * (halfSpan(range) * 2.0 / widthPixels);
    setIfUsable(range, range.Min + shift, range.Max + shift);
}

bool wideEnough(float from, float to) {
    return std::fabs(to - from) >= c_minSelection;
}

// The x range between two screen x positions becomes the x limits, unless they are locked.
void zoomToSelection(t_plot& plot, float from, float to) {
    t_axis& x = plot.axes[ImAxis_X1];
    if (x.locked || !wideEnough(from, to)) return;
    const float left = std::min(from, to);
    const float right = std::max(from, to);
    double min = valueAt(x.range, plot.area.Min.x, plot.area.Max.x, left);
    double max = valueAt(x.range, plot.area.Min.x, plot.area.Max.x, right);
    const double narrowest = narrowestSpan(x.range.Size());
    if (max - min < narrowest) {
        const double middle = min * 0.5 + max * 0.5;
        min = middle - narrowest * 0.5;
        max = middle + narrowest * 0.5;
    }
    setIfUsable(x.range, min, max);
}

// A right press on the plot area starts a box selection on x; releasing the button zooms x to
// it, a left press cancels it. y is left alone, so an auto-fitted y keeps fitting.
void boxSelect(t_plot& plot, t_plotState& state) {
    const ImGuiIO& io = ImGui::GetIO();
    if (hasFlag(plot.flags, ImPlotFlags_NoBoxSelect)) {
        state.selecting = false;
        return;
    }
    // A mouse that left the window has no place; the selection keeps its last one.
    if (state.selecting && ImGui::IsMousePosValid())
        state.selectEnd = std::clamp(io.MousePos.x, plot.area.Min.x, plot.area.Max.x);
    if (state.selecting && io.MouseDown[ImGuiMouseButton_Left]) state.selecting = false;
    if (state.selecting && !io.MouseDown[ImGuiMouseButton_Right]) {
        state.selecting = false;
        zoomToSelection(plot, state.selectStart, state.selectEnd);
    }
    if (plot.hovered && io.MouseClicked[ImGuiMouseButton_Right]) {
        state.selecting = true;
        state.selectStart = io.MousePos.x;
        state.selectEnd = io.MousePos.x;
    }
}

// A pan follows the mouse from where the button went down: a move just before the press (the
// mouse delta of the press frame) is not part of the drag.
void panWhileHeld(ImPlotRange& range, t_plotState& state, bool held, float width) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!held || !ImGui::IsMousePosValid()) {
        state.panning = held && state.panning;
        return;
    }
    if (state.panning && io.MousePos.x != state.panFrom)
        pan(range, io.MousePos.x - state.panFrom, width);
    state.panning = true;
    state.panFrom = io.MousePos.x;
}

// Left drag pans x, the wheel zooms x about the mouse, a right drag selects x. The button
// behaviour also keeps a left drag on the plot from moving the window.
void handleInput(t_plot& plot, t_plotState& state) {
    bool held = false;
    ImGui::ButtonBehavior(plot.area, plot.id, nullptr, &held, ImGuiButtonFlags_MouseButtonLeft);
    boxSelect(plot, state);
    t_axis& x = plot.axes[ImAxis_X1];
    const float width = plot.area.GetWidth();
    if (x.locked || width <= 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    panWhileHeld(x.range, state, held, width);
    if (plot.hovered && io.MouseWheel != 0) {
        const double fraction = (io.MousePos.x - plot.area.Min.x) / width;
        zoomAbout(x.range, fraction, io.MouseWheel);
    }
}

ImU32 areaBackground() {
    ImVec4 color = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    color.x *= 0.6f;
    color.y *= 0.6f;
    color.z *= 0.6f;
    color.w = 1.0f;
    return ImGui::ColorConvertFloat4ToU32(color);
}

void drawBackground(const t_plot& plot) {
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(plot.frame.Min, plot.frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg),
                            ImGui::GetStyle().FrameRounding);
    drawList->AddRectFilled(plot.area.Min, plot.area.Max, areaBackground());
}

// Layout and input happen once, at the first call that needs the plot area.
void finishSetup() {
    ImPlotContext& ctx = context();
    t_plot& plot = currentPlot();
    if (plot.setupDone) return;
    plot.setupDone = true;
    plot.area = plotArea(plot, ctx.plotPadding);
    plot.hovered = plotHovered(plot);
    t_plotState& state = currentState();
    if (!hasFlag(plot.flags, ImPlotFlags_NoInputs)) handleInput(plot, state);
    state.x = plot.axes[ImAxis_X1].range;
    state.initialized = true;
    drawBackground(plot);
}

//-------------------------------------------------------------------------------------------------
// Drawing at EndPlot
//-------------------------------------------------------------------------------------------------

// How far a line of `weight` reaches beyond a point it passes through, in pixels, as its
// segments are drawn: across a segment half the core and the anti-aliased fringe, along it the
// half weight its ends are pushed out by (the tip of a spike).
float lineReach(const ImDrawList* drawList, float weight) {
    const float half = std::max(weight, 0.0f) * 0.5f;
    float across = half;
    if ((drawList->Flags & ImDrawListFlags_AntiAliasedLines) != 0) {
        const float fringe = drawList->_FringeScale;
        across = std::max(weight - fringe, 0.0f) * 0.5f + fringe;
    }
    return std::sqrt(across * across + half * half);
}

// Pixels an auto-fitted y range keeps free at each end: the reach of the thickest line and
// the border drawn on the plot area's outermost pixels.
float fitRoom(const ImPlotContext& ctx) {
    float weight = 0;
    for (const t_item& item : ctx.items)
        weight = std::max(weight, item.weight);
    return lineReach(ImGui::GetWindowDrawList(), weight) + c_borderWidth;
}

// [lo, hi] widened so that over `pixels` rows each end keeps `room` pixels free. A single
// value v is padded to v ± |v| / 10, or ± 0.5 around zero, so it sits mid-plot.
ImPlotRange paddedRange(double lo, double hi, float pixels, float room) {
    double pad = 0;
    if (lo == hi) {
        pad = lo != 0 ? std::fabs(lo) * 0.1 : 0.5;
    } else if (pixels > 2 * room + 1) {
        // Works on the half span, so limits near ±DBL_MAX cannot overflow it.
        pad = (hi * 0.5 - lo * 0.5) * (2.0 * room / (pixels - 2.0 * room));
    }
    return ImPlotRange{std::max(lo - pad, -DBL_MAX), std::min(hi + pad, DBL_MAX)};
}

// Fits y to this frame's finite points; keeps the limits when there are none.
void fitY(const ImPlotContext& ctx, float pixels, ImPlotRange& range) {
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    bool any = false;
    for (int i = 0; i < ctx.xs.Size; ++i) {
        const double x = ctx.xs[i];
        const double y = ctx.ys[i];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
        any = true;
    }
    if (any) range = paddedRange(lo, hi, pixels, fitRoom(ctx));
}

// A line one pixel wide on the pixel column (or row) that holds `at`, filled as a rectangle:
// AddLine would add half a pixel and spread it over two columns at half intensity.
void addPixelLine(ImDrawList* drawList, bool vertical, float at, float from, float to,
                  ImU32 color) {
    const float pixel = std::floor(at);
    const float lo = std::min(from, to);
    const float hi = std::max(from, to);
    if (vertical) {
        drawList->AddRectFilled(ImVec2(pixel, lo), ImVec2(pixel + 1, hi), color);
    } else {
        drawList->AddRectFilled(ImVec2(lo, pixel), ImVec2(hi, pixel + 1), color);
    }
}

// A line at each tick of `axis`, across it from `from` to `to` (y pixels for the x axis, x
// pixels for the y axis).
void drawTickLines(ImDrawList* drawList, const t_plot& plot, ImAxis axis, const t_ticks& ticks,
                   float from, float to, ImU32 color) {
    const bool isX = axis == ImAxis_X1;
    const t_map map = isX ? xMap(plot) : yMap(plot);
    for (int i = 0; i < ticks.count; ++i)
        addPixelLine(drawList, isX, map(ticks.values[i]), from, to, color);
}

void drawGrid(ImDrawList* drawList, const t_plot& plot, const t_ticks& xs, const t_ticks& ys) {
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Border, 0.5f);
    const ImRect& area = plot.area;
    if (!hasFlag(plot.axes[ImAxis_X1].flags, ImPlotAxisFlags_NoGridLines)) {
        drawTickLines(drawList, plot, ImAxis_X1, xs, area.Min.y, area.Max.y, color);
    }
    if (!hasFlag(plot.axes[ImAxis_Y1].flags, ImPlotAxisFlags_NoGridLines)) {
        drawTickLines(drawList, plot, ImAxis_Y1, ys, area.Min.x, area.Max.x, color);
    }
}

void drawTickMarks(ImDrawList* drawList, const t_plot& plot, const t_ticks& xs, const t_ticks& ys) {
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Border);
    const ImRect& area = plot.area;
    if (!hasFlag(plot.axes[ImAxis_X1].flags, ImPlotAxisFlags_NoTickMarks)) {
        drawTickLines(drawList, plot, ImAxis_X1, xs, area.Max.y, area.Max.y - c_tickMarkLength,
                      color);
    }
    if (!hasFlag(plot.axes[ImAxis_Y1].flags, ImPlotAxisFlags_NoTickMarks)) {
        drawTickLines(drawList, plot, ImAxis_Y1, ys, area.Min.x, area.Min.x + c_tickMarkLength,
                      color);
    }
}

// Places tick labels along one axis inside [lo, hi]: a label that would stick out at an end is
// moved inside, and one that would then overlap the label placed before it is left out, so no
// label is ever cut by the frame.
struct t_labelRow {
    float lo = 0;
    float hi = 0;
    float lastEnd = -FLT_MAX;

    // The start of a label of `extent` centred at `center`, or NaN when it is left out. Labels
    // come in ascending order of `center`.
    float place(float center, float extent) {
        if (extent > hi - lo) return NAN;
        const float start = std::clamp(center - extent * 0.5f, lo, hi - extent);
        if (start < lastEnd + c_labelGap) return NAN;
        lastEnd = start + extent;
        return start;
    }
};

void drawTickLabels(ImDrawList* drawList, const t_plot& plot, const t_ticks& xs,
                    const t_ticks& ys) {
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
    const float fontSize = ImGui::GetFontSize();
    char buff[c_labelBufferSize];
    const t_axis& x = plot.axes[ImAxis_X1];
    if (!hasFlag(x.flags, ImPlotAxisFlags_NoTickLabels)) {
        const t_map map = xMap(plot);
        t_labelRow row{plot.frame.Min.x, plot.frame.Max.x};
        for (int i = 0; i < xs.count; ++i) {
            const t_label label = measuredLabel(plot, ImAxis_X1, xs.values[i], xs.step, buff);
            const float left = row.place(map(xs.values[i]), label.width);
            if (std::isnan(left)) continue;
            drawList->AddText(ImVec2(left, plot.area.Max.y + c_labelGap), color, label.text);
        }
    }
    const t_axis& y = plot.axes[ImAxis_Y1];
    if (!hasFlag(y.flags, ImPlotAxisFlags_NoTickLabels)) {
        const t_map map = yMap(plot);
        // Pixel rows grow downwards while tick values grow upwards: place mirrored rows.
        t_labelRow row{-plot.frame.Max.y, -plot.frame.Min.y};
        for (int i = 0; i < ys.count; ++i) {
            const float bottom = row.place(-map(ys.values[i]), fontSize);
            if (std::isnan(bottom)) continue;
            const t_label label = measuredLabel(plot, ImAxis_Y1, ys.values[i], ys.step, buff);
            const float left = plot.area.Min.x - c_labelGap - label.width;
            drawList->AddText(ImVec2(left, -bottom - fontSize), color, label.text);
        }
    }
}

void drawAxisLabels(ImDrawList* drawList, const t_plot& plot, ImVec2 padding) {
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
    const float fontSize = ImGui::GetFontSize();
    const ImRect inner(plot.frame.Min + padding, plot.frame.Max - padding);
    if (showsTitle(plot)) {
        const char* end = visibleEnd(plot.title);
        const float width = ImGui::CalcTextSize(plot.title, end).x;
        drawList->AddText(ImVec2(plot.area.GetCenter().x - width * 0.5f, inner.Min.y), color,
                          plot.title, end);
    }
    const t_axis& x = plot.axes[ImAxis_X1];
    if (showsLabel(x)) {
        const char* end = visibleEnd(x.label);
        const float width = ImGui::CalcTextSize(x.label, end).x;
        const ImVec2 pos(plot.area.GetCenter().x - width * 0.5f, inner.Max.y - fontSize);
        drawList->AddText(pos, color, x.label, end);
    }
    const t_axis& y = plot.axes[ImAxis_Y1];
    if (showsLabel(y)) {
        const ImVec2 center(inner.Min.x + fontSize * 0.5f, plot.area.GetCenter().y);
        addVerticalText(drawList, center, color, y.label, visibleEnd(y.label));
    }
}

// How the segments of one line are drawn. Each segment is a quad of its own, so its width
// never depends on its neighbours: a join that averaged the normals of a sharp reversal (every
// min/max pair of a decimated view, every single-sample spike) would collapse to nothing.
struct t_segmentStyle {
    ImVec2 uv;
    // Columns of vertices across the segment, as offsets along its normal with their colours:
    // the transparent outer edge of the anti-aliased fringe, the solid core's edges (one when
    // the core is a line), the other fringe edge. Without a fringe, the core's two edges.
    float offsets[4] = {};
    ImU32 colors[4] = {};
    int columns = 0;
    // Each end is pushed out along the segment by this much, so joins leave no notch.
    float cap = 0;
    int vertices = 0;
    int indices = 0;

    void addColumn(float offset, ImU32 color) {
        offsets[columns] = offset;
        colors[columns++] = color;
    }
};

t_segmentStyle segmentStyle(const ImDrawList* drawList, const t_item& item, bool antiAliased) {
    t_segmentStyle style;
    style.uv = drawList->_Data->TexUvWhitePixel;
    const ImU32 clear = item.lineColor & ~IM_COL32_A_MASK;
    const float weight = std::max(item.weight, 0.0f);
    style.cap = weight * 0.5f;
    if (antiAliased) {
        // As Dear ImGui's own lines: the fringe takes one (scaled) pixel of the weight.
        const float fringe = drawList->_FringeScale;
        const float halfCore = std::max(weight - fringe, 0.0f) * 0.5f;
        style.addColumn(-halfCore - fringe, clear);
        style.addColumn(-halfCore, item.lineColor);
        if (halfCore > 0) style.addColumn(halfCore, item.lineColor);
        style.addColumn(halfCore + fringe, clear);
    } else {
        style.addColumn(-weight * 0.5f, item.lineColor);
        style.addColumn(weight * 0.5f, item.lineColor);
    }
    style.vertices = style.columns * 2;
    style.indices = (style.columns - 1) * 6;
    return style;
}

// Writes the quad strip of the segment a-b into space already reserved.
void writeSegment(ImDrawList* drawList, const t_segmentStyle& style, ImVec2 a, ImVec2 b) {
    ImVec2 d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    // A segment of no length still shows as a dot of the line's weight.
    d = length > 0 ? d / length : ImVec2(1, 0);
    const ImVec2 n(-d.y, d.x);
    a -= d * style.cap;
    b += d * style.cap;

    const unsigned base = drawList->_VtxCurrentIdx;
    for (int k = 0; k < style.columns; ++k) {
        drawList->PrimWriteVtx(a + n * style.offsets[k], style.uv, style.colors[k]);
        drawList->PrimWriteVtx(b + n * style.offsets[k], style.uv, style.colors[k]);
    }
    // Vertex 2k is on a's side, 2k + 1 on b's; each strip between two columns is a quad.
    writeQuadStrip(drawList, base, style.columns);
}

// Draws the run gathered so far, segment by segment, and starts the next one.
void flushRun(ImDrawList* drawList, ImVector<ImVec2>& run, const t_segmentStyle& style) {
    int next = 0;
    while (next + 1 < run.Size) {
        const int wanted = std::min(run.Size - 1 - next, c_piecesPerReservation);
        const int count = piecesThatFit(drawList, style.vertices, wanted);
        if (count <= 0) break;
        drawList->PrimReserve(count * style.indices, count * style.vertices);
        for (const int end = next + count; next < end; ++next)
            writeSegment(drawList, style, run[next], run[next + 1]);
    }
    run.resize(0);
}

// Calls onPoint with the pixels of each point of the item and onGap at each point with a NaN
// or infinite coordinate, where the line breaks.
template <typename PointFn, typename GapFn>
void forEachPoint(const ImPlotContext& ctx, const t_item& item, const t_map& mx, const t_map& my,
                  PointFn onPoint, GapFn onGap) {
    for (int i = item.offset; i < item.offset + item.count; ++i) {
        const double x = ctx.xs[i];
        const double y = ctx.ys[i];
        if (std::isfinite(x) && std::isfinite(y)) {
            onPoint(ImVec2(mx(x), my(y)));
        } else {
            onGap();
        }
    }
}

// The fringe doubles the vertices of a thin line; a list that cannot grow past 16-bit indices
// drops it before it would drop segments.
t_segmentStyle lineStyle(const ImDrawList* drawList, const t_item& item) {
    const bool antiAliased = (drawList->Flags & ImDrawListFlags_AntiAliasedLines) != 0;
    const t_segmentStyle style = segmentStyle(drawList, item, antiAliased);
    if (!antiAliased || piecesThatFit(drawList, style.vertices, item.count) == item.count) {
        return style;
    }
    return segmentStyle(drawList, item, false);
}

// The band has the line's cross-section at its top and bottom: the upper half of the
// segment style's columns (as across a level line) at the top of a column's span, the lower
// half at its bottom, a core of no width at both. Sideways it reaches half the weight.
t_bandStyle bandStyle(const t_segmentStyle& line, float weight) {
    t_bandStyle band;
    band.uv = line.uv;
    band.core = line.colors[line.columns / 2];
    for (int k = 0; k < line.columns; ++k) {
        if (2 * k <= line.columns - 1) band.addRow(line.offsets[k], line.colors[k], false);
        if (2 * k >= line.columns - 1) band.addRow(line.offsets[k], line.colors[k], true);
    }
    constexpr int c_maxReach = 8;
    const float halfBeyondOne = std::max(weight - 1.0f, 0.0f) * 0.5f;
    band.reach = std::min(static_cast<int>(std::lround(halfBeyondOne)), c_maxReach);
    return band;
}

// The columns of the plot area and those whose spans reach into it.
t_band bandOver(ImVector<t_bandSpan>& spans, const ImRect& area, const t_bandStyle& style) {
    const int margin = style.reach + 1;
    return t_band{spans, static_cast<int>(std::floor(area.Min.x)) - margin,
                  static_cast<int>(std::floor(area.Max.x)) + margin};
}

// Points closer than this on average over two segments are too dense to be seen as a line:
// the min/max pairs of a decimated view always are (a pair spans less than one and a half
// columns), single samples from four in three pixel columns on.
constexpr float c_denseSpan = 1.5f;

// Whether the segment a-b, which follows a point at beforeX (NaN when a starts the line), is
// part of a dense stretch. Only forward segments are: a band's stretch moves forward.
bool isDense(float beforeX, ImVec2 a, ImVec2 b) {
    if (!(b.x >= a.x)) return false;
    const float span = beforeX <= a.x ? b.x - beforeX : 2 * (b.x - a.x);
    return span < c_denseSpan;
}

// Sparse stretches are drawn segment by segment, dense ones as a band; each ends at a gap or
// where the other begins.
void drawLine(ImDrawList* drawList, ImPlotContext& ctx, const t_plot& plot, const t_item& item,
              const t_map& mx, const t_map& my) {
    const t_segmentStyle style = lineStyle(drawList, item);
    const t_bandStyle look = bandStyle(style, item.weight);
    t_band band = bandOver(ctx.band, plot.area, look);
    ImVector<ImVec2>& run = ctx.pixels;
    bool havePrevious = false;
    ImVec2 previous;
    float beforeX = NAN;
    const auto onPoint = [&](ImVec2 point) {
        if (havePrevious && isDense(beforeX, previous, point)) {
            flushRun(drawList, run, style);
            band.addSegment(previous, point);
        } else if (havePrevious) {
            drawBand(drawList, band, look);
            if (run.empty()) run.push_back(previous);
            run.push_back(point);
        }
        beforeX = havePrevious ? previous.x : NAN;
        previous = point;
        havePrevious = true;
    };
    const auto onGap = [&] {
        flushRun(drawList, run, style);
        drawBand(drawList, band, look);
        havePrevious = false;
    };
    forEachPoint(ctx, item, mx, my, onPoint, onGap);
    onGap();
}

void addTriangle(ImDrawList* drawList, ImVec2 a, ImVec2 b, ImVec2 c, ImU32 color) {
    const ImVec2 uv = drawList->_Data->TexUvWhitePixel;
    drawList->PrimReserve(3, 3);
    drawList->PrimVtx(a, uv, color);
    drawList->PrimVtx(b, uv, color);
    drawList->PrimVtx(c, uv, color);
}

// Fills between the segment a-b and the baseline. A segment crossing the baseline is split
// where it crosses, so each part is a convex shape on one side.
void fillSegment(ImDrawList* drawList, ImVec2 a, ImVec2 b, float baseline, ImU32 color) {
    const float da = a.y - baseline;
    const float db = b.y - baseline;
    const ImVec2 baseA(a.x, baseline);
    const ImVec2 baseB(b.x, baseline);
    if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
        const ImVec2 cross(a.x + (b.x - a.x) * (da / (da - db)), baseline);
        addTriangle(drawList, a, cross, baseA, color);
        addTriangle(drawList, cross, b, baseB, color);
        return;
    }
    const ImVec2 uv = drawList->_Data->TexUvWhitePixel;
    drawList->PrimReserve(6, 4);
    drawList->PrimQuadUV(a, b, baseB, baseA, uv, uv, uv, uv, color);
}

// No anti-aliased fringe: neighbouring fringes would overlap and show seams at low alpha.
void drawFill(ImDrawList* drawList, const ImPlotContext& ctx, const t_plot& plot,
              const t_item& item, const t_map& mx, const t_map& my) {
    const float baseline = std::clamp(my(0.0), plot.area.Min.y, plot.area.Max.y);
    bool havePrevious = false;
    ImVec2 previous;
    const auto onPoint = [&](ImVec2 point) {
        if (havePrevious) fillSegment(drawList, previous, point, baseline, item.fillColor);
        previous = point;
        havePrevious = true;
    };
    forEachPoint(ctx, item, mx, my, onPoint, [&] { havePrevious = false; });
}

// The x range a right drag is selecting, across the whole height: y is not selected.
void drawSelection(ImDrawList* drawList, const t_plot& plot, const t_plotState& state) {
    if (!state.selecting || !wideEnough(state.selectStart, state.selectEnd)) return;
    const ImVec2 min(std::min(state.selectStart, state.selectEnd), plot.area.Min.y);
    const ImVec2 max(std::max(state.selectStart, state.selectEnd), plot.area.Max.y);
    drawList->AddRectFilled(min, max, c_selectionFill);
    drawList->AddRect(min, max, c_selectionEdge);
}

// The data of the first line at the mouse: the points in the mouse's pixel column (where the
// line is dense, the column's minimum and maximum), or where the column holds none, the point
// nearest to the mouse along x.
struct t_readout {
    bool any = false;
    double x = 0;
    double low = 0;
    double high = 0;
};

t_readout readoutAt(const ImPlotContext& ctx, const t_plot& plot, float mouseX, double mouseValue) {
    t_readout column;
    t_readout nearest;
    if (ctx.items.empty()) return column;
    const t_item& item = ctx.items[0];
    const t_map mx = xMap(plot);
    const float mouseColumn = std::floor(mouseX);
    float nearestDistance = FLT_MAX;
    int inColumn = 0;
    for (int i = item.offset; i < item.offset + item.count; ++i) {
        const double x = ctx.xs[i];
        const double y = ctx.ys[i];
        if (!std::isfinite(x)) continue;
        const float pixel = mx(x);
        if (std::floor(pixel) == mouseColumn) {
            // A gap in the column leaves its values; without any, the column has none.
            ++inColumn;
            const bool first = !column.any || std::isnan(column.low);
            column.low = first || y < column.low ? y : column.low;
            column.high = first || y > column.high ? y : column.high;
            column.x = x;
            column.any = true;
        }
        if (std::fabs(pixel - mouseX) < nearestDistance) {
            nearestDistance = std::fabs(pixel - mouseX);
            nearest = t_readout{true, x, y, y};
        }
    }
    // Many samples in the column: the mouse's sample stands for them.
    if (inColumn > 1) column.x = mouseValue;
    return column.any ? column : nearest;
}

// The text of a value of `axis` in the mouse text: through its mouse formatter, else its tick
// formatter, with the value of a pixel as the step.
const char* mouseValueText(const t_plot& plot, ImAxis axis, double value, double pixel,
                           char (&buff)[c_labelBufferSize]) {
    const t_axis& a = plot.axes[axis];
    if (a.mouseFormatter == nullptr) return tickLabel(plot, axis, value, pixel, buff);
    buff[0] = '\0';
    a.mouseFormatter(value, pixel, buff, c_labelBufferSize, a.mouseFormatterData);
    buff[c_labelBufferSize - 1] = '\0';
    return buff;
}

// "x, y" of the data under the mouse, "x, low to high" where the column holds several values,
// "x, no value" at a gap, "x" alone without data.
void mouseText(const ImPlotContext& ctx, const t_plot& plot, char* text, size_t size) {
    const ImRect& area = plot.area;
    const ImPlotRange& xRange = plot.axes[ImAxis_X1].range;
    const double yPixel = plot.axes[ImAxis_Y1].range.Size() / area.GetHeight();
    const float mouseX = ImGui::GetIO().MousePos.x;
    const double mouseValue = std::round(valueAt(xRange, area.Min.x, area.Max.x, mouseX));
    const t_readout data = readoutAt(ctx, plot, mouseX, mouseValue);
    char xText[c_labelBufferSize];
    char low[c_labelBufferSize];
    char high[c_labelBufferSize];
    const char* x = tickLabel(plot, ImAxis_X1, data.any ? std::round(data.x) : mouseValue,
                              xRange.Size() / area.GetWidth(), xText);
    if (!data.any) {
        std::snprintf(text, size, "%s", x);
    } else if (!std::isfinite(data.low) || !std::isfinite(data.high)) {
        std::snprintf(text, size, "%s, no value", x);
    } else if (data.low == data.high) {
        std::snprintf(text, size, "%s, %s", x,
                      mouseValueText(plot, ImAxis_Y1, data.low, yPixel, low));
    } else {
        std::snprintf(text, size, "%s, %s to %s", x,
                      mouseValueText(plot, ImAxis_Y1, data.low, yPixel, low),
                      mouseValueText(plot, ImAxis_Y1, data.high, yPixel, high));
    }
}

// The data under the mouse in the plot area's bottom right corner, on a backdrop of the plot
// area's colour with a border, so that no line runs through it.
void drawMouseText(ImDrawList* drawList, const ImPlotContext& ctx, const t_plot& plot) {
    if (!plot.hovered || hasFlag(plot.flags, ImPlotFlags_NoMouseText)) return;
    char text[3 * c_labelBufferSize + 16];
    mouseText(ctx, plot, text, sizeof text);
    const ImRect& area = plot.area;
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 pos(std::floor(area.Max.x - size.x - c_mouseTextPadding),
                     std::floor(area.Max.y - size.y - c_mouseTextPadding));
    const ImVec2 from = pos - c_mouseTextMargin;
    const ImVec2 to = pos + size + c_mouseTextMargin;
    drawList->AddRectFilled(from, to, areaBackground());
    drawList->AddRect(from, to, ImGui::GetColorU32(ImGuiCol_Border));
    drawList->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text);
}

void drawItems(ImDrawList* drawList, ImPlotContext& ctx, const t_plot& plot) {
    const t_map mx = xMap(plot);
    const t_map my = yMap(plot);
    for (const t_item& item : ctx.items) {
        if (item.shaded) drawFill(drawList, ctx, plot, item, mx, my);
        drawLine(drawList, ctx, plot, item, mx, my);
    }
}

void drawPlot(ImPlotContext& ctx, const t_plot& plot) {
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const t_ticks xs = xTicks(plot);
    const t_ticks ys = yTicks(plot, plot.area.GetHeight());

    drawList->PushClipRect(plot.area.Min, plot.area.Max, true);
    drawGrid(drawList, plot, xs, ys);
    drawItems(drawList, ctx, plot);
    drawSelection(drawList, plot, ctx.states[plot.stateIndex]);
    drawMouseText(drawList, ctx, plot);
    drawList->PopClipRect();

    drawList->PushClipRect(plot.frame.Min, plot.frame.Max, true);
    drawTickMarks(drawList, plot, xs, ys);
    drawList->AddRect(plot.area.Min, plot.area.Max, ImGui::GetColorU32(ImGuiCol_Border));
    drawTickLabels(drawList, plot, xs, ys);
    drawAxisLabels(drawList, plot, ctx.plotPadding);
    drawList->PopClipRect();
}

//-------------------------------------------------------------------------------------------------
// Items
//-------------------------------------------------------------------------------------------------

ImU32 withAlpha(ImVec4 color, float alpha) {
    color.w *= alpha;
    return ImGui::ColorConvertFloat4ToU32(color);
}

bool isAuto(const ImVec4& color) {
    return color.w < 0;
}

t_item makeItem(t_plot& plot, const ImPlotSpec& spec) {
    t_item item;
    const ImVec4 line =
        isAuto(spec.LineColor) ? ImPlot::GetColormapColor(plot.nextColor++) : spec.LineColor;
    const ImVec4 fill = isAuto(spec.FillColor) ? line : spec.FillColor;
    item.lineColor = ImGui::ColorConvertFloat4ToU32(line);
    item.fillColor = withAlpha(fill, spec.FillAlpha);
    item.weight = spec.LineWeight;
    item.shaded = hasFlag(spec.Flags, ImPlotLineFlags_Shaded);
    return item;
}

// Copies `count` points, point(i) giving each, as one item of the current plot.
template <typename PointFn> void submitLine(const ImPlotSpec& spec, int count, PointFn point) {
    ImPlotContext& ctx = context();
    t_plot& plot = currentPlot();
    finishSetup();
    if (count <= 0) return;
    t_item item = makeItem(plot, spec);
    item.offset = ctx.xs.Size;
    item.count = count;
    for (int i = 0; i < count; ++i) {
        const t_point p = point(i);
        ctx.xs.push_back(p.x);
        ctx.ys.push_back(p.y);
    }
    ctx.items.push_back(item);
}

t_axis& setupAxis(ImAxis axis) {
    t_plot& plot = currentPlot();
    IM_ASSERT(!plot.setupDone && "set axes up before anything else in the plot");
    IM_ASSERT(axis >= 0 && axis < ImAxis_COUNT);
    return plot.axes[axis];
}

template <typename T> void plotXY(const T* xs, const T* ys, int count, const ImPlotSpec& spec) {
    submitLine(spec, count, [&](int i) { return t_point{double(xs[i]), double(ys[i])}; });
}

template <typename T>
void plotValues(const T* values, int count, double xscale, double xstart, const ImPlotSpec& spec) {
    submitLine(spec, count, [&](int i) { return t_point{xstart + i * xscale, double(values[i])}; });
}

} // namespace

//-------------------------------------------------------------------------------------------------
// Public functions
//-------------------------------------------------------------------------------------------------

namespace ImPlot {

ImPlotContext* CreateContext() {
    ImPlotContext* ctx = new ImPlotContext();
    ImPlotContext* previous = g_context;
    g_context = ctx;
    addDefaultColormap();
    if (previous != nullptr) g_context = previous;
    return ctx;
}

void DestroyContext(ImPlotContext* ctx) {
    if (ctx == nullptr) ctx = g_context;
    if (ctx == g_context) g_context = nullptr;
    delete ctx;
}

ImPlotContext* GetCurrentContext() {
    return g_context;
}

void SetCurrentContext(ImPlotContext* ctx) {
    g_context = ctx;
}

ImPlotColormap AddColormap(const char* name, const ImU32* cols, int size, bool qual) {
    IM_UNUSED(qual);
    return addColormap(name, cols, size);
}

ImPlotColormap AddColormap(const char* name, const ImVec4* cols, int size, bool qual) {
    IM_UNUSED(qual);
    return addColormap(name, cols, size);
}

int GetColormapCount() {
    return static_cast<int>(context().colormaps.size());
}

ImPlotColormap GetColormapIndex(const char* name) {
    const ImPlotContext& ctx = context();
    if (name == nullptr) return -1;
    for (size_t i = 0; i < ctx.colormaps.size(); ++i) {
        if (ctx.colormaps[i].name == name) return static_cast<ImPlotColormap>(i);
    }
    return -1;
}

// An unknown colormap pushes the default one, so pushes and pops stay paired.
void PushColormap(ImPlotColormap cmap) {
    const bool known = cmap >= 0 && cmap < GetColormapCount();
    IM_ASSERT(known && "unknown colormap");
    context().colormapStack.push_back(known ? cmap : 0);
}

void PushColormap(const char* name) {
    PushColormap(std::max(0, GetColormapIndex(name)));
}

void PopColormap(int count) {
    ImVector<int>& stack = context().colormapStack;
    IM_ASSERT(count <= stack.Size && "more pops than pushes");
    stack.resize(std::max(0, stack.Size - count));
}

ImVec4 GetColormapColor(int idx) {
    const t_colormap& colormap = currentColormap();
    const int wrapped = ((idx % colormap.size) + colormap.size) % colormap.size;
    return ImGui::ColorConvertU32ToFloat4(context().colormapColors[colormap.offset + wrapped]);
}

void PushStyleVar(ImPlotStyleVar idx, const ImVec2& val) {
    ImPlotContext& ctx = context();
    IM_ASSERT(idx == ImPlotStyleVar_PlotPadding && "unknown style variable");
    if (idx != ImPlotStyleVar_PlotPadding) return;
    ctx.styleStack.push_back(t_styleBackup{idx, ctx.plotPadding});
    ctx.plotPadding = val;
}

void PopStyleVar(int count) {
    ImPlotContext& ctx = context();
    IM_ASSERT(count <= ctx.styleStack.Size && "more pops than pushes");
    for (; count > 0 && !ctx.styleStack.empty(); --count) {
        ctx.plotPadding = ctx.styleStack.back().value;
        ctx.styleStack.pop_back();
    }
}

bool BeginPlot(const char* title_id, const ImVec2& size, ImPlotFlags flags) {
    ImPlotContext& ctx = context();
    IM_ASSERT(!ctx.inPlot && "plots cannot nest; missing EndPlot?");
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;

    t_plot& plot = ctx.plot;
    plot = t_plot();
    plot.flags = flags;
    ImStrncpy(plot.title, title_id, sizeof(plot.title));
    const ImVec2 frameSize = ImGui::CalcItemSize(size, c_defaultWidth, c_defaultHeight);
    plot.frame = ImRect(window->DC.CursorPos, window->DC.CursorPos + frameSize);
    claimState(ctx, window->GetID(title_id), plot);

    ImGui::ItemSize(plot.frame);
    const ImGuiID itemId = hasFlag(flags, ImPlotFlags_NoInputs) ? 0 : plot.id;
    if (!ImGui::ItemAdd(plot.frame, itemId)) return false;

    const t_plotState& state = ctx.states[plot.stateIndex];
    plot.axes[ImAxis_X1].range = state.x;
    plot.axes[ImAxis_Y1].range = state.y;
    ctx.xs.resize(0);
    ctx.ys.resize(0);
    ctx.items.resize(0);
    ctx.inPlot = true;
    return true;
}

void EndPlot() {
    ImPlotContext& ctx = context();
    t_plot& plot = currentPlot();
    finishSetup();
    t_axis& y = plot.axes[ImAxis_Y1];
    if (hasFlag(y.flags, ImPlotAxisFlags_AutoFit) && !y.locked)
        fitY(ctx, plot.area.GetHeight(), y.range);
    currentState().y = y.range;
    drawPlot(ctx, plot);
    ctx.inPlot = false;
}

void SetupAxis(ImAxis axis, const char* label, ImPlotAxisFlags flags) {
    t_axis& a = setupAxis(axis);
    ImStrncpy(a.label, label != nullptr ? label : "", sizeof(a.label));
    a.flags = flags;
}

void SetupAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond) {
    t_axis& a = setupAxis(axis);
    if (cond == ImPlotCond_Always) {
        a.range = ImPlotRange{v_min, v_max};
        a.locked = true;
    } else if (!currentState().initialized) {
        a.range = ImPlotRange{v_min, v_max};
    }
}

void SetupAxisFormat(ImAxis axis, ImPlotFormatter formatter, void* data) {
    t_axis& a = setupAxis(axis);
    a.formatter = formatter;
    a.stepFormatter = nullptr;
    a.formatterData = data;
}

void SetupAxisFormat(ImAxis axis, ImPlotStepFormatter formatter, void* data) {
    t_axis& a = setupAxis(axis);
    a.formatter = nullptr;
    a.stepFormatter = formatter;
    a.formatterData = data;
}

void SetupMouseTextFormat(ImAxis axis, ImPlotStepFormatter formatter, void* data) {
    t_axis& a = setupAxis(axis);
    a.mouseFormatter = formatter;
    a.mouseFormatterData = data;
}

void SetupAxes(const char* x_label, const char* y_label, ImPlotAxisFlags x_flags,
               ImPlotAxisFlags y_flags) {
    SetupAxis(ImAxis_X1, x_label, x_flags);
    SetupAxis(ImAxis_Y1, y_label, y_flags);
}

void SetupAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond) {
    SetupAxisLimits(ImAxis_X1, x_min, x_max, cond);
    SetupAxisLimits(ImAxis_Y1, y_min, y_max, cond);
}

bool IsPlotHovered() {
    finishSetup();
    return currentPlot().hovered;
}

ImPlotRect GetPlotLimits() {
    finishSetup();
    const t_plot& plot = currentPlot();
    return ImPlotRect{plot.axes[ImAxis_X1].range, plot.axes[ImAxis_Y1].range};
}

ImVec2 GetPlotSize() {
    finishSetup();
    return currentPlot().area.GetSize();
}

ImVec2 GetPlotPos() {
    finishSetup();
    return currentPlot().area.Min;
}

void PlotLine(const char* label_id, const double* xs, const double* ys, int count,
              const ImPlotSpec& spec) {
    IM_UNUSED(label_id);
    plotXY(xs, ys, count, spec);
}

void PlotLine(const char* label_id, const float* xs, const float* ys, int count,
              const ImPlotSpec& spec) {
    IM_UNUSED(label_id);
    plotXY(xs, ys, count, spec);
}

void PlotLine(const char* label_id, const double* values, int count, double xscale, double xstart,
              const ImPlotSpec& spec) {
    IM_UNUSED(label_id);
    plotValues(values, count, xscale, xstart, spec);
}

void PlotLine(const char* label_id, const float* values, int count, double xscale, double xstart,
              const ImPlotSpec& spec) {
    IM_UNUSED(label_id);
    plotValues(values, count, xscale, xstart, spec);
}

} // namespace ImPlot
