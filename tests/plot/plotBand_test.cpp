// A zoomed-out plot, rasterised from its draw list in the test: every pixel column is solid
// from its lowest to its highest sample (spike tips included), a gap stays empty, and each
// pixel is drawn about once, so a software renderer fills the plot area no more often than a
// line's worth.

// ImVec2 arithmetic from imgui_internal.h.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "headlessImGui.h"
#include "plot.h"
#include "plot/drawListTriangles.h"
#include "sampleStream.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr const char* c_window = "Band";
const ImVec4 c_lineColour(1, 0, 0, 1);
constexpr float c_plotWidth = 600;
constexpr float c_plotHeight = 400;
// Raw samples per pixel column, and a gap of whole columns in the middle of them.
constexpr int c_samplesPerColumn = 40;
constexpr int c_gapFirst = 250 * c_samplesPerColumn;
constexpr int c_gapEnd = 275 * c_samplesPerColumn;
constexpr double c_yMin = -3;
constexpr double c_yMax = 4;
// Coverage of a pixel between a column's extremes, of the pixels that hold them (a line's
// edge may pass right through its centre), and of a pixel that counts as drawn.
constexpr float c_solid = 0.9f;
constexpr float c_tip = 0.4f;
constexpr float c_drawn = 0.5f;

// A slow sine with noise, single-sample spikes up and down, and a run of NaN.
std::vector<double> rawSignal(int count) {
    std::vector<double> ys(static_cast<size_t>(count));
    unsigned noise = 12345;
    for (int i = 0; i < count; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double jitter = static_cast<double>((noise >> 16) & 0x7fff) / 0x7fff - 0.5;
        double y = std::sin(i * 2e-4) + 0.3 * jitter;
        if (i % 997 == 500) y = 3.5;
        if (i % 1499 == 700) y = -2.5;
        ys[static_cast<size_t>(i)] = i >= c_gapFirst && i < c_gapEnd ? NAN : y;
    }
    return ys;
}

struct t_points {
    std::vector<double> xs;
    std::vector<double> ys;
};

t_points samplesOf(const std::vector<double>& raw) {
    t_points points;
    for (size_t i = 0; i < raw.size(); ++i) {
        points.xs.push_back(static_cast<double>(i));
        points.ys.push_back(raw[i]);
    }
    return points;
}

// What the plot windows get for a wide span: per bucket of samples its minimum at its start
// and its maximum half a bucket later, two NaN points where the bucket held no valid sample.
t_points minMaxPairsOf(const std::vector<double>& raw, int bucket) {
    t_points points;
    for (size_t start = 0; start < raw.size(); start += static_cast<size_t>(bucket)) {
        const size_t end = std::min(raw.size(), start + static_cast<size_t>(bucket));
        double low = INFINITY;
        double high = -INFINITY;
        for (size_t i = start; i < end; ++i) {
            if (std::isnan(raw[i])) continue;
            low = std::min(low, raw[i]);
            high = std::max(high, raw[i]);
        }
        const bool valid = low <= high;
        points.xs.push_back(static_cast<double>(start));
        points.ys.push_back(valid ? low : NAN);
        points.xs.push_back(static_cast<double>(start + static_cast<size_t>(bucket / 2)));
        points.ys.push_back(valid ? high : NAN);
    }
    return points;
}

// The pixel rows each pixel column of the plot area must cover: from its highest to its lowest
// point; columns without points are left out.
struct t_columnExtent {
    int top = INT_MAX;
    int bottom = INT_MIN;
    bool any() const { return top <= bottom; }
};

enum class t_data { Samples, MinMaxPairs };

struct t_bandCase {
    const char* name;
    t_data data;
    float weight;
    bool antiAliased;
};

