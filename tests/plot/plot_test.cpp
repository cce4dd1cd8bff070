// ImVec2 arithmetic from imgui_internal.h.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "common/drawnText.h"
#include "headlessImGui.h"
#include "plot.h"
#include "plot/drawListTriangles.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// The name ties the drawing to the checks: inWindow opens the window under it, and trianglesOf,
// boundsOf and drawnLabels look up the window's draw list by it after the frame.
constexpr const char* c_window = "Plots";
constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_inf = std::numeric_limits<double>::infinity();
// Pure primaries, so that a test's own line or fill can be picked out of the vertex buffer by its
// red, green and blue alone. A plot that draws something else in the same colour would be counted
// with it.
const ImVec4 c_red(1, 0, 0, 1);
const ImVec4 c_blue(0, 0, 1, 1);

// What one plot reported during a frame.
struct t_plotFrame {
    // Set last in drawPlot, so it stays false, and the other fields keep their defaults, when
    // BeginPlot returns false.
    bool shown = false;
    // Read after the setup but before the items, so a fit made from this frame's data shows up
    // here one frame later.
    ImPlotRect limits;
    ImVec2 pos;
    ImVec2 size;
    bool hovered = false;
    // The whole plot item, axes included.
    ImRect frame;
};

// One plot as a test describes it. The callbacks default to empty lambdas, so drawPlot can call
// both without checking them.
struct t_plotCall {
    // A plain pointer that owns nothing: a test that builds its id in a std::string has to keep
    // that string alive until the last frame that draws the plot.
    const char* id = "##Plot";
    ImVec2 size = ImVec2(600, 400);
    ImPlotFlags flags = ImPlotFlags_None;
    std::function<void()> setup = [] {};
    std::function<void()> items = [] {};
};

// Draws the plot into the current window and records what it reports. The setup runs before the
// limits, position and size are read, so these already follow the setup of the same frame.
t_plotFrame drawPlot(const t_plotCall& call) {
    t_plotFrame result;
    // EndPlot pairs only with a BeginPlot that returned true, so this path must leave without
    // calling it.
    if (!ImPlot::BeginPlot(call.id, call.size, call.flags)) return result;
    call.setup();
    result.limits = ImPlot::GetPlotLimits();
    result.pos = ImPlot::GetPlotPos();
    result.size = ImPlot::GetPlotSize();
    result.hovered = ImPlot::IsPlotHovered();
    call.items();
    ImPlot::EndPlot();
    // Once EndPlot has run, the plot is the last item, so the item rectangle is that of the whole
    // plot and not of something drawn inside it.
    result.frame = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    result.shown = true;
    return result;
}

// The window every test draws its plots in, at the top left of the display.
void inWindow(const std::function<void()>& body) {
    // Position and size are settings for the next Begin, so they have to come before it.
    // FirstUseEver applies them once; later frames keep the window where it is.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(900, 1000), ImGuiCond_FirstUseEver);
    ImGui::Begin(c_window, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    body();
    ImGui::End();
}

// The three corners in screen pixels, as they stand in the draw list.
struct t_triangle {
    ImVec2 points[3];
};

// Triangles of the plot window whose first vertex has the colour's red, green and blue.
std::vector<t_triangle> trianglesOf(ImVec4 color) {
    // Alpha is masked off on both sides of the comparison, so faded vertices such as an
    // anti-aliased fringe, or a fill drawn with its own alpha, still match the colour.
    const ImU32 rgb = ImGui::ColorConvertFloat4ToU32(color) & ~IM_COL32_A_MASK;
    std::vector<t_triangle> triangles;
    forEachTriangle(c_window, [&](const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c) {
        if ((a.col & ~IM_COL32_A_MASK) == rgb) triangles.push_back({{a.pos, b.pos, c.pos}});
    });
    return triangles;
}

// The box around the vertices of the given colour inside `region` of `window`.
ImRect boundsOf(ImVec4 color, const ImRect& region, const char* window = c_window) {
    const ImU32 rgb = ImGui::ColorConvertFloat4ToU32(color) & ~IM_COL32_A_MASK;
    // Starts inside out, so the first vertex added sets both corners. If nothing matches, the box
    // stays that way: its width is negative, and a check such as "width greater than 0" fails
    // instead of passing on an empty drawing.
    ImRect bounds(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    // The window must have been drawn before, because FindWindowByName returns null for a name it
    // does not know. The buffer holds the geometry of the last frame drawn.
    for (const ImDrawVert& v : ImGui::FindWindowByName(window)->DrawList->VtxBuffer) {
        if ((v.col & ~IM_COL32_A_MASK) == rgb && region.Contains(v.pos)) bounds.Add(v.pos);
    }
    return bounds;
}

// The texts the plots drew in the test window, as texts with their rectangles.
std::vector<t_drawnText> drawnLabels() {
    return drawnTexts(*ImGui::FindWindowByName(c_window)->DrawList, *ImGui::GetFont());
}

// An explicit line colour takes the line off the automatic colormap colours, which is what lets
// trianglesOf and boundsOf find it.
ImPlotSpec lineIn(ImVec4 color) {
    ImPlotSpec spec;
    spec.LineColor = color;
    return spec;
}

class PlotTest : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so limits stored under a plot id in one
    // test do not reach the next, even where both use the default id.
    HeadlessImGui gui;

    // Runs one whole frame that holds just this plot. Tests that depend on a mouse move or on a
    // fit call it twice: the first frame takes the change in, the second reports it.
    t_plotFrame frame(const t_plotCall& call) {
        t_plotFrame result;
        gui.frame([&] { inWindow([&] { result = drawPlot(call); }); });
        return result;
    }

    // Where x sits in the plot area of `plot` (its limits of that frame).
    static float pixelOf(const t_plotFrame& plot, double x) {
        const ImPlotRange& r = plot.limits.X;
        // The subtraction and division happen in double and only the fraction becomes a float, so
        // large x values lose no places. With limits 0 to 6 and an area 600 px wide, x = 3 gives
        // 0.5 and lands 300 px right of the area's left edge. The result is not rounded to a
        // pixel.
        return plot.pos.x + static_cast<float>((x - r.Min) / r.Size()) * plot.size.x;
    }
};

// The tight default suits limits that were set directly. Limits that went through float pixel
// positions need a wider tolerance from the caller.
void expectRange(const ImPlotRange& range, double min, double max, double tolerance = 1e-9) {
    EXPECT_NEAR(range.Min, min, tolerance);
    EXPECT_NEAR(range.Max, max, tolerance);
}

// [lo, hi] with a few pixels of room at each end, the same at both.
void expectFitted(const ImPlotRange& range, double lo, double hi, float pixels) {
    // The data units that one pixel covers, so the room can be judged in pixels at any scale. For
    // data 2 to 4.5 in limits 1.98 to 4.52 over 254 px, a pixel is 0.01 and the room 0.02, which
    // is 2 px and passes the bounds of 1 and 4.
    const double perPixel = range.Size() / pixels;
    EXPECT_GT(lo - range.Min, 1 * perPixel);
    EXPECT_LT(lo - range.Min, 4 * perPixel);
    // The tolerance grows with the range, so the symmetry check is equally strict for a span of
    // 0.001 and one of 200.
    EXPECT_NEAR(range.Max - hi, lo - range.Min, 1e-9 * range.Size());
}

//-------------------------------------------------------------------------------------------------
// Limits
//-------------------------------------------------------------------------------------------------

TEST_F(PlotTest, XLimitsPersistPerId) {
    t_plotCall a;
    a.id = "A";
    a.size = ImVec2(600, 300);
    a.setup = [] { ImPlot::SetupAxisLimits(ImAxis_X1, 0, 100, ImPlotCond_Always); };
    t_plotCall b = a;
    b.id = "B";
    b.setup = [] {};
    t_plotFrame plotA;
    t_plotFrame plotB;
    const auto draw = [&] {
        inWindow([&] {
            plotA = drawPlot(a);
            plotB = drawPlot(b);
        });
    };
    // A gets its limits from the setup here, while B is given none and stays on the default 0 to
    // 1.
    gui.frames(2, draw);
    // Limits set with ImPlotCond_Always would hold against the wheel, so A's setup is emptied
    // before the input. Its stored limits stay.
    a.setup = [] {};
    gui.moveMouse(plotA.pos + plotA.size * 0.5f);
    gui.setWheel(1);
    gui.frame(draw);
    // The frame before takes the wheel step; this one reports the limits that came out of it.
    gui.frame(draw);

    // One wheel step divides the span by 1.25, so 100 becomes 80. B lies in the same window but
    // not under the mouse, and must not change.
    EXPECT_NEAR(plotA.limits.X.Size(), 100 / 1.25, 1e-9);
    expectRange(plotB.limits.X, 0, 1);
}

TEST_F(PlotTest, OnceAppliesOnlyTheFirstTime) {
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxesLimits(0, 10, -1, 1, ImPlotCond_Once); };
    const t_plotFrame first = frame(call);
    expectRange(first.limits.X, 0, 10);
    expectRange(first.limits.Y, -1, 1);

    // Different numbers on purpose: had Once been applied a second time, both axes would show it.
    call.setup = [] { ImPlot::SetupAxesLimits(5, 6, 7, 8, ImPlotCond_Once); };
    const t_plotFrame second = frame(call);
    expectRange(second.limits.X, 0, 10);
    expectRange(second.limits.Y, -1, 1);
}

