#pragma once

// The plot layer: line plots drawn with Dear ImGui's draw lists. It offers the part of the
// usual ImPlot interface that the plot windows and the load graphs use, under the same names
// and with the same meaning, so code written against that interface reads the same here.
//
// Behaviour worth knowing:
// - A plot's x limits persist per plot id (in the current window's id stack), default [0, 1].
//   Limits set with ImPlotCond_Always hold for that frame, lock the axis against input and
//   auto-fit in it, and persist; ImPlotCond_Once applies until the plot has been set up once.
// - Inputs (unless ImPlotFlags_NoInputs, only while the plot area is hovered): each wheel notch
//   scales the x span by 1.25 about the x under the mouse (up zooms in), a left drag pans x by
//   the mouse's move since the button went down (not by a move just before it). A right drag
//   selects an x range (unless ImPlotFlags_NoBoxSelect), shown across the whole height;
//   releasing the button zooms x to it, a left press cancels it. Neither zooms x in below a
//   span of 10 (the x axis counts samples). y is never selected, so an auto-fitted y keeps
//   fitting. There is no context menu. Dear ImGui 1.86 scrolls a scrollable window on the same
//   wheel.
// - While the plot area is hovered (unless ImPlotFlags_NoMouseText) the data of the first line
//   at the mouse shows in its bottom right corner, on a backdrop of its own, whatever the
//   mouse's height: "x, y" for the point nearest to the mouse along x, "x, low to high" where
//   the mouse's pixel column holds several points (the x then is the mouse's), "x, no value"
//   at a gap. x is a whole number through the x axis's tick formatter; y goes through the y
//   axis's mouse text formatter (SetupMouseTextFormat), else its tick formatter, given the
//   value of one pixel as its step.
// - The plot area's left and right edges lie on whole pixels: a view that gives one bucket of
//   points for each of its width's pixels lines up with the pixel columns.
// - Grid lines and tick marks are one pixel wide, on whole pixels.
// - ImPlotAxisFlags_AutoFit on y fits all finite points of the same frame (items are drawn at
//   EndPlot), ignoring NaN and infinities, with just enough room at both ends that a line
//   through the lowest or the highest point is drawn whole inside the plot area's border (half
//   the thickest line's weight, its anti-aliased fringe and the border's pixel); a single value
//   v becomes v ± |v| / 10 (± 0.5 at zero); without finite points the previous limits stay.
// - The x axis counts samples: its ticks fall on whole numbers, never less than 1 apart, and
//   without a formatter its labels print them whole with all their digits, however large.
// - A y tick formatter may take the tick step as well (ImPlotStepFormatter), so its labels can
//   carry the digits that tell neighbouring ticks apart.
// - A NaN or infinite coordinate leaves a gap in the line.
// - Where points are sparse the line is drawn segment by segment, each segment a quad of the
//   line's weight with an anti-aliased fringe when the draw list has one. Where they are dense
//   (two neighbouring segments span less than 1.5 pixels, as the min/max pairs of a decimated
//   view always do, and the line moves rightwards) the line is drawn as a band instead: each
//   pixel column it passes through is filled once, from the highest to the lowest place the
//   line takes in that column, with the line's edge (half its weight and its fringe) above and
//   below and half its weight to the sides. That is the picture the segments would give (the
//   min/max envelope, every spike tip, breaks at gaps), each pixel drawn once. Where
//   neighbouring columns share a tall solid part, that part is one rectangle across them, so
//   a zoomed-out plot costs a software rasteriser about one fill of its area.
// - Ids need not be unique: a plot drawn again under an id already used in the same frame
//   (the load display draws "##KIVO" three times) gets a state of its own, by order.
// - The layout (plot area, hover, input) is settled at the first call that needs it:
//   IsPlotHovered, GetPlotLimits, GetPlotSize, GetPlotPos, PlotLine or EndPlot; the Setup
//   calls come before it. The y tick-label gutter is measured for the y limits known then,
//   so an auto-fitted axis uses the previous frame's fit.
// - Items are copied when submitted; nothing is allocated per frame once buffers have grown.
// - Shaded lines fill to y = 0 with triangles, split where a segment crosses zero, without
//   an anti-aliased edge.

#include <imgui.h>

struct ImPlotContext;

typedef int ImAxis;
typedef int ImPlotFlags;
typedef int ImPlotAxisFlags;
typedef int ImPlotCond;
typedef int ImPlotLineFlags;
typedef int ImPlotStyleVar;
typedef int ImPlotColormap;

// Formats a tick value into buff (size bytes with the terminator); returns what a bounded
// print returns, which may exceed size - 1.
typedef int (*ImPlotFormatter)(double value, char* buff, int size, void* user_data);
// The same, also given the distance between neighbouring ticks of the axis.
typedef int (*ImPlotStepFormatter)(double value, double step, char* buff, int size,
                                   void* user_data);

enum ImAxis_ { ImAxis_X1 = 0, ImAxis_Y1, ImAxis_COUNT };

enum ImPlotFlags_ {
    ImPlotFlags_None = 0,
    ImPlotFlags_NoTitle = 1 << 0,
    ImPlotFlags_NoLegend = 1 << 1,
    ImPlotFlags_NoMouseText = 1 << 2,
    ImPlotFlags_NoInputs = 1 << 3,
    ImPlotFlags_NoMenus = 1 << 4,
    ImPlotFlags_NoBoxSelect = 1 << 5,
};