void PrintTo(const t_bandCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotBand : public testing::TestWithParam<t_bandCase> {
protected:
    void SetUp() override { ImGui::GetStyle().AntiAliasedLines = GetParam().antiAliased; }

    // Draws the points over x 0..samples - 1 and rasterises the line's triangles.
    t_raster draw(const t_points& points, double samples) {
        const auto window = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(c_plotWidth + 100, c_plotHeight + 100));
            ImGui::Begin(c_window, nullptr, ImGuiWindowFlags_NoTitleBar);
            ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
            if (ImPlot::BeginPlot("##band", ImVec2(c_plotWidth, c_plotHeight))) {
                ImPlot::SetupAxes(nullptr, nullptr, ImPlotAxisFlags_NoDecorations,
                                  ImPlotAxisFlags_NoDecorations);
                ImPlot::SetupAxesLimits(0, samples - 1, c_yMin, c_yMax, ImPlotCond_Always);
                m_origin = ImPlot::GetPlotPos();
                m_size = ImPlot::GetPlotSize();
                ImPlotSpec spec;
                spec.LineColor = c_lineColour;
                spec.LineWeight = GetParam().weight;
                ImPlot::PlotLine("line", points.xs.data(), points.ys.data(),
                                 static_cast<int>(points.xs.size()), spec);
                ImPlot::EndPlot();
            }
            ImPlot::PopStyleVar();
            ImGui::End();
        };
        m_gui.frames(2, window);
        t_raster raster(m_origin, static_cast<int>(m_size.x), static_cast<int>(m_size.y));
        raster.fill(shadedTriangles(c_window, c_lineColour));
        m_samples = samples;
        return raster;
    }

    // Each point's pixel column gets the rows of its y.
    std::vector<t_columnExtent> extents(const t_points& points) const {
        std::vector<t_columnExtent> columns(static_cast<size_t>(m_size.x));
        for (size_t i = 0; i < points.xs.size(); ++i) {
            if (std::isnan(points.ys[i])) continue;
            const int column = static_cast<int>(std::floor(pixelX(points.xs[i])));
            const int row = static_cast<int>(std::floor(pixelY(points.ys[i])));
            if (column < 0 || column >= static_cast<int>(columns.size())) continue;
            t_columnExtent& e = columns[static_cast<size_t>(column)];
            e.top = std::min(e.top, row);
            e.bottom = std::max(e.bottom, row);
        }
        return columns;
    }

    // Pixels from the plot area's top left.
    double pixelX(double x) const { return x / (m_samples - 1) * m_size.x; }
    double pixelY(double y) const { return (c_yMax - y) / (c_yMax - c_yMin) * m_size.y; }

    t_points pointsOfTheCase() const {
        const std::vector<double> raw =
            rawSignal(static_cast<int>(c_plotWidth) * c_samplesPerColumn);
        return GetParam().data == t_data::Samples ? samplesOf(raw)
                                                  : minMaxPairsOf(raw, c_samplesPerColumn);
    }

private:
    HeadlessImGui m_gui;
    ImVec2 m_origin;
    ImVec2 m_size;
    double m_samples = 2;
};

TEST_P(PlotBand, EveryColumnIsSolidFromItsLowestToItsHighestSample) {
    const t_points points = pointsOfTheCase();
    const t_raster raster = draw(points, static_cast<int>(c_plotWidth) * c_samplesPerColumn);
    const std::vector<t_columnExtent> columns = extents(points);
    int checked = 0;
    for (int x = 0; x < raster.width(); ++x) {
        const t_columnExtent& e = columns[static_cast<size_t>(x)];
        if (!e.any()) continue;
        ++checked;
        for (int y = std::max(e.top, 0); y <= std::min(e.bottom, raster.height() - 1); ++y) {
            const bool tip = y == e.top || y == e.bottom;
            ASSERT_GE(raster.coverage(x, y), tip ? c_tip : c_solid)
                << "column " << x << " row " << y << " of " << e.top << ".." << e.bottom;
        }
    }
    EXPECT_GT(checked, raster.width() * 9 / 10);
}

// Nothing solid beyond a column's neighbourhood's extremes by more than the line's half weight
// and its fringe, and nothing at all inside the gap.
TEST_P(PlotBand, BandEndsAtTheExtremesAndLeavesTheGapEmpty) {
    const t_points points = pointsOfTheCase();
    const double samples = static_cast<int>(c_plotWidth) * c_samplesPerColumn;
    const t_raster raster = draw(points, samples);
    const std::vector<t_columnExtent> columns = extents(points);
    const int reach = static_cast<int>(std::ceil(GetParam().weight * 0.5f)) + 1;
    const float slack = GetParam().weight * 0.5f + 1.5f;
    const int gapLeft = static_cast<int>(std::ceil(pixelX(c_gapFirst - 1)));
    const int gapRight = static_cast<int>(std::floor(pixelX(c_gapEnd)));
    for (int x = 0; x < raster.width(); ++x) {
        t_columnExtent near;
        for (int n = std::max(x - reach, 0); n <= std::min(x + reach, raster.width() - 1); ++n) {
            near.top = std::min(near.top, columns[static_cast<size_t>(n)].top);
            near.bottom = std::max(near.bottom, columns[static_cast<size_t>(n)].bottom);
        }
        const bool inGap = x > gapLeft + reach && x < gapRight - reach;
        for (int y = 0; y < raster.height(); ++y) {
            if (raster.count(x, y) == 0) continue;
            ASSERT_FALSE(inGap) << "column " << x << " row " << y << " is inside the gap";
            if (raster.coverage(x, y) < c_drawn) continue;
            ASSERT_TRUE(near.any()) << "column " << x << " row " << y;
            ASSERT_GE(y + 0.5f, near.top - slack) << "column " << x << " row " << y;
            ASSERT_LE(y + 0.5f, near.bottom + 1 + slack) << "column " << x << " row " << y;
        }
    }
}

