// The plots of the real window under Xvfb against the emulator at the top rate: zoomed out over
// all samples, a dense signal is a band that fills the plot; at the default span, single-sample
// spikes reach their tips. Against the emulator's demo signal, whose voltages move by a few
// millivolts, every value axis label names its own tick, read off the screen; a hovered plot
// reads out the sample and the value under the mouse. The screenshots are kept in the build's
// test-artifacts folder.

#include "drivenWindow.h"

#include "common/siValue.h"

#include <emulator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace windowTest;

constexpr t_colour c_lineColour{53, 176, 132};
// Anti-aliased edges blend the line into the background; only pixels close to it count.
constexpr int c_colourTolerance = 24;
// The top rate, and about 20 s of samples at it.
const char* const c_powerMode = "HR";
const char* const c_osr = "128";
constexpr double c_secondsOfSamples = 20;
// Every pixel column of the zoomed-out plot covers a third of the triangle's period and often
// a spike, so its strokes span most of the plot's height.
constexpr double c_minBandCoverage = 0.4;
// Every 1000 samples a voltage has a spike pair to the extremes of the word; the triangle stays
// 3.4 % of the plot's height short of them, so only a spike's tip reaches the outer 2 % at the
// top and at the bottom. (The current's spikes are scaled by its range, most of them small.)
constexpr double c_tipStrip = 0.02;
const char* const c_bandPlot = "Voltage 0";
const char* const c_spikePlot = "Voltage 1";
const char* const c_allSamples = "50000000";
const char* const c_screenshot = "plotLines.png";
const char* const c_labelScreenshot = "plotLabels.png";
const char* const c_readoutScreenshot = "plotReadout.png";
const char* const c_readoutPlot = "Voltage 1";
// A label's centre in the layout dump is its tick within this many pixels.
constexpr double c_pixelsOff = 3;
const char* const c_voltagePlots[] = {"Voltage 0", "Voltage 1", "Voltage 2"};
// Samples of the demo signal before its plots are read: a full default span and more.
constexpr uint64_t c_demoSamples = 3000;
// Fewest labels a value axis shows, so the check that none read alike is not empty.
constexpr size_t c_minLabels = 3;
// Hang guards only: the samples take 20 s to come, the plots follow within a few frames.
constexpr auto c_samplesTimeout = 180s;
constexpr auto c_plotTimeout = 60s;

struct t_plotPixels {
    double bandCoverage = 0;
    size_t topTipPixels = 0;
    size_t bottomTipPixels = 0;
    int topTipRow = -1; // the topmost row of the line in the spike plot, from its area's top
};

// Inside the plot area's border.
t_rect inner(const t_rect& area) {
    return {area.x + 1, area.y + 1, area.width - 2, area.height - 2};
}

double coverage(const t_image& image, const t_rect& area) {
    const t_rect pixels = inner(area);
    return double(countColour(image, pixels, c_lineColour, c_colourTolerance)) /
           (double(pixels.width) * pixels.height);
}

// A value axis label as drawn: a number, a blank, an optional prefix and the unit.
bool isValueLabel(const std::string& text) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    return text.back() == 'V' || text.back() == 'A';
}

// The runs of text of `window` in the layout dump that `keep` takes, given the run, its plot
// area and the window's rectangle; sorted by `before`.
template <typename Keep, typename Before>
std::vector<t_textRun> plotTexts(const t_layout& layout, const std::string& window, Keep keep,
                                 Before before) {
    std::vector<t_textRun> texts;
    const std::optional<t_rect> area = plotArea(layout, window);
    const auto frame = layout.windows.find(window);
    if (!area || frame == layout.windows.end()) return texts;
    for (const t_textRun& run : layout.texts) {
        if (keep(run, *area, frame->second)) texts.push_back(run);
    }
    std::sort(texts.begin(), texts.end(), before);
    return texts;
}

bool above(const t_textRun& a, const t_textRun& b) {
    return a.rect.y < b.rect.y;
}

bool leftOf(const t_textRun& a, const t_textRun& b) {
    return a.rect.x < b.rect.x;
}

// The value axis labels of `window`'s plot in the layout dump, from the top.
std::vector<t_textRun> valueLabels(const t_layout& layout, const std::string& window) {
    const auto keep = [](const t_textRun& run, const t_rect& area, const t_rect& frame) {
        const bool leftOfArea = run.rect.x + run.rect.width <= area.x;
        const bool inWindow = run.rect.x >= frame.x && run.rect.y >= frame.y &&
                              run.rect.y + run.rect.height <= frame.y + frame.height;
        return leftOfArea && inWindow && isValueLabel(run.text);
    };
    return plotTexts(layout, window, keep, above);
}