TEST_F(PlotTest, AlwaysLimitsPersistOnceSetAlways) {
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxisLimits(ImAxis_X1, 3, 4, ImPlotCond_Always); };
    expectRange(frame(call).limits.X, 3, 4);
    // With no setup call left, the limits can come only from what the plot stored under its id.
    call.setup = [] {};
    expectRange(frame(call).limits.X, 3, 4);
}

//-------------------------------------------------------------------------------------------------
// Input
//-------------------------------------------------------------------------------------------------

enum class t_action {
    WheelUp,
    WheelDown,
    LeftDrag,
    RightDrag,
    // The left button goes down while the right one is still held, and the right one is released
    // afterwards.
    RightDragCancelled,
    RightDragLeaving,
    // The mouse moves and the left button goes down between the same two frames, so the press
    // arrives together with a large mouse movement.
    ClickAfterAMove,
    WheelFarIn,
    RightDragNarrow
};

// One row of the input table: what the mouse does, how the plot is set up and which x limits must
// result. The name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct t_inputCase {
    const char* name;
    t_action action;
    ImPlotFlags flags;
    // True repeats the limits with ImPlotCond_Always in each frame; false gives them with
    // ImPlotCond_Once, after which input may change them.
    bool always;
    // Expected x limits after the action, from [0, c_span], the plot width and where the mouse
    // is across it.
    ImPlotRange (*expected)(float width, double mouseFraction);
};

constexpr float c_dragPixels = 100;
// A fast move in the frame the button goes down in, and a selection of a few samples.
constexpr float c_movePixels = 84;
// These pixels select 5 * c_span / width samples, which is less than c_narrowest as long as the
// plot area is wider than 500 px. At 550 px it is about 9.1 samples.
constexpr float c_narrowPixels = 5;
// The narrowest span input zooms x to.
constexpr double c_narrowest = 10;
// Far wider than the narrowest span input zooms to.
constexpr double c_span = 1000;

// Returns the exact constants, because the test compares them with == to recognise the cases whose
// limits must hold in every frame.
ImPlotRange unchanged(float, double) {
    return {0, c_span};
}

// The x under the mouse stays where it is.
ImPlotRange zoomedBy(double factor, double mouseFraction) {
    // The mouse keeps its fraction of the new span. With a factor of 0.8 and the mouse a quarter
    // across, the anchor is 250 and the span 800, which gives 50 to 850, and 250 is still a
    // quarter of the way in.
    const double anchor = c_span * mouseFraction;
    const double span = c_span * factor;
    return {anchor - mouseFraction * span, anchor + (1 - mouseFraction) * span};
}

ImPlotRange zoomedIn(float, double mouseFraction) {
    return zoomedBy(1 / 1.25, mouseFraction);
}

ImPlotRange zoomedOut(float, double mouseFraction) {
    // With the mouse a quarter across, the span grows to 1250 and the limits become -62.5 to
    // 1187.5.
    return zoomedBy(1.25, mouseFraction);
}

ImPlotRange panned(float width, double) {
    // Dragging to the right pulls the data along, so both limits go down. In an area 500 px wide,
    // 100 px are 200 samples, and 0 to 1000 becomes -200 to 800.
    const double shift = -c_dragPixels * c_span / width;
    return {shift, c_span + shift};
}

// The narrowest span about the x under the mouse.
ImPlotRange narrowestAboutTheMouse(float, double mouseFraction) {
    // The factor is 10 / 1000. With the mouse a quarter across, the anchor of 250 gives the limits
    // 247.5 to 257.5.
    return zoomedBy(c_narrowest / c_span, mouseFraction);
}

// The narrowest span about the middle of a selection narrower than that.
ImPlotRange narrowestAboutTheSelection(float width, double mouseFraction) {
    // Half the selection's width is added to the press position to get its middle. In an area 550
    // px wide with the press a quarter across, the middle is about 254.5 and the limits about
    // 249.5 to 259.5.
    const double middle = c_span * (mouseFraction + 0.5 * c_narrowPixels / width);
    return {middle - c_narrowest / 2, middle + c_narrowest / 2};
}

// From the x under the press to the x under the release.
ImPlotRange selected(float width, double mouseFraction) {
    // In an area 500 px wide with the press a quarter across, the 100 px drag selects 250 to 450.
    return {c_span * mouseFraction, c_span * (mouseFraction + c_dragPixels / width)};
}

// The rows in which a flag or the Always condition blocks the input repeat an action that changes
// the limits in another row. That way an unchanged range comes from the blocking and not from an
// action that does nothing.
const t_inputCase c_inputCases[] = {
    {"WheelUpZoomsInAboutTheMouse", t_action::WheelUp, ImPlotFlags_None, false, zoomedIn},
    {"WheelDownZoomsOutAboutTheMouse", t_action::WheelDown, ImPlotFlags_None, false, zoomedOut},
    {"LeftDragPans", t_action::LeftDrag, ImPlotFlags_None, false, panned},
    {"RightDragZoomsXToTheSelection", t_action::RightDrag, ImPlotFlags_None, false, selected},
    {"LeftPressCancelsTheSelection", t_action::RightDragCancelled, ImPlotFlags_None, false,
     unchanged},
    {"SelectionKeepsItsEndWhenTheMouseLeaves", t_action::RightDragLeaving, ImPlotFlags_None, false,
     selected},
    {"NoBoxSelectIgnoresRightDrag", t_action::RightDrag, ImPlotFlags_NoBoxSelect, false, unchanged},
    {"AlwaysBlocksTheSelection", t_action::RightDrag, ImPlotFlags_None, true, unchanged},
    {"AlwaysBlocksTheWheel", t_action::WheelUp, ImPlotFlags_None, true, unchanged},
    {"AlwaysBlocksDragging", t_action::LeftDrag, ImPlotFlags_None, true, unchanged},
    {"NoInputsIgnoresTheWheel", t_action::WheelUp, ImPlotFlags_NoInputs, false, unchanged},
    {"NoInputsIgnoresDragging", t_action::LeftDrag, ImPlotFlags_NoInputs, false, unchanged},
    {"ClickAfterAFastMoveLeavesX", t_action::ClickAfterAMove, ImPlotFlags_None, false, unchanged},
    {"WheelZoomsInNoFurtherThanTenSamples", t_action::WheelFarIn, ImPlotFlags_None, false,
     narrowestAboutTheMouse},
    {"SelectionNarrowerThanTenSamplesZoomsToTen", t_action::RightDragNarrow, ImPlotFlags_None,
     false, narrowestAboutTheSelection},
};

class PlotInput : public PlotTest, public testing::WithParamInterface<t_inputCase> {};

