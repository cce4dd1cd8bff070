// The acquisition at high rates against a device that sends each sample once: blocks refused for
// their bytes again and again, and a line slow enough that a cycle that does not keep up lets
// the device's buffer overflow. Every sample keeps its place and its time.

#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"
#include "session.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace acqtest;
using emulator::e_action;

// The sampling's own uncertainty at the top rate, and the time a command takes to reach the
// device: a sample out of its place by a block or more costs far more.
const double c_exactTime_s = 2 / nominalSampleRate("128", "HR") + 0.001;

// Every `every`-th request of each channel gets `action`, the channels in turn.
std::vector<emulator::t_rule> everyNthBlock(e_action action, uint32 every) {
    std::vector<emulator::t_rule> rules;
    for (uint32 channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        rules.push_back({c_blockCommands[channel], action, "", 0, -1, every, 4 + 2 * channel});
    return rules;
}

class HighRate : public AcquisitionTest {
protected:
    uint64 cutBlocks(int channel) {
        uint64 cut = 0;
        for (const emulator::t_block& block : device().refusedBlocks())
            cut += block.channel == channel && block.cut;
        return cut;
    }

    // Waits until the device has taken `seconds` of samples since the session cleared its
    // buffer, whether it sent them, holds them or dropped them.
    void waitForSessionSeconds(double seconds, double rate) {
        const uint64 wanted = static_cast<uint64>(seconds * rate);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
                    if (device().samplesSent(channel) + device().samplesPending(channel) +
                            device().samplesDropped(channel) <
                        wanted)
                        return false;
                }
                return true;
            },
            c_hang));
    }

    // At most how long after its command had reached it the emulator took a block's samples out
    // of its buffer: time a busy machine costs the emulator, which a device does not lose and
    // the program cannot see. A block that places samples by the host's clock moves them by as
    // much.
    double blocksLateBy() {
        double late = 0;
        for (const emulator::t_block& block : device().blocks())
            late = std::max(late, block.lateBy);
        return late;
    }

    // Every stream holds the samples sent, none of another's and none where it sent none;
    // empty cells and missing ones only where a block was refused. Stops the streams. The largest
    // time error and the samples missing without an empty cell, over the channels, printed under
    // `name`.
    struct t_loss {
        double worstTimeError = 0;
        uint64 missing = 0;
    };
    t_loss matchEveryStream(const char* name) {
        t_loss loss;
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
            const t_streamMatch match = matchStream(channel);
            loss.missing += match.counts.missing;
            loss.worstTimeError = std::max(loss.worstTimeError, match.counts.worstTimeError);
            // A block cut short leaves empty cells by its entries, which a gap in its lost part
            // may not fill: around them a few samples are missing, or cells stand for none, and
            // matching by value cannot always tell which sample a value after them is. The
            // times after them are checked as the host's clock placed them.
            if (cutBlocks(channel) > 0) continue;
            EXPECT_EQ(match.counts.wrong, 0u)
                << "channel " << channel << ": the first at " << match.counts.firstWrong;
            EXPECT_EQ(match.missingElsewhere, 0u) << lossCause(channel, streamOf(channel).size());
            EXPECT_EQ(match.emptyElsewhere, 0u) << "channel " << channel;
            EXPECT_EQ(match.counts.extraEmptyCells, 0u) << "channel " << channel;
        }
        stopStreams();
        std::printf("%s: %zu blocks refused, %llu samples missing without empty cells, worst "
                    "time error %.6f s\n",
                    name, device().refusedBlocks().size(),
                    static_cast<unsigned long long>(loss.missing), loss.worstTimeError);
        RecordProperty("missingWithoutEmptyCells", static_cast<int>(loss.missing));
        RecordProperty("worstTimeError_us",
                       static_cast<int>(std::lround(loss.worstTimeError * 1e6)));
        return loss;
    }
};

// ---------------------------------------------------------------------------------------------
// Refused blocks

struct t_refusal {
    const char* name;
    e_action action;
    const char* osr; // in power mode HR
};

void PrintTo(const t_refusal& c, std::ostream* os) {
    *os << c.name;
}

class RefusedBlocks : public HighRate, public ::testing::WithParamInterface<t_refusal> {};

