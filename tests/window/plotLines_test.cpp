// The plots of the real window under Xvfb against the emulator at the top rate: zoomed out over
// all samples, a dense signal is a band that fills the plot; at the default span, single-sample
// spikes reach their tips. The screenshots are kept in the build's test-artifacts folder.

#include "drivenWindow.h"

#include <emulator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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
    void SetUp() override {
        DrivenWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        emulator::t_options options;
        options.pacing = false;
        options.powerMode = c_powerMode;
        options.osr = c_osr;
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

} // namespace