TEST_P(PlotInput, ChangesXLimitsAsExpected) {
    const t_inputCase& c = GetParam();
    t_plotCall call;
    call.flags = c.flags;
    const ImPlotCond cond = c.always ? ImPlotCond_Always : ImPlotCond_Once;
    call.setup = [&] {
        ImPlot::SetupAxisLimits(ImAxis_X1, 0, c_span, cond);
        ImPlot::SetupAxisLimits(ImAxis_Y1, 0, 1, cond);
    };
    // This first frame gives the plot its limits and tells the test where the plot area is. It is
    // not recorded in `seen`.
    t_plotFrame plot = frame(call);
    std::vector<ImPlotRange> seen;
    const auto draw = [&] {
        inWindow([&] { plot = drawPlot(call); });
        seen.push_back(plot.limits.X);
    };
    gui.frame(draw);
    const float width = plot.size.x;
    // Dear ImGui rounds the mouse position down to whole pixels.
    const ImVec2 mouse =
        ImFloor(ImVec2(plot.pos.x + width * 0.25f, plot.pos.y + plot.size.y * 0.5f));
    // Worked out again from the rounded position, because rounding moves the mouse off the exact
    // quarter. In an area 500 px wide, half a pixel is already one sample, far above the tolerance
    // used below.
    const double mouseFraction = (mouse.x - plot.pos.x) / width;
    // The 20 px downwards make the drag a diagonal one, so the y check at the end shows that
    // neither panning nor selecting touches y.
    const ImVec2 dragEnd(mouse.x + c_dragPixels, mouse.y + 20);
    // A right drag to its end that has not been released yet.
    const auto rightPressAndMove = [&] {
        // Each change of the mouse gets its own frame, so the plot sees the press at the start
        // point and the move only afterwards.
        gui.moveMouse(mouse);
        gui.frame(draw);
        gui.setMouseButton(1, true);
        gui.frame(draw);
        gui.moveMouse(dragEnd);
        gui.frame(draw);
    };

    switch (c.action) {
    case t_action::WheelUp:
    case t_action::WheelDown:
        gui.moveMouse(mouse);
        gui.frame(draw);
        // A single wheel step, up or down. The mouse has already been over the plot for a frame,
        // so the plot is hovered when the step arrives.
        gui.setWheel(c.action == t_action::WheelUp ? 1.0f : -1.0f);
        gui.frame(draw);
        break;
    case t_action::LeftDrag:
        gui.drag(0, mouse, dragEnd, draw);
        break;
    case t_action::RightDrag:
        gui.drag(1, mouse, dragEnd, draw);
        break;
    case t_action::RightDragCancelled:
        rightPressAndMove();
        // The left press must drop the selection, so that the right release two lines further on
        // finds nothing to zoom to.
        gui.setMouseButton(0, true);
        gui.frame(draw);
        gui.setMouseButton(1, false);
        gui.frame(draw);
        gui.setMouseButton(0, false);
        break;
    case t_action::ClickAfterAMove:
        gui.moveMouse(mouse);
        gui.frame(draw);
        // Move and press share one frame. If the plot took that frame's mouse movement for a drag,
        // it would pan by 84 px, which is 168 samples in an area 500 px wide.
        gui.moveMouse(ImVec2(mouse.x + c_movePixels, mouse.y));
        gui.setMouseButton(0, true);
        gui.frame(draw);
        gui.setMouseButton(0, false);
        break;
    case t_action::WheelFarIn:
        gui.moveMouse(mouse);
        gui.frame(draw);
        // Forty steps at 1.25 each would shrink the span by a factor of about 7500, to roughly
        // 0.13 samples, so the lower bound on the span has to take effect.
        gui.setWheel(40);
        gui.frame(draw);
        break;
    case t_action::RightDragNarrow:
        gui.drag(1, mouse, ImVec2(mouse.x + c_narrowPixels, mouse.y), draw);
        break;
    case t_action::RightDragLeaving:
        rightPressAndMove();
        // Released outside the window: the platform back end reports no mouse position.
        gui.moveMouse(ImVec2(-FLT_MAX, -FLT_MAX));
        gui.frame(draw);
        gui.setMouseButton(1, false);
        break;
    }
    // Shared by all the actions: button releases made just before the break are taken in here, and
    // limits changed in the frame before are reported.
    gui.frame(draw);

    const ImPlotRange expected = c.expected(width, mouseFraction);
    // The mouse and the plot area are floats, so the result is compared to a hundredth of a sample
    // on a span of 1000. The y limits below take no part in the input and keep the strict
    // tolerance.
    expectRange(plot.limits.X, expected.Min, expected.Max, 1e-2);
    expectRange(plot.limits.Y, 0, 1);
    // Limits that must hold do so in every frame, not only once the input is over.
    if (expected.Min == 0 && expected.Max == c_span) {
        // A limit that jumped during the drag and was put back afterwards would pass the check of
        // the last frame; the recorded frames catch it.
        for (const ImPlotRange& range : seen)
            expectRange(range, 0, c_span);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, PlotInput, testing::ValuesIn(c_inputCases),
                         [](const testing::TestParamInfo<t_inputCase>& info) {
                             // gtest appends this to the suite's name in place of a running
                             // number, so a failing case can be read off its name.
                             return std::string(info.param.name);
                         });

TEST_F(PlotTest, HoveredOnlyOverThePlotArea) {
    t_plotCall call;
    t_plotFrame plot = frame(call);
    gui.moveMouse(plot.pos + plot.size * 0.5f);
    // The frame after a move lets the hover state catch up, and the frame after that is the one
    // checked.
    frame(call);
    EXPECT_TRUE(frame(call).hovered);
    gui.moveMouse(ImVec2(plot.pos.x - 3, plot.pos.y + 10)); // on the y tick labels
    frame(call);
    EXPECT_FALSE(frame(call).hovered);
}

// Prints the value with three decimals and the unit given as user data.
int unitFormatter(double value, char* buff, int size, void* unit) {
    return std::snprintf(buff, static_cast<size_t>(size), "%.3f %s", value,
                         static_cast<const char*>(unit));
}

// A line for the mouse text: `count` points from x 2000 on, `step` apart.
struct t_readoutLine {
    int count;
    // Below 1 the points lie closer than whole samples, which is how the dense cases get several
    // points into one pixel column.
    double step;
    double (*y)(int i);
};

double rampY(int i) {
    // Neighbouring points differ by 0.0003, so a formatter with four decimals tells them apart.
    // Over 100 points the ramp goes from -0.9 to -0.8703 and stays inside the y limits of -1 to 1.
    return -0.9 + 0.0003 * i;
}

// Down and up from point to point, an envelope that widens to the right.
double zigzagY(int i) {
    // From i = 2250 on the points lie at or beyond the y limits of -1 to 1. A mouse 0.7 across
    // 6000 points is near i = 4200, where the values are about -1.78 and 1.78, so the readout has
    // to give the data's values and not clipped ones.
    return (i % 2 == 0 ? -1 : 1) * (0.1 + 0.0004 * i);
}

double gapY(int i) {
    // Points 20 to 39 are missing. A mouse 0.3 across 100 points is near point 30, in the middle
    // of the gap.
    return i >= 20 && i < 40 ? c_nan : 0.25;
}

// The zigzag with every third point a gap.
double gappedZigzagY(int i) {
    // What is left still has both signs next to each other, such as points 1 and 2 or 4 and 5, so
    // a dense column keeps a low and a high value.
    return i % 3 == 0 ? c_nan : zigzagY(i);
}

// A plot call together with the data it draws, so the arrays live as long as the callbacks that
// read them.
struct t_readoutCall {
    t_plotCall call;
    std::vector<double> xs;
    std::vector<double> ys;

    explicit t_readoutCall(const t_readoutLine& line, ImPlotFlags flags = ImPlotFlags_None) {
        for (int i = 0; i < line.count; ++i) {
            // Starting at 2000 keeps the x value and the array index apart: a readout that printed
            // the index would not match.
            xs.push_back(2000 + i * line.step);
            ys.push_back(line.y(i));
        }
        call.flags = flags;
        // The span is copied into the lambda because `line` is a reference that may be gone by the
        // time a frame runs. With 6000 points at 0.25 the limits are 2000 to 3500, and an area
        // less than 600 px wide holds more than ten points per pixel column.
        call.setup = [span = line.count * line.step] {
            // User data is passed as a non-const pointer, so the literal needs the cast.
            // unitFormatter only reads it.
            ImPlot::SetupAxisFormat(ImAxis_Y1, unitFormatter, const_cast<char*>("mV"));
            ImPlot::SetupAxesLimits(2000, 2000 + span, -1, 1, ImPlotCond_Always);
        };
        // The lambda keeps a pointer to this object, so the object must stay where it was built: a
        // copy's items would still read the vectors of the original.
        call.items = [this] {
            ImPlot::PlotLine("line", xs.data(), ys.data(), static_cast<int>(xs.size()),
                             lineIn(c_red));
        };
    }
};

// The readout: the texts the plot drew that hold ", ".
std::vector<t_drawnText> readouts() {
    std::vector<t_drawnText> found;
    // The tick labels here are whole numbers or a number with its unit and hold no comma, so the
    // separator between x and y picks out the readout.
    for (const t_drawnText& text : drawnLabels())
        if (text.text.find(", ") != std::string::npos) found.push_back(text);
    return found;
}

struct t_mouseTextCase {
    const char* name;
    ImPlotFlags flags;
    bool overArea;
    bool shown;
};

// The readout shows in the plot area's bottom right corner, only while the area is hovered and
// only without ImPlotFlags_NoMouseText.
TEST_F(PlotTest, MouseTextShowsOnlyOverThePlotArea) {
    const t_mouseTextCase cases[] = {
        {"hovered", ImPlotFlags_None, true, true},
        {"NoMouseText", ImPlotFlags_NoMouseText, true, false},
        {"on the tick labels", ImPlotFlags_None, false, false},
    };
    for (const t_mouseTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const t_readoutCall line({100, 1, rampY}, c.flags);
        t_plotFrame plot = frame(line.call);
        // Over the area the mouse is in the upper left part, away from the corner where the
        // readout is expected. The other place is 3 px left of the area, on the plot item but off
        // its data.
        const ImVec2 mouse = c.overArea ? ImFloor(plot.pos + plot.size * ImVec2(0.3f, 0.25f))
                                        : ImVec2(plot.pos.x - 3, plot.pos.y + 10);
        gui.moveMouse(mouse);
        frame(line.call);
        plot = frame(line.call);
        const std::vector<t_drawnText> shown = readouts();
        ASSERT_EQ(shown.size(), c.shown ? 1u : 0u);
        if (!c.shown) continue;
        const ImRect area(plot.pos, plot.pos + plot.size);
        EXPECT_TRUE(area.Contains(ImRect(shown[0].min, shown[0].max)));
        // The text's upper left corner lies past the centre both ways, which puts the whole text
        // in the bottom right quarter.
        EXPECT_GT(shown[0].min.x, area.GetCenter().x);
        EXPECT_GT(shown[0].min.y, area.GetCenter().y);
    }
}

struct t_readoutCase {
    const char* name;
    t_readoutLine line;
    float across; // the mouse's place across the plot area
};

// The sample under the mouse and its value, whatever the mouse's height: the nearest point
// along x where the points are sparse, the lowest and the highest in the mouse's pixel column
// where they are dense, no value at a gap.
TEST_F(PlotTest, MouseTextGivesTheDataAtTheMousesColumnAtAnyHeight) {
    const t_readoutCase cases[] = {
        {"sparse: the nearest point", {100, 1, rampY}, 0.3f},
        {"dense: the column's extremes", {6000, 0.25, zigzagY}, 0.7f},
        {"a gap: no value", {100, 1, gapY}, 0.3f},
        {"dense with gaps: the column's values", {6000, 0.25, gappedZigzagY}, 0.7f},
    };
    for (const t_readoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const t_readoutCall line(c.line);
        t_plotFrame plot = frame(line.call);
        // Rounded down as Dear ImGui does with the mouse, so the column worked out here is the one
        // the plot sees.
        const float mouseX = std::floor(plot.pos.x + plot.size.x * c.across);
        // The data's own digits, as the axis's formatter writes them.
        double low = INFINITY;
        double high = -INFINITY;
        double nearest = 0;
        float nearestDistance = FLT_MAX;
        // One pass collects both possible answers: the lowest and highest value in the mouse's
        // pixel column, and the index of the point nearest to the mouse along x.
        for (size_t i = 0; i < line.xs.size(); ++i) {
            const float pixel = pixelOf(plot, line.xs[i]);
            // NaN points are left out of the extremes but not out of the nearest point below,
            // because a nearest point that is a gap is what "no value" stands for.
            if (std::floor(pixel) == mouseX && !std::isnan(line.ys[i])) {
                low = std::min(low, line.ys[i]);
                high = std::max(high, line.ys[i]);
            }
            if (std::fabs(pixel - mouseX) < nearestDistance) {
                nearestDistance = std::fabs(pixel - mouseX);
                nearest = static_cast<double>(i);
            }
        }
        char expected[96];
        const double span = c.line.count * c.line.step;
        // True only if the column holds at least two different values. With one point the two are
        // equal, and with none they are still the infinities the wrong way round, so both fall
        // through to the nearest point.
        if (low < high) {
            // A dense column belongs to no single point, so the sample is the x under the mouse,
            // rounded. For a span of 1500 in an area 500 px wide, a mouse 350 px in gives 2000 +
            // 1050 = 3050.
            const double sample = std::round(2000 + span * (mouseX - plot.pos.x) / plot.size.x);
            std::snprintf(expected, sizeof expected, "%.0f, %.3f mV to %.3f mV", sample, low, high);
        } else if (std::isnan(line.ys[static_cast<size_t>(nearest)])) {
            std::snprintf(expected, sizeof expected, "%.0f, no value",
                          line.xs[static_cast<size_t>(nearest)]);
        } else {
            std::snprintf(expected, sizeof expected, "%.0f, %.3f mV",
                          line.xs[static_cast<size_t>(nearest)],
                          line.ys[static_cast<size_t>(nearest)]);
        }
        // The expected text is worked out once, outside this loop, since the mouse's height must
        // make no difference to it.
        for (const float height : {0.05f, 0.5f, 0.95f}) {
            SCOPED_TRACE(height);
            gui.moveMouse(ImVec2(mouseX, std::floor(plot.pos.y + plot.size.y * height)));
            frame(line.call);
            plot = frame(line.call);
            const std::vector<t_drawnText> shown = readouts();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, expected);
        }
    }
}