// The sample axis labels of `window`'s plot in the layout dump: whole numbers below its plot
// area, from the left.
std::vector<t_textRun> sampleLabels(const t_layout& layout, const std::string& window) {
    const auto keep = [](const t_textRun& run, const t_rect& area, const t_rect& frame) {
        const bool whole =
            !run.text.empty() && run.text.find_first_not_of("0123456789") == std::string::npos;
        const bool belowArea = run.rect.y >= area.y + area.height;
        const bool inWindow =
            run.rect.x >= frame.x && run.rect.x + run.rect.width <= frame.x + frame.width;
        return whole && belowArea && inWindow;
    };
    return plotTexts(layout, window, keep, leftOf);
}

// The text inside `window`'s plot area that reads "sample, value", if the dump shows one.
std::optional<t_textRun> readout(const t_layout& layout, const std::string& window) {
    const auto keep = [](const t_textRun& run, const t_rect& area, const t_rect&) {
        const bool inArea = run.rect.x >= area.x && run.rect.y >= area.y &&
                            run.rect.x + run.rect.width <= area.x + area.width &&
                            run.rect.y + run.rect.height <= area.y + area.height;
        return inArea && run.text.find(", ") != std::string::npos;
    };
    const std::vector<t_textRun> texts = plotTexts(layout, window, keep, above);
    if (texts.empty()) return std::nullopt;
    return texts.front();
}

// The column the labels take, with a few pixels of the background around them.
t_rect labelColumn(const std::vector<t_textRun>& labels) {
    constexpr int c_margin = 4;
    int left = labels.front().rect.x, top = labels.front().rect.y;
    int right = left, bottom = top;
    for (const t_textRun& label : labels) {
        left = std::min(left, label.rect.x);
        top = std::min(top, label.rect.y);
        right = std::max(right, label.rect.x + label.rect.width);
        bottom = std::max(bottom, label.rect.y + label.rect.height);
    }
    return {left - c_margin, top - c_margin, right - left + 2 * c_margin,
            bottom - top + 2 * c_margin};
}

// A line as tesseract read it, without blanks, so "3.2996 V" and "3.2996V" are one reading.
std::string reading(const std::string& line) {
    std::string squeezed;
    for (const char c : line) {
        if (c != ' ') squeezed += c;
    }
    return squeezed;
}

int topmostLineRow(const t_image& image, const t_rect& area) {
    const t_rect pixels = inner(area);
    for (int row = 0; row < pixels.height; ++row) {
        const t_rect line{pixels.x, pixels.y + row, pixels.width, 1};
        if (countColour(image, line, c_lineColour, c_colourTolerance) > 0) return row + 1;
    }
    return -1;
}

class PlotLinesUnderXvfb : public DrivenWindowTest {
protected:
    // Connected to the emulator's demo signal until a full default span and more has come.
    void showDemo() {
        ASSERT_NO_FATAL_FAILURE(startEmulatorAtTopRate(true));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(connect());
        STEP(waitFor(c_samplesTimeout, [&] { return fewestSent() >= c_demoSamples; }),
             "samples stopped coming after " << fewestSent());
    }

    // The emulator's test pattern, or with `demo` its signal like a real measurement.
    void startEmulatorAtTopRate(bool demo) {
        emulator::t_options options;
        options.pacing = false;
        options.powerMode = c_powerMode;
        options.osr = c_osr;
        if (demo) options.signal.demoRate = emulator::nominalRate(c_osr, c_powerMode);
        startEmulator(options);
    }

    void waitForSamples() {
        const double samples = c_secondsOfSamples * emulator::nominalRate(c_osr, c_powerMode);
        STEP(waitFor(c_samplesTimeout, [&] { return double(fewestSent()) >= samples; }),
             "samples stopped coming after " << fewestSent());
    }

    // Selects the field's text, types the new value and leaves the field with Enter. The field
    // is too narrow to show all of it; the plot shows whether it was taken.
    void setSamples(const std::string& window, const std::string& samples) {
        STEP(click("1000", window), "no \"Samples\" field showing 1000 in " << window);
        STEP(holdKey("ctrl+a") && type(samples) && holdKey("Return"), "xdotool failed");
    }

    // No two value axis labels of `window` alike, in the layout dump and as tesseract reads
    // them on the screenshot `shot` (when it is installed).
    void expectLabelsReadApart(const t_layout& layout, const std::string& window,
                               const std::filesystem::path& shot) {
        SCOPED_TRACE(window);
        const std::vector<t_textRun> labels = valueLabels(layout, window);
        ASSERT_GE(labels.size(), c_minLabels);
        std::set<std::string> drawn;
        for (const t_textRun& label : labels)
            EXPECT_TRUE(drawn.insert(label.text).second) << "\"" << label.text << "\" twice";
        const std::optional<std::vector<std::string>> lines = readText(shot, labelColumn(labels));
        if (!lines) {
            ASSERT_TRUE(findOnPath("tesseract").empty()) << "tesseract did not read the labels";
            std::printf("tesseract is not installed: the labels of %s are not read\n",
                        window.c_str());
            return;
        }
        std::set<std::string> read;
        std::string all;
        for (const std::string& line : *lines) {
            all += " [" + line + "]";
            EXPECT_TRUE(read.insert(reading(line)).second) << "\"" << line << "\" read twice";
        }
        std::printf("%s: tesseract reads%s\n", window.c_str(), all.c_str());
        EXPECT_GE(read.size(), c_minLabels) << "read:" << all;
    }