// A software renderer pays for every pixel of every triangle: the band draws each about once,
// where overlapping full-height segments drew many times.
TEST_P(PlotBand, EachPixelIsDrawnAboutOnce) {
    const t_points points = pointsOfTheCase();
    const t_raster raster = draw(points, static_cast<int>(c_plotWidth) * c_samplesPerColumn);
    long drawn = 0;
    long pixels = 0;
    int most = 0;
    for (int y = 0; y < raster.height(); ++y) {
        for (int x = 0; x < raster.width(); ++x) {
            const int count = raster.count(x, y);
            if (count == 0) continue;
            drawn += count;
            ++pixels;
            most = std::max(most, count);
        }
    }
    ASSERT_GT(pixels, 0);
    const double overdraw = static_cast<double>(drawn) / static_cast<double>(pixels);
    std::printf("%ld pixels drawn %.2f times on average, at most %d times\n", pixels, overdraw,
                most);
    EXPECT_LE(overdraw, 1.2);
    EXPECT_LE(most, 2);
}

INSTANTIATE_TEST_SUITE_P(
    ZoomedOut, PlotBand,
    testing::Values(t_bandCase{"SamplesThin", t_data::Samples, 1, true},
                    t_bandCase{"SamplesThickAliased", t_data::Samples, 3, false},
                    t_bandCase{"MinMaxPairsThin", t_data::MinMaxPairs, 1, true},
                    t_bandCase{"MinMaxPairsThinAliased", t_data::MinMaxPairs, 1, false},
                    t_bandCase{"MinMaxPairsThick", t_data::MinMaxPairs, 3, true}),
    [](const auto& info) { return info.param.name; });

// A sample stream zoomed out as the plot windows draw it (a budget of two points a pixel
// column), at spans where the overview's blocks and the pixel columns do not line up: every
// column reaches the lowest and the highest of its own samples, and nothing solid goes beyond
// those of its neighbours and of the overview blocks they touch.
struct t_viewCase {
    const char* name;
    int width;
    uint64 span;
};

void PrintTo(const t_viewCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotBandOfAView : public testing::TestWithParam<t_viewCase> {
protected:
    static constexpr double c_lo = -1.2;
    static constexpr double c_hi = 1.2;
    static constexpr float c_height = 300;

    // A sine of 500 samples a period, its amplitude changing slowly, and now and then a spike.
    static std::vector<float> signal(uint64 count) {
        std::vector<float> values(count);
        for (uint64 i = 0; i < count; ++i) {
            const double t = static_cast<double>(i);
            const double amplitude = 0.6 + 0.4 * std::sin(t * 2 * M_PI / 150001);
            values[i] = static_cast<float>(amplitude * std::sin(t * 2 * M_PI / 500));
            if (i % 40009 == 7) values[i] = 1.1f;
        }
        return values;
    }

    t_raster draw(SampleStream& stream, const t_viewCase& c) {
        std::vector<double> xs;
        std::vector<double> ys;
        const auto window = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(static_cast<float>(c.width) + 100, c_height + 100));
            ImGui::Begin(c_window, nullptr, ImGuiWindowFlags_NoTitleBar);
            ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
            if (ImPlot::BeginPlot("##view", ImVec2(static_cast<float>(c.width), c_height))) {
                ImPlot::SetupAxes(nullptr, nullptr, ImPlotAxisFlags_NoDecorations,
                                  ImPlotAxisFlags_NoDecorations);
                ImPlot::SetupAxesLimits(0, static_cast<double>(c.span), c_lo, c_hi,
                                        ImPlotCond_Always);
                const ImPlotRect limits = ImPlot::GetPlotLimits();
                const auto budget = static_cast<uint32>(2 * ImPlot::GetPlotSize().x);
                stream.view(limits.X.Min, limits.X.Max, budget, xs, ys);
                m_origin = ImPlot::GetPlotPos();
                ImPlotSpec spec;
                spec.LineColor = c_lineColour;
                ImPlot::PlotLine("line", xs.data(), ys.data(), static_cast<int>(xs.size()), spec);
                ImPlot::EndPlot();
            }
            ImPlot::PopStyleVar();
            ImGui::End();
        };
        m_gui.frames(2, window);
        t_raster raster(m_origin, c.width, static_cast<int>(c_height));
        raster.fill(shadedTriangles(c_window, c_lineColour));
        return raster;
    }

    // The rows of the lowest and the highest sample of each pixel column, with `widen` samples
    // more at each side.
    static std::vector<t_columnExtent> columnsOf(const std::vector<float>& samples,
                                                 const t_viewCase& c, double widen) {
        std::vector<t_columnExtent> columns(static_cast<size_t>(c.width));
        const double perColumn = static_cast<double>(c.span) / c.width;
        for (size_t i = 0; i < samples.size(); ++i) {
            const double x = static_cast<double>(i);
            const int row =
                static_cast<int>(std::floor((c_hi - samples[i]) / (c_hi - c_lo) * c_height));
            const double from = std::max((x - widen) / perColumn, 0.0);
            const double to = std::min((x + widen) / perColumn, c.width - 1.0);
            for (auto column = static_cast<size_t>(from); column <= static_cast<size_t>(to);
                 ++column) {
                columns[column].top = std::min(columns[column].top, row);
                columns[column].bottom = std::max(columns[column].bottom, row);
            }
        }
        return columns;
    }