// The y of the mouse text through its own formatter, given the value of a pixel.
TEST_F(PlotTest, MouseTextFormatterGetsTheValueOfAPixel) {
    t_readoutCall line({100, 1, rampY});
    // A copy taken before the member is replaced. The new setup calls the old one through it;
    // going through line.call.setup instead would make it call itself.
    const auto setup = line.call.setup;
    line.call.setup = [setup] {
        setup();
        ImPlot::SetupMouseTextFormat(
            ImAxis_Y1,
            [](double value, double pixel, char* buff, int size, void*) {
                return std::snprintf(buff, static_cast<size_t>(size), "%.4f per %.6f", value,
                                     pixel);
            },
            nullptr);
    };
    t_plotFrame plot = frame(line.call);
    const ImVec2 mouse = ImFloor(plot.pos + plot.size * ImVec2(0.5f, 0.5f));
    gui.moveMouse(mouse);
    frame(line.call);
    plot = frame(line.call);
    const std::vector<t_drawnText> shown = readouts();
    ASSERT_EQ(shown.size(), 1u);
    // The points are one sample apart, so rounding the x under the mouse gives the nearest point's
    // x. Subtracting 2000 turns it into the index for rampY.
    const double sample = std::round(2000 + 100 * (mouse.x - plot.pos.x) / plot.size.x);
    char expected[64];
    // The last argument is the y value of one pixel: the limits -1 to 1 span 2, divided by the
    // height of the area. At a height of 400 px it would be 0.005.
    std::snprintf(expected, sizeof expected, "%.0f, %.4f per %.6f", sample,
                  rampY(static_cast<int>(sample) - 2000), 2.0 / plot.size.y);
    EXPECT_EQ(shown[0].text, expected);
}

// No line runs through the readout: each pixel under its text was last covered by an opaque
// fill that is not the line, however densely the line fills the plot.
TEST_F(PlotTest, MouseTextHasABackdropOverTheLine) {
    // 12000 points swing between -0.99 and 0.99 over less than 600 px, about twenty or more to a
    // pixel column, so the line covers the place of the readout as well.
    const t_readoutCall line({12000, 0.1, [](int i) { return i % 2 == 0 ? -0.99 : 0.99; }});
    const t_plotFrame plot = frame(line.call);
    gui.moveMouse(ImFloor(plot.pos + plot.size * ImVec2(0.5f, 0.5f)));
    frame(line.call);
    frame(line.call);
    const std::vector<t_drawnText> shown = readouts();
    ASSERT_EQ(shown.size(), 1u);
    const ImRect text(shown[0].min, shown[0].max);
    // Plain fills take their texture coordinates from the font atlas's white pixel, while glyphs
    // point at their own spot. Comparing with it keeps the readout's letters out of the count.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImU32 lineRgb = ImGui::ColorConvertFloat4ToU32(c_red) & ~IM_COL32_A_MASK;
    const int columns = static_cast<int>(text.GetWidth());
    const int rows = static_cast<int>(text.GetHeight());
    // The colour of the last opaque fill over each pixel under the text. Zero can stand for "not
    // covered" because an opaque colour has a non-zero alpha.
    std::vector<ImU32> last(static_cast<size_t>(columns * rows), 0);
    forEachTriangle(c_window, [&](const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c) {
        const bool solid = a.uv.x == white.x && a.uv.y == white.y &&
                           (a.col >> IM_COL32_A_SHIFT) == 255 &&
                           (b.col >> IM_COL32_A_SHIFT) == 255 && (c.col >> IM_COL32_A_SHIFT) == 255;
        if (!solid) return;
        // A raster per triangle tells which pixels that triangle covers. Triangles come in drawing
        // order, so a later one overwrites the colour of an earlier one, just as it does on the
        // screen.
        t_raster raster(text.Min, columns, rows);
        raster.fill(t_shadedTriangle{{{a.pos, a.uv, 1}, {b.pos, b.uv, 1}, {c.pos, c.uv, 1}}});
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                if (raster.count(x, y) > 0) last[static_cast<size_t>(y * columns + x)] = a.col;
    });
    int lineOnTop = 0;
    int bare = 0;
    for (const ImU32 colour : last) {
        // A pixel fails in one of two ways: the line was drawn over it last, or no opaque fill
        // reached it at all.
        lineOnTop += (colour & ~IM_COL32_A_MASK) == lineRgb ? 1 : 0;
        bare += colour == 0 ? 1 : 0;
    }
    EXPECT_EQ(lineOnTop, 0) << "of " << last.size() << " pixels under the readout";
    EXPECT_EQ(bare, 0) << "of " << last.size() << " pixels under the readout";
}

TEST_F(PlotTest, GridLinesAreOnePixelWideAndCrisp) {
    const ImVec4 border = ImGui::GetStyle().Colors[ImGuiCol_Border];
    // Grid lines are expected in the border colour at half its alpha.
    const float gridAlpha = border.w * 0.5f;
    for (const bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "x grid" : "y grid");
        t_plotCall call;
        call.id = vertical ? "XGrid" : "YGrid";
        call.setup = [vertical] {
            // One direction at a time, so the other's lines do not cross the scanned line.
            ImPlot::SetupAxes(nullptr, nullptr, vertical ? 0 : ImPlotAxisFlags_NoGridLines,
                              vertical ? ImPlotAxisFlags_NoGridLines : 0);
            ImPlot::SetupAxesLimits(0, 1000, 0, 1, ImPlotCond_Always);
        };
        const t_plotFrame plot = frame(call);
        // The raster starts on a whole pixel, so its cells match the pixels of the screen and a
        // line between two pixels shows up as two partly covered cells.
        const ImVec2 origin = ImFloor(plot.pos);
        t_raster raster(origin, static_cast<int>(plot.size.x), static_cast<int>(plot.size.y));
        raster.fill(shadedTriangles(c_window, border));

        // Across the middle of the plot area, inside its border and away from the tick marks.
        const int length = vertical ? raster.width() : raster.height();
        // The scan runs across the lines: along a row for the vertical lines of the x grid, along
        // a column for the horizontal lines of the y grid.
        const int across = (vertical ? raster.height() : raster.width()) / 2;
        int lines = 0;
        // Starting at 2 and stopping early skips the border at both ends, and it keeps the look at
        // cell i + 1 inside the raster.
        for (int i = 2; i + 2 < length; ++i) {
            const float alpha = vertical ? raster.coverage(i, across) : raster.coverage(across, i);
            if (alpha == 0) continue;
            ++lines;
            // The tolerance allows for alpha being stored in 8 bits. A line spread over two pixels
            // would have too little alpha here and leave some in the next pixel.
            EXPECT_NEAR(alpha, gridAlpha, 1.5f / 255) << "at " << i;
            const float next =
                vertical ? raster.coverage(i + 1, across) : raster.coverage(across, i + 1);
            EXPECT_EQ(next, 0) << "the line at " << i << " spreads into the next pixel";
        }
        // Without a minimum the loop would also pass on a plot that draws no grid at all.
        EXPECT_GE(lines, 3);
    }
}