    // A fresh screenshot measured in the plot areas of the last layout dump.
    bool measure(t_plotPixels& measured) {
        const t_layout layout = readLayout(layoutFile());
        const std::optional<t_rect> band = plotArea(layout, c_bandPlot);
        const std::optional<t_rect> spikes = plotArea(layout, c_spikePlot);
        if (!band || !spikes) return false;
        const t_image shot = screenshot(c_screenshot);
        const t_rect area = inner(*spikes);
        const int strip = int(std::ceil(c_tipStrip * area.height));
        measured.bandCoverage = coverage(shot, *band);
        measured.topTipPixels =
            countColour(shot, {area.x, area.y, area.width, strip}, c_lineColour, c_colourTolerance);
        measured.bottomTipPixels =
            countColour(shot, {area.x, area.y + area.height - strip, area.width, strip},
                        c_lineColour, c_colourTolerance);
        measured.topTipRow = topmostLineRow(shot, *spikes);
        return true;
    }
};

TEST_F(PlotLinesUnderXvfb, AllSamplesDrawABandAndSpikesReachTheirTips) {
    ASSERT_NO_FATAL_FAILURE(startEmulatorAtTopRate(false));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(waitForSamples());
    ASSERT_NO_FATAL_FAILURE(setSamples(c_bandPlot, c_allSamples));

    t_plotPixels measured;
    waitFor(c_plotTimeout, [&] {
        return measure(measured) && measured.bandCoverage >= c_minBandCoverage &&
               measured.topTipPixels > 0 && measured.bottomTipPixels > 0;
    });
    keep(c_screenshot);
    std::printf("line colour in \"%s\": %.1f %% of the plot area; \"%s\": %zu pixels in the top "
                "tip strip, %zu in the bottom one, topmost line row %d\n",
                c_bandPlot, 100 * measured.bandCoverage, c_spikePlot, measured.topTipPixels,
                measured.bottomTipPixels, measured.topTipRow);
    EXPECT_GE(measured.bandCoverage, c_minBandCoverage) << c_bandPlot << " at all samples";
    EXPECT_GT(measured.topTipPixels, 0u) << "the spikes in " << c_spikePlot << " miss their top";
    EXPECT_GT(measured.bottomTipPixels, 0u)
        << "the spikes in " << c_spikePlot << " miss their bottom";

    closeAndExpectCleanExit(*m_program);
}

// The demo's voltages at the default span move by a few millivolts: two decimals would repeat
// "3.30 V" up the axis. Each label names its own tick, on the screen too.
TEST_F(PlotLinesUnderXvfb, DemoSignalLabelsNameTheirOwnTicks) {
    ASSERT_NO_FATAL_FAILURE(showDemo());
    // Paused, the plots stand still, so the screenshot shows the labels of the dump before it.
    STEP(click("Pause Plots") && waitForText("Resume Plots"), "the plots do not pause");
    t_layout layout;
    const auto labelsOf = [](const t_layout& dump) {
        std::vector<std::string> texts;
        for (const char* plot : c_voltagePlots) {
            for (const t_textRun& label : valueLabels(dump, plot))
                texts.push_back(label.text);
            texts.push_back("|");
        }
        return texts;
    };
    waitFor(c_plotTimeout, [&] {
        layout = readLayout(layoutFile());
        for (const char* plot : c_voltagePlots) {
            if (valueLabels(layout, plot).size() < c_minLabels) return false;
        }
        screenshot(c_labelScreenshot);
        return labelsOf(readLayout(layoutFile())) == labelsOf(layout);
    });
    keep(c_labelScreenshot);
    for (const char* plot : c_voltagePlots)
        expectLabelsReadApart(layout, plot, m_temp.path() / c_labelScreenshot);

    closeAndExpectCleanExit(*m_program);
}