// Every 9th block of each channel is refused for its bytes. Where the header still tells how
// many samples it held, they are empty cells at their place and no later time moves; a block cut
// short may have lost a gap in its missing half, so its samples may be missing and the later
// ones are placed by the host's clock.
TEST_P(RefusedBlocks, KeepTheirPlaceAndLeaveTheLaterTimesTrue) {
    const t_refusal& c = GetParam();
    emulator::t_options options = highRateOptions({4000, 700, 37});
    options.osr = c.osr;
    options.faults.rules = everyNthBlock(c.action, 9);
    startEmulator(options);
    connect();
    waitForAcquisition();
    const double rate = nominalSampleRate(c.osr, "HR");
    ASSERT_NO_FATAL_FAILURE(waitForSessionSeconds(6, rate));
    stopThread();

    const t_loss loss = matchEveryStream(c.name);
    EXPECT_GE(device().refusedBlocks().size(), 8u);
    if (c.action == e_action::HALF) {
        EXPECT_LT(loss.worstTimeError, c_hostLatency_s + blocksLateBy());
        return;
    }
    EXPECT_EQ(loss.missing, 0u);
    EXPECT_LT(loss.worstTimeError, c_exactTime_s);
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(size, device().samplesSent(channel)) << "channel " << channel;
        if (size == device().samplesSent(channel)) {
            expectSamplesMatch(channel, size);
        }
    }
}

const t_refusal c_refusals[] = {
    {"WrongLastByteHR1024", e_action::WRONG_LAST_BYTE, "1024"},
    {"WrongLastByteHR128", e_action::WRONG_LAST_BYTE, "128"},
    {"WrongFormatByteHR1024", e_action::WRONG_FORMAT_BYTE, "1024"},
    {"WrongFormatByteHR128", e_action::WRONG_FORMAT_BYTE, "128"},
    {"CutShortHR1024", e_action::HALF, "1024"},
    {"CutShortHR128", e_action::HALF, "128"},
};

INSTANTIATE_TEST_SUITE_P(Acquisition, RefusedBlocks, ::testing::ValuesIn(c_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Keeping up

// A line that holds the cycle up: slow text replies, a USB serial adapter, blocks cut short.
struct t_slowLine {
    std::string name;
    std::vector<emulator::t_rule> rules;
    emulator::t_adapter adapter;
    bool cut = false; // blocks cut short: a loss of unknown size is placed by the host's clock
    uint32 bufferCapacity = 8192;
};

void PrintTo(const t_slowLine& c, std::ostream* os) {
    *os << c.name;
}

std::vector<t_slowLine> slowLines() {
    return {
        {"TextReplies50msLate", slowTextReplyRules(50), {}},
        {"TextReplies150msLate", slowTextReplyRules(150), {}},
        // Its latency timer holds the end of every reply; every 37th reply comes in two halves.
        // Every exchange then costs the timer's 30 ms, so after a split the channel read last in
        // a pass has waited some 0.8 s, more than 8192 samples however the cycle runs: the
        // device here holds twice that.
        {"UsbSerialAdapter", {}, {30, 37, 500}, false, 16384},
        // Each waits out the block's time budget before the line is brought back in step.
        {"BlockCutShortEvery9thRequest", everyNthBlock(e_action::HALF, 9), {}, true},
    };
}

class KeepingUp : public HighRate, public ::testing::WithParamInterface<t_slowLine> {};

// At the top rate a full block holds 0.19 s of samples. A device buffer of 8192 samples per
// channel (0.77 s) is four full blocks: room for a cycle that reads each channel again while its
// block comes back full and lets no text exchange hold the blocks back for long, yet a cycle
// that reads one block per channel between information rounds of half a second and more
// overflows it within seconds. The device then drops its oldest samples without a word.
TEST_P(KeepingUp, TheDeviceDropsNoSampleAndEverySampleKeepsItsTime) {
    const t_slowLine& c = GetParam();
    emulator::t_options options = highRateOptions({4000, 700, 37});
    options.pacing = true; // blocks take their time on the line
    options.bufferCapacity = c.bufferCapacity;
    options.faults.rules = c.rules;
    options.adapter = c.adapter;
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_NO_FATAL_FAILURE(waitForSessionSeconds(6, nominalSampleRate("128", "HR")));
    stopThread();

    uint64 dropped = 0;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        dropped += device().samplesDropped(channel);
    std::printf("%s: the device dropped %llu samples\n", c.name.c_str(),
                static_cast<unsigned long long>(dropped));
    RecordProperty("samplesDropped", static_cast<int>(dropped));
    EXPECT_EQ(dropped, 0u);
    const t_loss loss = matchEveryStream(c.name.c_str());
    EXPECT_LT(loss.worstTimeError, c.cut ? c_hostLatency_s + blocksLateBy() : c_exactTime_s);
    if (!c.cut) {
        EXPECT_EQ(loss.missing, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Acquisition, KeepingUp, ::testing::ValuesIn(slowLines()),
                         [](const auto& info) { return info.param.name; });

} // namespace