//-------------------------------------------------------------------------------------------------
// Auto-fit
//-------------------------------------------------------------------------------------------------

TEST_F(PlotTest, AutoFitUsesFiniteDataOfTheSameFrame) {
    // The last point has a finite y of 100 but no x, so it must not widen the fit. Together with
    // the gap and the infinities in ys, this leaves 2 to 4.5 as the data to fit.
    const double xs[] = {0, 1, 2, 3, 4, 5, 6, c_nan};
    const double ys[] = {2, 3, c_nan, 4, 4.5, c_inf, -c_inf, 100};
    t_plotCall call;
    call.setup = [] {
        ImPlot::SetupAxisLimits(ImAxis_X1, 0, 6, ImPlotCond_Always);
        ImPlot::SetupAxis(ImAxis_Y1, nullptr, ImPlotAxisFlags_AutoFit);
    };
    call.items = [&] { ImPlot::PlotLine("line", xs, ys, 8, lineIn(c_red)); };
    const t_plotFrame first = frame(call);

    // Drawn with this frame's fit: the lowest point at the bottom, the highest at the top.
    const ImRect line = boundsOf(c_red, first.frame);
    // Screen y grows downwards, so the box's Max.y belongs to the lowest value.
    EXPECT_NEAR(line.Max.y, first.pos.y + first.size.y, 2.0f);
    EXPECT_NEAR(line.Min.y, first.pos.y, 2.0f);
    const t_plotFrame second = frame(call);
    expectFitted(second.limits.Y, 2, 4.5, second.size.y);
}

struct t_fitCase {
    double value;
    ImPlotRange expected;
};

TEST_F(PlotTest, AutoFitPadsASingleValue) {
    // A single value gets a tenth of its size on each side: 3 gives 2.7 to 3.3, and -20 gives -22
    // to -18. A tenth of zero would leave no span, so zero gets 0.5 on each side.
    const t_fitCase cases[] = {{3, {2.7, 3.3}}, {-20, {-22, -18}}, {0, {-0.5, 0.5}}};
    int index = 0;
    for (const t_fitCase& c : cases) {
        const double ys[] = {c.value, c.value, c.value};
        t_plotCall call;
        // A new id per case, so no case starts from the limits another one stored. The string has
        // to outlive both frames because the call keeps only a pointer to it.
        const std::string id = "Fit" + std::to_string(index++);
        call.id = id.c_str();
        call.setup = [] { ImPlot::SetupAxis(ImAxis_Y1, nullptr, ImPlotAxisFlags_AutoFit); };
        call.items = [&] { ImPlot::PlotLine("line", ys, 3); };
        frame(call);
        expectRange(frame(call).limits.Y, c.expected.Min, c.expected.Max);
    }
}

TEST_F(PlotTest, AutoFitKeepsLimitsWithoutFiniteData) {
    std::vector<double> ys = {2, 4};
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxis(ImAxis_Y1, nullptr, ImPlotAxisFlags_AutoFit); };
    call.items = [&] { ImPlot::PlotLine("line", ys.data(), static_cast<int>(ys.size())); };
    frame(call);
    // The lambda holds the vector by reference, so the next frames draw these values under the
    // same id. With nothing finite to fit, the limits from 2 and 4 have to remain.
    ys = {c_nan, c_inf};
    frame(call);
    const t_plotFrame plot = frame(call);
    expectFitted(plot.limits.Y, 2, 4, plot.size.y);
}

TEST_F(PlotTest, WithoutAutoFitYKeepsItsLimits) {
    const double ys[] = {-50, 50};
    t_plotCall call;
    call.items = [&] { ImPlot::PlotLine("line", ys, 2); };
    frame(call);
    // The data reaches from -50 to 50, yet the axis stays on its default of 0 to 1, because
    // fitting has to be asked for.
    expectRange(frame(call).limits.Y, 0, 1);
}

//-------------------------------------------------------------------------------------------------
// Drawing
//-------------------------------------------------------------------------------------------------

TEST_F(PlotTest, NaNPointLeavesAGap) {
    const double ys[] = {0.2, 0.8, 0.2, c_nan, 0.8, 0.2, 0.8};
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxisLimits(ImAxis_X1, 0, 6, ImPlotCond_Always); };
    call.items = [&] { ImPlot::PlotLine("line", ys, 7, 1, 0, lineIn(c_red)); };
    frame(call);
    const t_plotFrame plot = frame(call);

    const std::vector<t_triangle> triangles = trianglesOf(c_red);
    ASSERT_FALSE(triangles.empty());
    // The points stand at x = 0 to 6, so the missing one is at 3. A segment joining points 2 and 4
    // would need a triangle with corners on both sides of this pixel.
    const float gapX = pixelOf(plot, 3);
    for (const t_triangle& t : triangles) {
        const float minX = std::min({t.points[0].x, t.points[1].x, t.points[2].x});
        const float maxX = std::max({t.points[0].x, t.points[1].x, t.points[2].x});
        EXPECT_FALSE(minX < gapX && maxX > gapX) << "a segment crosses the NaN point";
    }
    // Both sides are still drawn.
    EXPECT_LT(boundsOf(c_red, plot.frame).Min.x, pixelOf(plot, 1));
    EXPECT_GT(boundsOf(c_red, plot.frame).Max.x, pixelOf(plot, 5));
}

TEST_F(PlotTest, LargeXKeepsSubPixelPlaces) {
    // Floats cannot tell 1e9 from 1e9 + 10; the mapping must subtract before converting.
    constexpr double c_start = 1e9;
    const double xs[] = {c_start, c_start + 5, c_start + 10};
    const double ys[] = {0.5, 0.5, 0.5};
    t_plotCall call;
    call.setup = [] {
        ImPlot::SetupAxisLimits(ImAxis_X1, c_start - 10, c_start + 20, ImPlotCond_Always);
    };
    call.items = [&] { ImPlot::PlotLine("line", xs, ys, 3, lineIn(c_red)); };
    const t_plotFrame plot = frame(call);
    const ImRect line = boundsOf(c_red, plot.frame);
    // The limits span 30 samples and start 10 before the first point, so the line runs from 10/30
    // to 20/30 of the width. Floats near 1e9 are 64 apart and would put all three points in one
    // place.
    EXPECT_NEAR(line.Min.x, plot.pos.x + plot.size.x / 3, 2.0f);
    EXPECT_NEAR(line.Max.x, plot.pos.x + plot.size.x * 2 / 3, 2.0f);
}

// The extent along the row `y` of the union of triangles that reaches `x`, or 0 when none
// covers x. Triangles are taken with their whole geometry, anti-aliased fringe included.
float coveredWidth(const std::vector<t_triangle>& triangles, float y, float x) {
    // One interval per triangle that the row cuts. They are sorted and merged into runs
    // afterwards, and the run that holds x gives the width.
    std::vector<std::pair<float, float>> spans;
    for (const t_triangle& t : triangles) {
        float lo = FLT_MAX;
        float hi = -FLT_MAX;
        for (int e = 0; e < 3; ++e) {
            const ImVec2 a = t.points[e];
            const ImVec2 b = t.points[(e + 1) % 3];
            // Skips edges with both ends on the same side of the row, and level edges, which would
            // divide by zero below. An edge that only touches the row has a product of 0 and
            // counts.
            if ((a.y - y) * (b.y - y) > 0 || a.y == b.y) continue;
            // The x at which the edge meets the row. An edge from (0, 0) to (10, 20) meets the row
            // y = 5 at x = 2.5.
            const float at = a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
            lo = std::min(lo, at);
            hi = std::max(hi, at);
        }
        if (lo <= hi) spans.emplace_back(lo, hi);
    }
    // Sorted by left end, a span can only extend the current run or start a new one further right.
    std::sort(spans.begin(), spans.end());
    float start = 0;
    // Lies before any span, so the first one opens a run. With no spans it stays there, the last
    // line's test on x fails and the result is 0.
    float end = -FLT_MAX;
    for (const auto& span : spans) {
        if (span.first > end) {
            // The run just finished holds x, so it is the answer. With the spans 1 to 3, 2 to 5
            // and 8 to 9 and x = 4, the first two merge into 1 to 5, the third triggers this
            // break, and the width is 4.
            if (end >= x && start <= x) break;
            start = span.first;
        }
        end = std::max(end, span.second);
    }
    return start <= x && x <= end ? end - start : 0;
}

struct t_strokeCase {
    const char* name;
    float weight;
    bool antiAliased;
};