private:
    HeadlessImGui m_gui;
    ImVec2 m_origin;
};

TEST_P(PlotBandOfAView, EveryColumnReachesTheExtremesOfItsSamples) {
    const t_viewCase c = GetParam();
    const std::vector<float> samples = signal(c.span);
    SampleStream stream;
    double time = 0;
    double rate = 0;
    stream.append(samples, time, rate);
    const t_raster raster = draw(stream, c);
    const std::vector<t_columnExtent> own = columnsOf(samples, c, 0);
    // The overview's blocks reach up to a block beyond a column's samples.
    const std::vector<t_columnExtent> wide = columnsOf(samples, c, SampleStream::c_overviewBlock);
    const float slack = 0.5f + 1.5f; // half the line's weight and its fringe

    int stopShort = 0;
    int beyond = 0;
    std::string firstShort;
    for (int x = 0; x < raster.width(); ++x) {
        const t_columnExtent& e = own[static_cast<size_t>(x)];
        bool reaches = true;
        for (int y = e.top; y <= e.bottom; ++y) {
            const bool tip = y == e.top || y == e.bottom;
            reaches = reaches && raster.coverage(x, y) >= (tip ? c_tip : c_solid);
        }
        if (!reaches && firstShort.empty()) {
            firstShort = "column " + std::to_string(x) + " of rows " + std::to_string(e.top) +
                         ".." + std::to_string(e.bottom);
        }
        stopShort += reaches ? 0 : 1;

        t_columnExtent near;
        for (int n = std::max(x - 1, 0); n <= std::min(x + 1, raster.width() - 1); ++n) {
            near.top = std::min(near.top, wide[static_cast<size_t>(n)].top);
            near.bottom = std::max(near.bottom, wide[static_cast<size_t>(n)].bottom);
        }
        bool within = true;
        for (int y = 0; y < raster.height(); ++y) {
            if (raster.coverage(x, y) < c_drawn) continue;
            within = within && y + 0.5f >= near.top - slack && y + 0.5f <= near.bottom + 1 + slack;
        }
        beyond += within ? 0 : 1;
    }
    EXPECT_EQ(stopShort, 0) << stopShort << " of " << raster.width()
                            << " columns stop short, the first " << firstShort;
    EXPECT_EQ(beyond, 0) << beyond << " columns reach beyond their neighbours";
}

INSTANTIATE_TEST_SUITE_P(Spans, PlotBandOfAView,
                         testing::Values(t_viewCase{"Width829Span600000", 829, 600000},
                                         t_viewCase{"Width829Span1000000", 829, 1000000},
                                         t_viewCase{"Width829Span150000", 829, 150000},
                                         t_viewCase{"Width611Span777777", 611, 777777},
                                         t_viewCase{"Width1023Span4100000", 1023, 4100000}),
                         [](const auto& info) { return info.param.name; });

} // namespace
