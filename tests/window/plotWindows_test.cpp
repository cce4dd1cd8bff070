// The plot windows: auto-scroll, point budget, the inputs that stop auto-scroll, the fields'
// limits, pause.

#include "common/drawnText.h"
#include "common/siValue.h"
#include "headlessImGui.h"

#include "deviceState.h"
#include "plotWindows.h"
#include "sampleStream.h"
#include "userInterface.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

void drawPlots() {
    window_plotCurrent();
    window_plotVoltage0();
    window_plotVoltage1();
    window_plotVoltage2();
}

void appendSamples(SampleStream& stream, size_t count) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = std::sin(static_cast<float>(i) * 0.01f);
    double time = 0;
    double rate = 0;
    stream.append(values, time, rate);
}

ImVec2 windowCentre(const char* name) {
    const t_windowRect rect = windowRect(name);
    return ImVec2(rect.pos.x + rect.size.x * 0.5f, rect.pos.y + rect.size.y * 0.6f);
}

float textWidth(const char* text) {
    return ImGui::CalcTextSize(text).x;
}

// A point inside the text box of the fields in the "Current" window's top line.
ImVec2 fieldPoint(bool samplesField) {
    const ImGuiWindow* window = ImGui::FindWindowByName("Current");
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = window->DC.CursorStartPos.x + ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
              textWidth("Auto-Scroll") + 50;
    if (samplesField)
        x += 100 + style.ItemInnerSpacing.x + textWidth("Minutes in RAM (all Plots)") + 50;
    return ImVec2(x + 10, window->DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f);
}

class PlotWindowsTest : public ::testing::Test {
protected:
    HeadlessImGui gui;
};

TEST_F(PlotWindowsTest, AutoScrollShowsTheNewestSamplesOrAllWhileThereAreFewer) {
    appendSamples(stream_current, 5000);
    appendSamples(stream_voltage[0], 300);
    gui.frame(drawPlots);
    ASSERT_EQ(plotPoints.xs[0].size(), 1000u);
    EXPECT_EQ(plotPoints.xs[0].front(), 4000.0);
    EXPECT_EQ(plotPoints.xs[0].back(), 4999.0);
    ASSERT_EQ(plotPoints.xs[1].size(), 300u);
    EXPECT_EQ(plotPoints.xs[1].front(), 0.0);
    EXPECT_TRUE(plotPoints.xs[2].empty()) << "an empty stream draws no line";
}

TEST_F(PlotWindowsTest, PointsStayWithinTwicePlotWidthAtAnyZoom) {
    appendSamples(stream_current, 3000000);
    plotWindowStates[0].inputInt_samples = 3000000;
    gui.frame(drawPlots);
    const float width = windowRect("Current").size.x;
    EXPECT_LE(plotPoints.xs[0].size(), static_cast<size_t>(2 * width));
    EXPECT_GE(plotPoints.xs[0].size(), static_cast<size_t>(width));
    // The first bucket's minimum lies in the first pixel column.
    EXPECT_GT(plotPoints.xs[0].front(), 0.0);
    EXPECT_LT(plotPoints.xs[0].front(), 3000000 / width);
}

TEST_F(PlotWindowsTest, PausedPlotsStayOnTheFrozenSizeUntilResumed) {
    appendSamples(stream_current, 5000);
    ui::pausedSize[0] = 2000;
    ui::pause = true;
    // The x range ends at the frozen size, whatever arrives meanwhile.
    gui.frame(drawPlots);
    EXPECT_EQ(plotPoints.xs[0].front(), 1000.0);
    EXPECT_EQ(plotPoints.xs[0].back(), 2000.0);
    appendSamples(stream_current, 1000);
    gui.frame(drawPlots);
    EXPECT_EQ(plotPoints.xs[0].back(), 2000.0);
    ui::pause = false;
    gui.frame(drawPlots);
    EXPECT_EQ(plotPoints.xs[0].back(), 5999.0);
}

enum class e_input { wheel, leftDrag, rightDrag };