// gtest finds this by its name and prints the case's name in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const t_strokeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotStrokes : public PlotTest, public testing::WithParamInterface<t_strokeCase> {
protected:
    // gtest calls this after the fixture's `gui` member has been built, so the style changed is
    // the one this test draws with.
    void SetUp() override { ImGui::GetStyle().AntiAliasedLines = GetParam().antiAliased; }

    t_plotFrame drawLine(const std::vector<double>& ys, double yMin, double yMax) {
        t_plotCall call;
        call.setup = [&] {
            // The first and the last point lie on the edges of the area. This needs at least two
            // points, since one would give limits without a span.
            ImPlot::SetupAxesLimits(0, double(ys.size() - 1), yMin, yMax, ImPlotCond_Always);
        };
        call.items = [&] {
            ImPlotSpec spec = lineIn(c_red);
            spec.LineWeight = GetParam().weight;
            ImPlot::PlotLine("line", ys.data(), int(ys.size()), 1, 0, spec);
        };
        return frame(call);
    }

    ImVec2 pixelAt(const t_plotFrame& plot, double x, double y, double yMin, double yMax) {
        // The y axis points up and the screen's y down, so the distance is measured from yMax. For
        // limits -1 to 1, y = 1 is the top edge and y = -1 the bottom edge.
        const float py = plot.pos.y + float((yMax - y) / (yMax - yMin)) * plot.size.y;
        return ImVec2(pixelOf(plot, x), py);
    }
};

// The min/max pairs of a zoomed-out view: every segment is a sharp reversal of the last.
TEST_P(PlotStrokes, ZigzagSegmentsKeepTheirWidth) {
    // 200 points in less than 600 px leave under about 3 px between neighbours, so the line goes
    // almost straight up and down.
    std::vector<double> ys(200);
    for (size_t i = 0; i < ys.size(); ++i)
        ys[i] = i % 2 == 0 ? -1 : 1;
    const t_plotFrame plot = drawLine(ys, -1.2, 1.2);
    const std::vector<t_triangle> triangles = trianglesOf(c_red);
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const ImVec2 a = pixelAt(plot, double(i), ys[i], -1.2, 1.2);
        const ImVec2 b = pixelAt(plot, double(i + 1), ys[i + 1], -1.2, 1.2);
        const ImVec2 middle = (a + b) * 0.5f;
        // A level cut through a sloping stroke is at least as wide as the stroke itself, so the
        // line's weight is the lower bound. Measuring halfway along keeps clear of the joins at
        // both ends.
        ASSERT_GE(coveredWidth(triangles, middle.y, middle.x), GetParam().weight)
            << "segment " << i << " lost its width";
    }
}

// A single-sample spike reaches its tip, and its flanks keep their width up to it.
TEST_P(PlotStrokes, SpikeReachesItsTip) {
    std::vector<double> ys(100, 0.0);
    ys[50] = 1;
    const t_plotFrame plot = drawLine(ys, -0.1, 1.1);
    const ImVec2 tip = pixelAt(plot, 50, 1, -0.1, 1.1);
    const std::vector<t_triangle> triangles = trianglesOf(c_red);
    float top = FLT_MAX;
    for (const t_triangle& t : triangles) {
        // The smallest y is the highest place on the screen that the stroke reaches.
        for (const ImVec2& p : t.points)
            top = std::min(top, p.y);
    }
    EXPECT_LE(top, tip.y + 0.5f) << "the spike stops short of its tip";
    // The rows just below the tip are where the two flanks meet and where a join that was cut
    // short would show first.
    for (const float below : {1.0f, 2.0f, 4.0f}) {
        EXPECT_GE(coveredWidth(triangles, tip.y + below, tip.x), GetParam().weight)
            << below << " px below the tip";
    }
}

// Auto-fitted y keeps the extremes off the border line: the whole stroke at the highest and at
// the lowest point, fringe included, lies inside the border, with no more than a pixel to spare.
TEST_P(PlotStrokes, AutoFitDrawsTheExtremesWholeInsideTheBorder) {
    struct t_shape {
        const char* name;
        std::vector<double> ys;
    };
    const t_shape shapes[] = {
        {"spike up", {0, 0, 0, 1, 0, 0, 0}},
        {"spike down", {0, 0, 0, -1, 0, 0, 0}},
        {"flat at both extremes", {-2, -2, -2, 5, 5, 5}},
        {"zigzag", {-1, 1, -1, 1, -1, 1, -1, 1}},
        {"tiny span", {3.2995, 3.3005, 3.2995, 3.3005}},
    };
    int index = 0;
    for (const t_shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        t_plotCall call;
        // Each shape gets its own id, so its fit cannot start from the limits of the shape before.
        const std::string id = "Fit" + std::to_string(index++);
        call.id = id.c_str();
        call.setup = [&] {
            ImPlot::SetupAxisLimits(ImAxis_X1, 0, double(shape.ys.size() - 1), ImPlotCond_Always);
            ImPlot::SetupAxis(ImAxis_Y1, nullptr, ImPlotAxisFlags_AutoFit);
        };
        call.items = [&] {
            ImPlotSpec spec = lineIn(c_red);
            spec.LineWeight = GetParam().weight;
            ImPlot::PlotLine("line", shape.ys.data(), int(shape.ys.size()), 1, 0, spec);
        };
        // One frame is enough, because the line is drawn with the fit of the same frame. The fit
        // shows up a frame later only in the reported limits, which this test does not read.
        const t_plotFrame plot = frame(call);
        const ImRect stroke = boundsOf(c_red, plot.frame);
        // The border line takes the outermost pixel row at the top and at the bottom.
        const float top = plot.pos.y + 1;
        const float bottom = plot.pos.y + plot.size.y - 1;
        // Allows for float rounding only; the limits being checked are whole pixels.
        constexpr float c_slack = 1e-3f;
        EXPECT_GE(stroke.Min.y, top - c_slack) << "the highest point touches the border";
        EXPECT_LE(stroke.Max.y, bottom + c_slack) << "the lowest point touches the border";
        EXPECT_LE(stroke.Min.y, top + 1 + c_slack) << "more room than a line needs at the top";
        EXPECT_GE(stroke.Max.y, bottom - 1 - c_slack) << "more room than needed at the bottom";
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, PlotStrokes,
                         testing::Values(t_strokeCase{"Thin", 1, true},
                                         t_strokeCase{"ThinAliased", 1, false},
                                         t_strokeCase{"Thick", 3, true},
                                         t_strokeCase{"ThickAliased", 3, false}),
                         [](const auto& info) { return info.param.name; });

// Four plots of 2560 pixel columns at two points per column, as the plot windows ask for at
// their widest. Without the renderer's vertex offset, each window's list must stay within
// 16-bit indices; with it, the lines may go past and split into several commands.
struct t_budgetCase {
    const char* name;
    bool vertexOffset;
    bool windowPerPlot;
};

void PrintTo(const t_budgetCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotBudget : public PlotTest, public testing::WithParamInterface<t_budgetCase> {};

TEST_P(PlotBudget, WidestPlotsDrawWhole) {
    constexpr int c_columns = 2560;
    // Two points per pixel column, a low one and a high one, which makes the line reverse at each
    // point.
    constexpr int c_points = 2 * c_columns;
    ImGuiIO& io = ImGui::GetIO();
    // Tells Dear ImGui that the renderer cannot add an offset to the indices, so one draw list has
    // to manage with 16-bit ones. It has to be cleared before the first frame is drawn.
    if (!GetParam().vertexOffset) io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    // Tall enough for four windows of 900 px one below the other and wide enough for 2800 px, so
    // no plot falls off the display.
    gui.setDisplaySize(ImVec2(3000, 4000));
    std::vector<double> ys(c_points);
    for (int i = 0; i < c_points; ++i)
        ys[i] = (i % 2 == 0 ? -1 : 1) * (0.5 + 0.5 * std::sin(i * 0.001));
    const char* windows[] = {"Plot0", "Plot1", "Plot2", "Plot3"};
    std::vector<t_plotFrame> plots(4);
    const auto drawAll = [&] {
        for (int p = 0; p < 4; ++p) {
            // With a single window, each round calls Begin with the same name, which appends to
            // that window and so puts the four plots into one draw list.
            const int window = GetParam().windowPerPlot ? p : 0;
            ImGui::SetNextWindowPos(ImVec2(0, window * 900.0f), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(2800, GetParam().windowPerPlot ? 900.0f : 4000.0f));
            ImGui::Begin(windows[window], nullptr, ImGuiWindowFlags_NoTitleBar);
            t_plotCall call;
            call.id = windows[p];
            // The extra 100 px are room for the axis labels and the padding beside the plot area.
            call.size = ImVec2(c_columns + 100, 200);
            call.setup = [] { ImPlot::SetupAxesLimits(0, c_points - 1, -1, 1, ImPlotCond_Always); };
            call.items = [&] {
                ImPlot::PlotLine("line", ys.data(), c_points, 1, 0, lineIn(c_red));
            };
            plots[p] = drawPlot(call);
            ImGui::End();
        }
    };
    gui.frame(drawAll);
    gui.frame(drawAll);

    for (const char* name : windows) {
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        // In the single-window case the other three names were never opened, so the lookup returns
        // null for them.
        if (window == nullptr || window->DrawList->VtxBuffer.Size == 0) continue;
        const ImDrawList* list = window->DrawList;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                // A command's indices count from its own vertex offset, so both parts are needed
                // to reach the vertex. The result must lie inside the buffer.
                const unsigned vertex = cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i];
                ASSERT_LT(vertex, unsigned(list->VtxBuffer.Size)) << name;
            }
            if (!GetParam().vertexOffset) {
                // Splitting the list by offset is not open to a renderer without that ability, so
                // each command has to start at vertex 0.
                ASSERT_EQ(cmd.VtxOffset, 0u) << name;
            }
        }
        if (!GetParam().vertexOffset) {
            // 16-bit indices reach 65536 vertices, so the list of a window has to stay below that.
            EXPECT_LT(list->VtxBuffer.Size, 1 << 16) << name;
        }
    }
    for (int p = 0; p < 4; ++p) {
        ASSERT_TRUE(plots[p].shown);
        // The x limits end at the last point, so this is the right edge of the plot area.
        const float lastColumn = pixelOf(plots[p], c_points - 1);
        // The last segment is drawn: the line reaches the last point's column.
        const char* window = windows[GetParam().windowPerPlot ? p : 0];
        const ImRect line = boundsOf(c_red, plots[p].frame, window);
        EXPECT_LE(line.Min.x, plots[p].pos.x + 1) << "plot " << p;
        EXPECT_GE(line.Max.x, lastColumn - 1) << "plot " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PlotBudget,
                         testing::Values(t_budgetCase{"OneWindowWithVertexOffset", true, false},
                                         t_budgetCase{"WindowEachWithVertexOffset", true, true},
                                         t_budgetCase{"WindowEachWithoutVertexOffset", false,
                                                      true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PlotTest, ShadedFillsToZeroOnEachSide) {
    // The first and the third of the four segments cross zero. The other two stay on one side, one
    // above and one below.
    const double ys[] = {-1, 1, 0.5, -0.5, -1};
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxesLimits(0, 4, -2, 2, ImPlotCond_Always); };
    call.items = [&] {
        ImPlotSpec spec = lineIn(c_red);
        spec.Flags = ImPlotLineFlags_Shaded;
        spec.FillColor = c_blue;
        spec.FillAlpha = 0.3f;
        ImPlot::PlotLine("load", ys, 5, 1, 0, spec);
    };
    const t_plotFrame plot = frame(call);

    const std::vector<t_triangle> fill = trianglesOf(c_blue);
    // Four segments, two of them crossing zero: at least two triangles each.
    EXPECT_GE(fill.size(), 8u);
    // The limits -2 to 2 put zero in the middle of the area's height.
    const float zero = plot.pos.y + plot.size.y * 0.5f;
    for (const t_triangle& t : fill) {
        const float minY = std::min({t.points[0].y, t.points[1].y, t.points[2].y});
        const float maxY = std::max({t.points[0].y, t.points[1].y, t.points[2].y});
        // A segment that crosses zero has to be split there. The half pixel on each side keeps
        // float rounding from counting as a crossing.
        EXPECT_FALSE(minY < zero - 0.5f && maxY > zero + 0.5f) << "fill crosses y = 0";
    }
    const ImU32 fillColor = ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0, 1, 0.3f));
    const ImDrawList* drawList = ImGui::FindWindowByName(c_window)->DrawList;
    // trianglesOf ignores alpha, so the fill's alpha of 0.3 is checked separately against the full
    // vertex colour.
    EXPECT_TRUE(std::any_of(drawList->VtxBuffer.begin(), drawList->VtxBuffer.end(),
                            [&](const ImDrawVert& v) { return v.col == fillColor; }));
}