// The pointer at a sample label: the plot's corner reads out that sample (within the few pixels
// a label's centre may be off) and the data's value there, the same at the top and the bottom
// value label, within the value axis, in the layout dump and as tesseract reads it on the
// screen over its backdrop.
TEST_F(PlotLinesUnderXvfb, HoveredPlotReadsOutTheDataUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(showDemo());
    // Disconnected, the plots keep their samples and no more come.
    STEP(click("Disconnect") && waitForText("Connect"), "the device does not disconnect");
    const auto labelsShown = [&](t_layout& layout) {
        layout = readLayout(layoutFile());
        return sampleLabels(layout, c_readoutPlot).size() >= 3 &&
               valueLabels(layout, c_readoutPlot).size() >= c_minLabels;
    };
    t_layout layout;
    STEP(waitFor(c_plotTimeout, [&] { return labelsShown(layout); }),
         "no labels at the plot of " << c_readoutPlot);
    // Panned left by a third of the plot, the last sample stands a third in from the right: no
    // line passes behind the readout in the corner, so tesseract reads it undisturbed.
    const t_rect area = *plotArea(layout, c_readoutPlot);
    const std::string before = sampleLabels(layout, c_readoutPlot).front().text;
    const int middleY = area.y + area.height / 2;
    STEP(drag(area.x + area.width * 2 / 3, middleY, area.x + area.width / 3, middleY),
         "xdotool failed");
    // Off the plot area: the readout of the drag's end goes.
    STEP(movePointer(area.x - 20, middleY), "xdotool failed");
    STEP(waitFor(c_plotTimeout,
                 [&] {
                     return labelsShown(layout) && !readout(layout, c_readoutPlot) &&
                            sampleLabels(layout, c_readoutPlot).front().text != before;
                 }),
         "the plot of " << c_readoutPlot << " does not pan");

    const std::vector<t_textRun> samples = sampleLabels(layout, c_readoutPlot);
    const std::vector<t_textRun> values = valueLabels(layout, c_readoutPlot);
    const t_textRun sample = samples[samples.size() / 2];
    // The readout at the pointer's place; none when it does not show.
    const auto readoutAt = [&](const t_textRun& value) {
        std::optional<t_textRun> shown;
        if (!movePointer(sample.rect.x + sample.rect.width / 2,
                         value.rect.y + value.rect.height / 2))
            return shown;
        // A dump from before the move would still show the last place's readout.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        waitFor(c_plotTimeout, [&] {
            shown = readout(readLayout(layoutFile()), c_readoutPlot);
            return shown.has_value();
        });
        return shown;
    };
    const std::optional<t_textRun> low = readoutAt(values.back());
    std::optional<t_textRun> shown = readoutAt(values.front());
    STEP(low && shown, "no readout in the plot of " << c_readoutPlot);
    screenshot(c_readoutScreenshot);
    keep(c_readoutScreenshot);
    std::printf("pointer at \"%s\": the plot reads out \"%s\" at the top and \"%s\" at the "
                "bottom\n",
                sample.text.c_str(), shown->text.c_str(), low->text.c_str());
    EXPECT_EQ(shown->text, low->text) << "the readout follows the pointer's height";
    const size_t comma = shown->text.find(", ");
    const std::string shownSample = shown->text.substr(0, comma);
    ASSERT_EQ(shownSample.find_first_not_of("0123456789"), std::string::npos) << shown->text;
    const double samplesPerPixel = (std::stod(samples[1].text) - std::stod(samples[0].text)) /
                                   (samples[1].rect.x - samples[0].rect.x);
    EXPECT_NEAR(std::stod(shownSample), std::stod(sample.text), c_pixelsOff * samplesPerPixel);
    // The values at the plot area's top and bottom, from two labels' places.
    const double perPixel =
        (siValue(values[1].text) - siValue(values[0].text)) / (values[1].rect.y - values[0].rect.y);
    const auto valueAtRow = [&](double y) {
        return siValue(values[0].text) +
               (y - values[0].rect.y - values[0].rect.height / 2.0) * perPixel;
    };
    const double top = valueAtRow(area.y - c_pixelsOff);
    const double bottom = valueAtRow(area.y + area.height + c_pixelsOff);
    const std::string shownValue = shown->text.substr(comma + 2);
    EXPECT_EQ(shownValue.back(), 'V') << shown->text;
    EXPECT_GE(siValue(shownValue), std::min(top, bottom)) << shown->text;
    EXPECT_LE(siValue(shownValue), std::max(top, bottom)) << shown->text;

    constexpr int c_margin = 4;
    const std::optional<std::vector<std::string>> lines =
        readText(m_temp.path() / c_readoutScreenshot,
                 {shown->rect.x - c_margin, shown->rect.y - c_margin,
                  shown->rect.width + 2 * c_margin, shown->rect.height + 2 * c_margin});
    if (!lines) {
        std::printf("tesseract is not installed: the readout is not read\n");
    } else {
        ASSERT_EQ(lines->size(), 1u);
        std::printf("tesseract reads [%s]\n", lines->front().c_str());
        EXPECT_EQ(reading(lines->front()), reading(shown->text));
    }

    closeAndExpectCleanExit(*m_program);
}

} // namespace