enum ImPlotAxisFlags_ {
    ImPlotAxisFlags_None = 0,
    ImPlotAxisFlags_NoLabel = 1 << 0,
    ImPlotAxisFlags_NoGridLines = 1 << 1,
    ImPlotAxisFlags_NoTickMarks = 1 << 2,
    ImPlotAxisFlags_NoTickLabels = 1 << 3,
    ImPlotAxisFlags_AutoFit = 1 << 4,
    ImPlotAxisFlags_NoDecorations = ImPlotAxisFlags_NoLabel | ImPlotAxisFlags_NoGridLines |
                                    ImPlotAxisFlags_NoTickMarks | ImPlotAxisFlags_NoTickLabels,
};

enum ImPlotCond_ {
    ImPlotCond_None = ImGuiCond_None,
    ImPlotCond_Always = ImGuiCond_Always,
    ImPlotCond_Once = ImGuiCond_Once,
};

enum ImPlotLineFlags_ {
    ImPlotLineFlags_None = 0,
    // Fills the area between the line and y = 0.
    ImPlotLineFlags_Shaded = 1 << 0,
};

enum ImPlotStyleVar_ {
    // Padding between the frame and the plot area, ImVec2.
    ImPlotStyleVar_PlotPadding = 0,
    ImPlotStyleVar_COUNT
};

// An automatic colour: the next colour of the current colormap.
#define IMPLOT_AUTO_COL ImVec4(0, 0, 0, -1)

// How one item is drawn. Every field at its default gives an automatic colour, weight 1, no
// fill.
struct ImPlotSpec {
    ImVec4 LineColor = IMPLOT_AUTO_COL;
    float LineWeight = 1.0f;
    ImVec4 FillColor = IMPLOT_AUTO_COL;
    float FillAlpha = 1.0f;
    ImPlotLineFlags Flags = ImPlotLineFlags_None;
};

struct ImPlotRange {
    double Min = 0;
    double Max = 0;
    double Size() const { return Max - Min; }
};

struct ImPlotRect {
    ImPlotRange X;
    ImPlotRange Y;
};

namespace ImPlot {

ImPlotContext* CreateContext();
// Destroys ctx, or the current context when null.
void DestroyContext(ImPlotContext* ctx = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* ctx);

// Registers a colormap; returns its index, or the index it already has when the name is
// taken.
ImPlotColormap AddColormap(const char* name, const ImU32* cols, int size, bool qual = true);
ImPlotColormap AddColormap(const char* name, const ImVec4* cols, int size, bool qual = true);
int GetColormapCount();
// Index of a registered colormap, -1 when none has that name.
ImPlotColormap GetColormapIndex(const char* name);
void PushColormap(ImPlotColormap cmap);
void PushColormap(const char* name);
void PopColormap(int count = 1);
// Colour idx of the current colormap (wrapping).
ImVec4 GetColormapColor(int idx);

void PushStyleVar(ImPlotStyleVar idx, const ImVec2& val);
void PopStyleVar(int count = 1);

// Begins a plot of the given frame size (-1 fills the available width or height). False
// when the plot is clipped or cannot be shown; EndPlot is then not called.
bool BeginPlot(const char* title_id, const ImVec2& size = ImVec2(-1, 0), ImPlotFlags flags = 0);
void EndPlot();

void SetupAxis(ImAxis axis, const char* label = nullptr, ImPlotAxisFlags flags = 0);
void SetupAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond = ImPlotCond_Once);
void SetupAxisFormat(ImAxis axis, ImPlotFormatter formatter, void* data = nullptr);
void SetupAxisFormat(ImAxis axis, ImPlotStepFormatter formatter, void* data = nullptr);
// Formats the mouse text's coordinate of `axis`, given the value of one pixel as the step.
void SetupMouseTextFormat(ImAxis axis, ImPlotStepFormatter formatter, void* data = nullptr);
void SetupAxes(const char* x_label, const char* y_label, ImPlotAxisFlags x_flags = 0,
               ImPlotAxisFlags y_flags = 0);
void SetupAxesLimits(double x_min, double x_max, double y_min, double y_max,
                     ImPlotCond cond = ImPlotCond_Once);

// Between BeginPlot and EndPlot.
bool IsPlotHovered();
ImPlotRect GetPlotLimits();
// The plot area (inside the axes) in pixels.
ImVec2 GetPlotSize();
// Top left corner of the plot area in screen pixels.
ImVec2 GetPlotPos();

void PlotLine(const char* label_id, const double* xs, const double* ys, int count,
              const ImPlotSpec& spec = ImPlotSpec());
void PlotLine(const char* label_id, const float* xs, const float* ys, int count,
              const ImPlotSpec& spec = ImPlotSpec());
void PlotLine(const char* label_id, const double* values, int count, double xscale = 1,
              double xstart = 0, const ImPlotSpec& spec = ImPlotSpec());
void PlotLine(const char* label_id, const float* values, int count, double xscale = 1,
              double xstart = 0, const ImPlotSpec& spec = ImPlotSpec());

} // namespace ImPlot