TEST_F(PlotTest, AutomaticColoursFollowTheColormap) {
    const ImVec4 colors[] = {ImVec4(1, 0, 1, 1), ImVec4(0, 1, 1, 1)};
    const ImPlotColormap cmap = ImPlot::AddColormap("TestPair", colors, 2);
    const double ys[] = {0.2, 0.8};
    t_plotCall call;
    call.items = [&] {
        // Neither line names a colour, so they take the colormap's colours in the order in which
        // they are submitted.
        ImPlot::PlotLine("first", ys, 2);
        ImPlot::PlotLine("second", ys, 2, 0.5);
    };
    gui.frame([&] {
        // The colormap has to be current while the lines are drawn, and the push needs its pop so
        // that the stack is balanced at the end.
        ImPlot::PushColormap(cmap);
        inWindow([&] { drawPlot(call); });
        ImPlot::PopColormap();
    });
    EXPECT_FALSE(trianglesOf(colors[0]).empty());
    EXPECT_FALSE(trianglesOf(colors[1]).empty());
}

TEST_F(PlotTest, YLabelReadsBottomToTop) {
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxes("x", "WWWWWWWWWWWW"); };
    const t_plotFrame plot = frame(call);
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // A strip at the left edge, as wide as the padding of 10 px and one line of text. The tick
    // labels have the same colour, and the strip keeps them out of the box.
    const ImRect column(plot.frame.Min,
                        ImVec2(plot.frame.Min.x + 10 + ImGui::GetFontSize(), plot.frame.Max.y));
    const ImRect label = boundsOf(text, column);
    ASSERT_GT(label.GetWidth(), 0);
    // Twelve wide letters in a level row would be much wider than tall. Turned on end, they are
    // more than four times as tall as wide.
    EXPECT_GT(label.GetHeight(), 4 * label.GetWidth());
    EXPECT_NEAR(label.GetCenter().y, plot.pos.y + plot.size.y * 0.5f, 1.0f);
}

TEST_F(PlotTest, FullPointBudgetInOneWindowDraws) {
    // Four shaded plots of 4000 points in one window pass 65536 vertices, which a renderer with
    // 16-bit indices takes in several draw commands.
    constexpr int c_points = 4000;
    std::vector<double> ys(c_points);
    for (int i = 0; i < c_points; ++i)
        ys[i] = std::sin(i * 0.01);
    std::vector<t_plotFrame> plots(4);
    gui.frame([&] {
        inWindow([&] {
            for (int p = 0; p < 4; ++p) {
                t_plotCall call;
                const std::string id = "Budget" + std::to_string(p);
                call.id = id.c_str();
                // Four plots of 200 px fit into the 1000 px high window, so all of them are drawn.
                call.size = ImVec2(800, 200);
                call.setup = [] { ImPlot::SetupAxesLimits(0, c_points, -1, 1, ImPlotCond_Always); };
                call.items = [&] {
                    ImPlotSpec spec = lineIn(c_red);
                    spec.Flags = ImPlotLineFlags_Shaded;
                    ImPlot::PlotLine("wave", ys.data(), c_points, 1, 0, spec);
                };
                plots[p] = drawPlot(call);
            }
        });
    });
    for (const t_plotFrame& plot : plots) {
        ASSERT_TRUE(plot.shown);
        // A box around no vertices has a negative width, so this also fails for a plot whose line
        // is missing.
        EXPECT_GT(boundsOf(c_red, plot.frame).GetWidth(), plot.size.x * 0.9f);
    }
}

//-------------------------------------------------------------------------------------------------
// Layout
//-------------------------------------------------------------------------------------------------

TEST_F(PlotTest, PlotAreaLeavesRoomForAxes) {
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxes("time", "current"); };
    const t_plotFrame plot = frame(call);
    EXPECT_GT(plot.size.x, 0);
    EXPECT_GT(plot.size.y, 0);
    // The 20 px are the padding on both sides, and the two font sizes stand for the axis label and
    // the tick labels. The area has to be smaller than what those leave.
    EXPECT_LT(plot.size.x, 600 - 20 - 2 * ImGui::GetFontSize());
    EXPECT_LT(plot.size.y, 400 - 20 - 2 * ImGui::GetFontSize());
    EXPECT_TRUE(plot.frame.Contains(ImRect(plot.pos, plot.pos + plot.size)));
    EXPECT_FLOAT_EQ(plot.pos.y, plot.frame.Min.y + 10); // no title row
}

TEST_F(PlotTest, UndecoratedPlotWithoutPaddingFillsItsFrame) {
    t_plotCall call;
    call.setup = [] {
        ImPlot::SetupAxes("x", "y", ImPlotAxisFlags_NoDecorations, ImPlotAxisFlags_NoDecorations);
    };
    gui.frame([&] {
        // The style variable has to be pushed before the plot begins, and it is popped in the same
        // frame.
        ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
        inWindow([&] {
            const t_plotFrame plot = drawPlot(call);
            EXPECT_EQ(plot.pos.x, plot.frame.Min.x);
            EXPECT_EQ(plot.pos.y, plot.frame.Min.y);
            EXPECT_EQ(plot.size.x, plot.frame.GetWidth());
            EXPECT_EQ(plot.size.y, plot.frame.GetHeight());
        });
        ImPlot::PopStyleVar();
    });
}

TEST_F(PlotTest, NegativeSizeFillsTheWindowWidth) {
    t_plotCall call;
    call.size = ImVec2(-1, 0);
    float available = 0;
    t_plotFrame plot;
    gui.frame([&] {
        inWindow([&] {
            available = ImGui::GetContentRegionAvail().x;
            plot = drawPlot(call);
        });
    });
    // A negative width is measured from the right end of the free space, so -1 ends one pixel
    // short of it. The height of 0 asks for the default of 300 px.
    EXPECT_FLOAT_EQ(plot.frame.GetWidth(), available - 1);
    EXPECT_FLOAT_EQ(plot.frame.GetHeight(), 300);
}