std::string inputName(e_input input) {
    switch (input) {
    case e_input::wheel:
        return "Wheel";
    case e_input::leftDrag:
        return "LeftDrag";
    case e_input::rightDrag:
        return "RightDrag";
    }
    return "";
}

void PrintTo(e_input input, std::ostream* os) {
    *os << inputName(input);
}

class ViewInputTest : public PlotWindowsTest, public ::testing::WithParamInterface<e_input> {};

TEST_P(ViewInputTest, ClearsAutoScrollOfThatPlotOnly) {
    appendSamples(stream_voltage[1], 5000);
    gui.frame(drawPlots);
    const ImVec2 centre = windowCentre("Voltage 1");
    switch (GetParam()) {
    case e_input::wheel:
        gui.moveMouse(centre);
        gui.frame(drawPlots);
        gui.setWheel(1);
        gui.frame(drawPlots);
        break;
    case e_input::leftDrag:
        gui.drag(ImGuiMouseButton_Left, centre, ImVec2(centre.x + 60, centre.y), drawPlots);
        break;
    case e_input::rightDrag:
        gui.drag(ImGuiMouseButton_Right, centre, ImVec2(centre.x + 60, centre.y), drawPlots);
        break;
    }
    EXPECT_FALSE(plotWindowStates[2].autoScroll);
    EXPECT_TRUE(plotWindowStates[0].autoScroll);
    EXPECT_TRUE(plotWindowStates[1].autoScroll);
    EXPECT_TRUE(plotWindowStates[3].autoScroll);

    // The view stands while new samples come; ticking the box again follows them.
    appendSamples(stream_voltage[1], 3000);
    gui.frame(drawPlots);
    EXPECT_LT(plotPoints.xs[2].back(), 7999.0);
    plotWindowStates[2].autoScroll = true;
    gui.frame(drawPlots);
    EXPECT_EQ(plotPoints.xs[2].back(), 7999.0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ViewInputTest,
                         ::testing::Values(e_input::wheel, e_input::leftDrag, e_input::rightDrag),
                         [](const auto& info) { return inputName(info.param); });

TEST_F(PlotWindowsTest, ADragThatStartsOutsideThePlotsLeavesAutoScroll) {
    gui.frame(drawPlots);
    const ImVec2 centre = windowCentre("Voltage 1");
    gui.drag(ImGuiMouseButton_Left, ImVec2(centre.x, 5), centre, drawPlots);
    for (const t_plotWindowState& state : plotWindowStates)
        EXPECT_TRUE(state.autoScroll);
}

struct t_fieldCase {
    const char* name;
    bool samplesField;
    const char* typed;
    int expected;
};

void PrintTo(const t_fieldCase& c, std::ostream* os) {
    *os << c.name;
}

class FieldTest : public PlotWindowsTest, public ::testing::WithParamInterface<t_fieldCase> {};

TEST_P(FieldTest, ClampsTheTypedValue) {
    const t_fieldCase& c = GetParam();
    gui.frame(drawPlots);
    gui.click(fieldPoint(c.samplesField), drawPlots);
    gui.type(c.typed, drawPlots);
    if (c.samplesField) {
        EXPECT_EQ(plotWindowStates[0].inputInt_samples, c.expected);
    } else {
        EXPECT_EQ(historyMinutes, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTest,
    ::testing::Values(t_fieldCase{"SamplesTooFew", true, "10", 50},
                      t_fieldCase{"SamplesTooMany", true, "60000000", 50000000},
                      t_fieldCase{"SamplesPastTheIntRange", true, "4294967346", 50000000},
                      t_fieldCase{"SamplesPastTheInt64Range", true, "99999999999999999999",
                                  50000000},
                      t_fieldCase{"SamplesHuge", true, "99999999999", 50000000},
                      t_fieldCase{"SamplesNegative", true, "-5", 50},
                      t_fieldCase{"MinutesZero", false, "0", 1},
                      t_fieldCase{"MinutesPastTheIntRange", false, "4294967297", 120},
                      t_fieldCase{"MinutesNegative", false, "-5", 1},
                      t_fieldCase{"MinutesTooMany", false, "500", 120}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlotWindowsTest, MinutesInRamApplyOnlyOnceTheFieldIsLeft) {
    gui.frame(drawPlots);
    gui.click(fieldPoint(false), drawPlots);
    ImGui::GetIO().AddInputCharacter('6');
    gui.frame(drawPlots);
    EXPECT_EQ(historyMinutes, 10) << "typing 60 passes through 6";
    ImGui::GetIO().AddInputCharacter('0');
    gui.frame(drawPlots);
    EXPECT_EQ(historyMinutes, 10);
    gui.click(ImVec2(5, 5), drawPlots); // leave the field
    EXPECT_EQ(historyMinutes, 60);
}

struct t_valueAxisCase {
    const char* window;
    SampleStream& stream;
    double lo;
    double hi;
};

// The tick labels left of a plot: texts that end in the unit and start with a number.
std::vector<t_drawnText> valueLabels(const char* window, const std::string& unit) {
    std::vector<t_drawnText> labels;
    for (const t_drawnText& text :
         drawnTexts(*ImGui::FindWindowByName(window)->DrawList, *ImGui::GetFont())) {
        const std::string& t = text.text;
        const bool number =
            !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-');
        if (number && t.size() > unit.size() &&
            t.compare(t.size() - unit.size(), unit.size(), unit) == 0) {
            labels.push_back(text);
        }
    }
    std::sort(labels.begin(), labels.end(),
              [](const t_drawnText& a, const t_drawnText& b) { return a.min.y < b.min.y; });
    return labels;
}

// The demo's signals at the default view: every label of a value axis names its own tick, so
// no two read alike and they descend from the top.
TEST_F(PlotWindowsTest, ValueAxisLabelsAreDistinctAtTheDemosView) {
    const t_valueAxisCase cases[] = {
        {"Voltage 0", stream_voltage[0], 3.2995, 3.3005},
        {"Voltage 1", stream_voltage[1], 1.79, 1.81},
        {"Voltage 2", stream_voltage[2], 3.94, 3.96},
        {"Current", stream_current, -0.0005, 0.0095},
    };
    for (const t_valueAxisCase& c : cases) {
        std::vector<float> values(5000);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(c.lo + (c.hi - c.lo) * (0.5 + 0.5 * std::sin(double(i) * 0.01)));
        double time = 0;
        double rate = 0;
        c.stream.append(values, time, rate);
    }
    gui.frames(3, drawPlots);
    for (const t_valueAxisCase& c : cases) {
        SCOPED_TRACE(c.window);
        const std::string unit = &c.stream == &stream_current ? "A" : "V";
        const std::vector<t_drawnText> labels = valueLabels(c.window, unit);
        ASSERT_GE(labels.size(), 4u);
        std::set<std::string> distinct;
        for (const t_drawnText& label : labels)
            EXPECT_TRUE(distinct.insert(label.text).second) << label.text << " twice";
        const auto suffix = [](const std::string& text) { return text.substr(text.find(' ')); };
        for (size_t i = 1; i < labels.size(); ++i) {
            if (suffix(labels[i].text) != suffix(labels[i - 1].text)) continue;
            EXPECT_LT(std::strtod(labels[i].text.c_str(), nullptr),
                      std::strtod(labels[i - 1].text.c_str(), nullptr))
                << labels[i - 1].text << " above " << labels[i].text;
        }
    }
}

// The sample axis labels below a plot: whole numbers below its lowest value label (the
// "Samples" field above the plot shows a whole number too), from the left.
std::vector<t_drawnText> sampleLabels(const char* window, const std::string& unit) {
    const std::vector<t_drawnText> values = valueLabels(window, unit);
    std::vector<t_drawnText> labels;
    if (values.empty()) return labels;
    for (const t_drawnText& text :
         drawnTexts(*ImGui::FindWindowByName(window)->DrawList, *ImGui::GetFont())) {
        const bool whole =
            !text.text.empty() && text.text.find_first_not_of("0123456789") == std::string::npos;
        if (whole && text.min.y > values.back().max.y) labels.push_back(text);
    }
    std::sort(labels.begin(), labels.end(),
              [](const t_drawnText& a, const t_drawnText& b) { return a.min.x < b.min.x; });
    return labels;
}

ImVec2 centreOf(const t_drawnText& text) {
    return ImVec2((text.min.x + text.max.x) * 0.5f, (text.min.y + text.max.y) * 0.5f);
}

// The value of one pixel on a value axis, from two neighbouring labels.
double valuePerPixel(const t_drawnText& a, const t_drawnText& b) {
    const float pixels = (b.min.y + b.max.y) * 0.5f - (a.min.y + a.max.y) * 0.5f;
    return std::fabs((siValue(b.text) - siValue(a.text)) / pixels);
}

// The readout of `window`: the one text it drew that holds ", ".
std::string readoutOf(const char* window) {
    std::vector<std::string> readouts;
    for (const t_drawnText& text :
         drawnTexts(*ImGui::FindWindowByName(window)->DrawList, *ImGui::GetFont())) {
        if (text.text.find(", ") != std::string::npos) readouts.push_back(text.text);
    }
    EXPECT_EQ(readouts.size(), 1u);
    return readouts.empty() ? std::string() : readouts[0];
}

// Hovered at a sample label's place, a plot reads out that sample number and that sample's
// value, whatever the mouse's height: at the top and at the bottom value label alike, far from
// the line.
TEST_F(PlotWindowsTest, HoveredPlotReadsOutTheSampleUnderTheMouseAtAnyHeight) {
    appendSamples(stream_voltage[0], 5000);
    // About nine pixels a sample: the mouse is on one sample, however the label is centred.
    plotWindowStates[1].inputInt_samples = 100;
    gui.frames(3, drawPlots);
    const std::vector<t_drawnText> samples = sampleLabels("Voltage 0", "V");
    const std::vector<t_drawnText> values = valueLabels("Voltage 0", "V");
    ASSERT_GE(samples.size(), 3u);
    ASSERT_GE(values.size(), 3u);
    const t_drawnText& sample = samples[samples.size() / 2];
    const double sampleValue = std::sin(std::stof(sample.text) * 0.01f);
    const double pixel = valuePerPixel(values[0], values[1]);

    std::vector<std::string> shown;
    for (const t_drawnText* value : {&values.front(), &values.back()}) {
        gui.moveMouse(ImVec2(centreOf(sample).x, centreOf(*value).y));
        gui.frames(2, drawPlots);
        shown.push_back(readoutOf("Voltage 0"));
        const std::string& readout = shown.back();
        const size_t comma = readout.find(", ");
        ASSERT_NE(comma, std::string::npos) << readout;
        EXPECT_EQ(readout.substr(0, comma), sample.text);
        const std::string shownValue = readout.substr(comma + 2);
        EXPECT_EQ(shownValue.back(), 'V') << readout;
        EXPECT_NEAR(siValue(shownValue), sampleValue, pixel) << readout;
    }
    EXPECT_EQ(shown[0], shown[1]);
}

// The place value of the last digit of a value text that tells something: 10 µA in "460 µA"
// (as 1e-5), 0.001 in "1.234 V".
double lastDigitPlace(const std::string& text) {
    const size_t end = text.find(' ');
    const size_t point = text.find('.');
    int power = point < end ? -static_cast<int>(end - point - 1) : 0;
    for (size_t i = end; point >= end && i > 1 && text[i - 1] == '0'; --i)
        ++power;
    return std::pow(10.0, power) * siValue("1" + text.substr(end));
}

struct t_digitsCase {
    const char* name;
    const char* window;
    SampleStream& stream;
    float (*value)(size_t i);
};

void PrintTo(const t_digitsCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadoutDigits : public PlotWindowsTest, public ::testing::WithParamInterface<t_digitsCase> {};

// The readout gives the digits the float has, none finer than a pixel, no trailing zeros:
// on a flat rail (a pixel far finer than the float's digits) "1.8 V"; on a coarse axis (a pixel
// of some 30 µA) no hundredths of a microampere.
TEST_P(ReadoutDigits, AreTheFloatsDownToAPixel) {
    const t_digitsCase& c = GetParam();
    std::vector<float> values(5000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = c.value(i);
    double time = 0;
    double rate = 0;
    c.stream.append(values, time, rate);
    gui.frames(3, drawPlots);
    const std::string unit = &c.stream == &stream_current ? "A" : "V";
    const std::vector<t_drawnText> samples = sampleLabels(c.window, unit);
    const std::vector<t_drawnText> ticks = valueLabels(c.window, unit);
    ASSERT_GE(samples.size(), 3u);
    ASSERT_GE(ticks.size(), 2u);
    const double pixel = valuePerPixel(ticks[0], ticks[1]);
    // The labels at the ends may stand at the plot area's edge.
    for (size_t i = 1; i + 1 < samples.size(); ++i) {
        gui.moveMouse(ImVec2(centreOf(samples[i]).x, windowCentre(c.window).y));
        gui.frames(2, drawPlots);
        const std::string readout = readoutOf(c.window);
        const size_t comma = readout.find(", ");
        ASSERT_NE(comma, std::string::npos) << readout;
        const float value = c.value(std::stoul(readout.substr(0, comma)));
        SCOPED_TRACE(readout + ", a pixel " + std::to_string(pixel));
        // One value, or the extremes of the samples in the mouse's pixel column.
        std::vector<std::string> shown{readout.substr(comma + 2)};
        const size_t to = shown[0].find(" to ");
        if (to != std::string::npos) shown = {shown[0].substr(0, to), shown[0].substr(to + 4)};
        // The float's own digits may stand for more than a pixel on a flat rail.
        const double off = std::max(pixel, std::fabs(value) * 1.2e-7);
        EXPECT_GE(value, siValue(shown.front()) - off);
        EXPECT_LE(value, siValue(shown.back()) + off);
        for (const std::string& text : shown) {
            EXPECT_GE(lastDigitPlace(text), std::pow(10.0, std::floor(std::log10(pixel))) * 0.999);
            const std::string number = text.substr(0, text.find(' '));
            if (number.find('.') != std::string::npos) {
                EXPECT_NE(number.back(), '0');
            }
        }
        if (value == 1.8f) {
            EXPECT_EQ(shown[0], "1.8 V");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Axes, ReadoutDigits,
    ::testing::Values(
        // 1.8 V but one sample a float step lower: the axis spans a few hundred nanovolts.
        t_digitsCase{"FlatRail", "Voltage 2", stream_voltage[2],
                     [](size_t i) { return i == 4500 ? std::nextafter(1.8f, 0.0f) : 1.8f; }},
        // 0 to 10 mA.
        t_digitsCase{"CoarseAxis", "Current", stream_current,
                     [](size_t i) {
                         return static_cast<float>(5e-3 + 5e-3 * std::sin(double(i) * 0.0123));
                     }}),
    [](const auto& info) { return info.param.name; });

// A right drag across a plot selects the samples between its ends and zooms the x range to
// them; auto-scroll is off, so the selection stands.
TEST_F(PlotWindowsTest, RightDragZoomsToTheSelectedSamples) {
    appendSamples(stream_voltage[1], 5000);
    gui.frames(3, drawPlots);
    const std::vector<t_drawnText> labels = sampleLabels("Voltage 1", "V");
    ASSERT_GE(labels.size(), 4u);
    const t_drawnText& from = labels[1];
    const t_drawnText& to = labels[labels.size() - 2];
    const float y = windowCentre("Voltage 1").y;
    gui.drag(ImGuiMouseButton_Right, ImVec2(centreOf(from).x, y), ImVec2(centreOf(to).x, y),
             drawPlots);
    gui.frame(drawPlots);

    EXPECT_FALSE(plotWindowStates[2].autoScroll);
    // About a sample a pixel: the label's centre is its tick within a pixel or two.
    constexpr double c_samplesOff = 3;
    ASSERT_FALSE(plotPoints.xs[2].empty());
    EXPECT_NEAR(plotPoints.xs[2].front(), std::stod(from.text), c_samplesOff);
    EXPECT_NEAR(plotPoints.xs[2].back(), std::stod(to.text), c_samplesOff);
}

} // namespace