constexpr char c_longLabel[] = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";

// Prints more than the buffer holds and returns the untruncated length, as snprintf does.
int overlongFormatter(double, char* buff, int size, void*) {
    return std::snprintf(buff, static_cast<size_t>(size), "%s", c_longLabel);
}

// Prints exactly what fits.
int fittingFormatter(double, char* buff, int size, void*) {
    // Leaves one byte for the terminator. It copies size - 1 characters out of c_longLabel, so the
    // buffer offered must not be larger than that array.
    const std::string fitting(c_longLabel, static_cast<size_t>(size - 1));
    return std::snprintf(buff, static_cast<size_t>(size), "%s", fitting.c_str());
}

TEST_F(PlotTest, TickLabelsStayWholeInsideTheFrame) {
    // A tick on each edge of the plot area and no padding: edge labels would stick out.
    t_plotCall call;
    call.setup = [] { ImPlot::SetupAxesLimits(0, 1000, 0, 1, ImPlotCond_Always); };
    // The texts of a plot that has room for its labels. A label that was cut in the second plot
    // would be a text missing from this set.
    std::set<std::string> whole;
    gui.frame([&] { inWindow([&] { drawPlot(call); }); });
    for (const t_drawnText& label : drawnLabels())
        whole.insert(label.text);
    ASSERT_TRUE(whole.count("1000")) << "the padded plot shows every label whole";

    // The same plot is drawn again without padding, so the same labels now have to fit without
    // room at the edges.
    ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
    const t_plotFrame plot = frame(call);
    ImPlot::PopStyleVar();
    const std::vector<t_drawnText> labels = drawnLabels();
    // Makes sure there are enough labels for the loop to mean something.
    EXPECT_GE(labels.size(), 6u);
    for (const t_drawnText& label : labels) {
        EXPECT_TRUE(whole.count(label.text)) << "\"" << label.text << "\" is cut";
        EXPECT_TRUE(plot.frame.Contains(ImRect(label.min, label.max))) << label.text;
    }
}

// The x axis counts samples: at any session length and zoom its labels are whole sample
// numbers with all their digits.
TEST_F(PlotTest, XLabelsAreWholeSampleNumbers) {
    // The ranges mix spans of 3 samples, where ticks could easily fall between samples, with
    // starts so large that a short number format would drop digits.
    const ImPlotRange ranges[] = {
        {0, 3},  {2547700, 2548000}, {900000, 1100000}, {6478318, 6478321}, {1e9 - 1, 1e9 + 2},
        {0, 2e9}};
    for (const ImPlotRange& range : ranges) {
        SCOPED_TRACE(std::to_string(range.Min) + " to " + std::to_string(range.Max));
        t_plotCall call;
        call.setup = [&] {
            ImPlot::SetupAxesLimits(range.Min, range.Max, 0, 1, ImPlotCond_Always);
        };
        const t_plotFrame plot = frame(call);
        std::set<std::string> seen;
        for (const t_drawnText& label : drawnLabels()) {
            // Labels that start below the plot area belong to the x axis. Those that start higher
            // up are y labels and may hold decimals.
            if (label.min.y < plot.pos.y + plot.size.y) continue; // a y label
            // Digits alone rule out a decimal point, a minus sign and an exponent.
            EXPECT_EQ(label.text.find_first_not_of("0123456789"), std::string::npos) << label.text;
            const double value = std::strtod(label.text.c_str(), nullptr);
            EXPECT_GE(value, range.Min) << label.text;
            EXPECT_LE(value, range.Max) << label.text;
            // Ticks between samples, once rounded to whole numbers, would show as the same label
            // twice.
            EXPECT_TRUE(seen.insert(label.text).second) << label.text << " twice";
        }
        EXPECT_GE(seen.size(), 2u);
    }
}

TEST_F(PlotTest, FormatterLongerThanTheBufferIsCutAtTheBuffer) {
    t_plotCall overlong;
    overlong.id = "Overlong";
    overlong.size = ImVec2(800, 200);
    overlong.setup = [] { ImPlot::SetupAxisFormat(ImAxis_Y1, overlongFormatter); };
    t_plotCall fitting = overlong;
    fitting.id = "Fitting";
    fitting.setup = [] { ImPlot::SetupAxisFormat(ImAxis_Y1, fittingFormatter); };
    t_plotFrame a;
    t_plotFrame b;
    gui.frame([&] {
        inWindow([&] {
            a = drawPlot(overlong);
            b = drawPlot(fitting);
        });
    });
    // Both formatters leave the same text in the buffer, so the plots must reserve the same width
    // for labels. Taking the overlong formatter's return value for the text's length would move
    // the first plot's area.
    EXPECT_EQ(a.pos.x, b.pos.x);
    EXPECT_GT(a.size.x, 0);
}

TEST_F(PlotTest, RepeatedIdsWithoutInputsKeepTheirOwnFit) {
    const double ys[3][2] = {{0, 1}, {10, 20}, {100, 300}};
    t_plotFrame plots[3];
    const auto draw = [&] {
        inWindow([&] {
            for (int i = 0; i < 3; ++i) {
                t_plotCall call;
                // Three plots under one id in the same frame. Each must still show the fit of its
                // own data and not that of the plot before it.
                call.id = "##KIVO";
                call.size = ImVec2(300, 120);
                call.flags = ImPlotFlags_NoInputs | ImPlotFlags_NoTitle;
                call.setup = [] {
                    ImPlot::SetupAxes(nullptr, nullptr, ImPlotAxisFlags_NoDecorations,
                                      ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_AutoFit);
                };
                call.items = [&] { ImPlot::PlotLine("load", ys[i], 2, 1, 0, lineIn(c_red)); };
                plots[i] = drawPlot(call);
            }
        });
    };
    // The second frame is needed because the limits are read before the items are drawn.
    gui.frames(2, draw);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(plots[i].shown);
        expectFitted(plots[i].limits.Y, ys[i][0], ys[i][1], plots[i].size.y);
        if (i > 0) {
            // Plots sharing an id must still be laid out one below the other.
            EXPECT_GE(plots[i].frame.Min.y, plots[i - 1].frame.Max.y);
        }
        EXPECT_GT(boundsOf(c_red, plots[i].frame).GetWidth(), 0) << i;
    }
}

//-------------------------------------------------------------------------------------------------
// Colormaps and style
//-------------------------------------------------------------------------------------------------

TEST(PlotColormaps, AddingANameTwiceKeepsTheFirst) {
    // These tests do without the fixture, so each one builds its own context holder.
    HeadlessImGui gui;
    const int before = ImPlot::GetColormapCount();
    const ImU32 first[] = {IM_COL32(1, 2, 3, 255)};
    const ImU32 second[] = {IM_COL32(4, 5, 6, 255), IM_COL32(7, 8, 9, 255)};
    const ImPlotColormap index = ImPlot::AddColormap("Twice", first, 1);
    // The second call has to return the index of the first and add nothing, which the count below
    // confirms.
    EXPECT_EQ(ImPlot::AddColormap("Twice", second, 2), index);
    EXPECT_EQ(ImPlot::GetColormapCount(), before + 1);
    EXPECT_EQ(ImPlot::GetColormapIndex("Twice"), index);
    EXPECT_EQ(ImPlot::GetColormapIndex("Missing"), -1);

    ImPlot::PushColormap("Twice");
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(0)), first[0]);
    // Indices wrap around the number of colours. With the one colour of the first set, 5 gives
    // that colour again; the two colours of the second set would give another.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(5)), first[0]);
    ImPlot::PopColormap();
}

TEST(PlotColormaps, PushAndPopNest) {
    HeadlessImGui gui;
    const ImU32 one[] = {IM_COL32(10, 20, 30, 255), IM_COL32(40, 50, 60, 255)};
    const ImU32 two[] = {IM_COL32(70, 80, 90, 255)};
    ImPlot::AddColormap("One", one, 2);
    ImPlot::AddColormap("Two", two, 1);
    // Taken before the first push, to check at the end that the two pops lead back to the colormap
    // that was current at the start.
    const ImU32 defaultFirst = ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(0));

    ImPlot::PushColormap("One");
    // Negative indices wrap as well: -1 is the last of the two colours.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(-1)), one[1]);
    ImPlot::PushColormap(ImPlot::GetColormapIndex("Two"));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(1)), two[0]);
    ImPlot::PopColormap();
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(0)), one[0]);
    ImPlot::PopColormap();
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(0)), defaultFirst);
}

TEST(PlotContext, CurrentContextFollowsCreateAndDestroy) {
    ImPlotContext* first = ImPlot::CreateContext();
    EXPECT_EQ(ImPlot::GetCurrentContext(), first);
    ImPlotContext* second = ImPlot::CreateContext();
    // Creating a context makes it current only if there is none, so the second one has to be
    // selected by hand.
    EXPECT_EQ(ImPlot::GetCurrentContext(), first);
    ImPlot::SetCurrentContext(second);
    EXPECT_GT(ImPlot::GetColormapCount(), 0);
    // Without an argument it destroys the current context, here the second one, and leaves none
    // current. The first one still exists and is therefore destroyed by its pointer.
    ImPlot::DestroyContext();
    EXPECT_EQ(ImPlot::GetCurrentContext(), nullptr);
    ImPlot::DestroyContext(first);
}

} // namespace
