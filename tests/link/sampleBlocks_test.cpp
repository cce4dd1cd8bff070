// Binary sample blocks of both formats against the emulator over a real pty.

#include "deviceFixture.h"
#include "sampleBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

namespace linktest {
namespace {

enum class Channel { current, voltage1 };

// Emulator channel numbers: 0 the current, 1 to 3 the voltages 0 to 2.
int emulatorChannel(Channel channel) {
    return channel == Channel::current ? 0 : 2;
}

std::vector<float> readBlock(JUX::Serial& port, Channel channel) {
    return channel == Channel::current ? readBinaryCurrent(port) : readBinaryVoltage(port, 1);
}

std::string command(Channel channel) {
    return channel == Channel::current ? ":READ:CURB" : ":READ:VOLB 1";
}

class SampleBlocks : public DeviceTest {
protected:
    void start(int format, const emulator::t_signal& signal = {},
               std::vector<emulator::t_rule> rules = {}) {
        emulator::t_options o = options();
        o.format = format;
        o.identity.softwareVersion = format == 1 ? "V1.0" : "V2.1";
        o.signal = signal;
        o.faults.rules = std::move(rules);
        startEmulator(o);
        m_port = connect();
        ASSERT_NE(m_port, nullptr);
        ASSERT_EQ(binaryFormat.load(), format);
    }

    // The block holds exactly the samples the emulator sent next on that channel, bit for bit.
    void expectNextSamples(Channel channel, const std::vector<float>& samples) {
        const int c = emulatorChannel(channel);
        ASSERT_EQ(samples.size(), device().samplesSent(c) - m_checked[c]);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const float expected = device().expectedSample(c, m_checked[c] + i);
            ASSERT_EQ(std::bit_cast<uint32>(samples[i]), std::bit_cast<uint32>(expected))
                << "sample " << m_checked[c] + i;
        }
        m_checked[c] += samples.size();
    }

    // The samples of a block refused for its bytes were sent once and are lost: the next block
    // carries those after them.
    void skipRefused(Channel channel) {
        const int c = emulatorChannel(channel);
        for (const emulator::t_block& block : device().refusedBlocks())
            if (block.channel == c && block.firstSample == m_checked[c])
                m_checked[c] += block.samples;
    }

    JUX::Serial& port() { return *m_port; }

    // Reads until the emulator has had nothing more to send for a while.
    void drainRest() {
        for (int quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> lock(serialMutex);
            quiet = m_port->get_numberOfUnread() == 0 ? quiet + 1 : 0;
            flushInput(*m_port);
        }
    }

private:
    JUX::Serial* m_port = nullptr;
    uint64_t m_checked[emulator::c_numberOfChannels] = {};
};

struct Layout {
    const char* name;
    int format;
    Channel channel;
};

const Layout layouts[] = {
    {"Format2Current", 2, Channel::current},
    {"Format2Voltage", 2, Channel::voltage1},
    {"Format1Current", 1, Channel::current},
    {"Format1Voltage", 1, Channel::voltage1},
};

void PrintTo(const Layout& layout, std::ostream* os) {
    *os << layout.name;
}

class EveryLayout : public SampleBlocks, public testing::WithParamInterface<Layout> {};

TEST_P(EveryLayout, DecodesCountsZeroTo2048WithGapsAndInvalidSamples) {
    const Layout& layout = GetParam();
    emulator::t_signal signal;
    signal.gapEvery = 700;
    signal.gapLength = 30;
    signal.invalidEvery = 97;
    start(layout.format, signal);

    deviceAdcError.store(true);
    EXPECT_TRUE(readBlock(port(), layout.channel).empty());
    EXPECT_FALSE(deviceAdcError.load()); // a valid count of 0 clears it
    ASSERT_FALSE(device().blocks().empty());
    EXPECT_EQ(device().blocks().back().entries, 0u);

    // More than one block's worth: the first block carries the largest count.
    device().addSamples(3000);
    expectNextSamples(layout.channel, readBlock(port(), layout.channel));
    EXPECT_EQ(device().blocks().back().entries, 2048u);
    const std::vector<float> rest = readBlock(port(), layout.channel);
    EXPECT_FALSE(rest.empty());
    expectNextSamples(layout.channel, rest);
    EXPECT_EQ(device().samplesSent(emulatorChannel(layout.channel)), 3000u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return info.param.name;
                         });

// Each row of the failure table: the block is refused, and nothing of it reaches the next one.
struct Failure {
    const char* name;
    int format;
    Channel channel;
    emulator::e_action action;
    bool adcErrorBefore;
    bool adcErrorAfter;
    uint32 value = 0; // the rule's value: the count of COUNT_ABOVE_MAX
};

const Failure failures[] = {
    {"HeaderMissing", 2, Channel::current, emulator::e_action::SILENCE, true, true},
    {"AdcErrorHeader", 2, Channel::current, emulator::e_action::ADC_ERROR, false, true},
    {"InternalErrorHeader", 1, Channel::voltage1, emulator::e_action::INTERNAL_ERROR, false, true},
    {"Count2049", 2, Channel::voltage1, emulator::e_action::COUNT_ABOVE_MAX, true, true},
    {"Count2049KeepsFlagClear", 1, Channel::current, emulator::e_action::COUNT_ABOVE_MAX, false,
     false},
    // "IA" is neither "In" nor "AD": a count of 18753, refused as too large.
    {"LetterIButNoErrorText", 2, Channel::voltage1, emulator::e_action::COUNT_ABOVE_MAX, false,
     false, 0x4941},
    {"BlockShorterThanAnnounced", 2, Channel::current, emulator::e_action::HALF, true, false},
    {"WrongFormatByte", 2, Channel::voltage1, emulator::e_action::WRONG_FORMAT_BYTE, true, false},
    {"WrongLastByteFormat2", 2, Channel::current, emulator::e_action::WRONG_LAST_BYTE, true, false},
    {"WrongLastByteFormat1", 1, Channel::voltage1, emulator::e_action::WRONG_LAST_BYTE, true,
     false},
};

void PrintTo(const Failure& failure, std::ostream* os) {
    *os << failure.name;
}

class FailedBlock : public SampleBlocks, public testing::WithParamInterface<Failure> {};

TEST_P(FailedBlock, IsRefusedAndLeavesNothingBehind) {
    const Failure& failure = GetParam();
    start(failure.format, {}, {{command(failure.channel), failure.action, "", failure.value, 1}});
    device().addSamples(2048);
    deviceAdcError.store(failure.adcErrorBefore);
    EXPECT_TRUE(readBlock(port(), failure.channel).empty());
    EXPECT_EQ(deviceAdcError.load(), failure.adcErrorAfter);
    // A pty holds only about 4 KB, so the emulator finishes an oversized block only while it is
    // read, and on a loaded machine its rest may come after the flush. A serial driver's queue
    // takes the whole block. Drop the rest here as that queue would have let the flush do.
    if (failure.action == emulator::e_action::COUNT_ABOVE_MAX) drainRest();
    skipRefused(failure.channel);

    // The next exchange gets a clean block with the samples that follow the last one sent.
    device().addSamples(2048);
    const std::vector<float> next = readBlock(port(), failure.channel);
    EXPECT_EQ(next.size(), 2048u);
    expectNextSamples(failure.channel, next);
    EXPECT_FALSE(deviceAdcError.load());
}

INSTANTIATE_TEST_SUITE_P(Table, FailedBlock, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure>& info) {
                             return info.param.name;
                         });

// A bound on the samples of a block counts its gaps expanded, and a block beyond it is refused
// before it is expanded; it was read whole, so the next exchange is clean.
TEST_F(SampleBlocks, BlockBeyondTheSamplesAllowedKeepsItsValuesAndLeavesItsGapsOut) {
    start(2, {100, 30, 0},
          {{":READ:CURB", emulator::e_action::GAP_FLOOD, "", 0, 1},
           {":READ:VOLB 1", emulator::e_action::GAP_FLOOD, "", 0, 1}});
    const Channel channels[] = {Channel::current, Channel::voltage1};
    const auto read = [this](Channel channel, uint64 samplesMax, t_blockReply& loss) {
        return channel == Channel::current ? readBinaryCurrent(port(), samplesMax, &loss)
                                           : readBinaryVoltage(port(), 1, samplesMax, &loss);
    };
    t_blockReply loss;
    for (Channel channel : channels) {
        deviceAdcError.store(true);
        // 2048 gaps of 65535 samples (1024 on a voltage channel), never expanded.
        EXPECT_TRUE(read(channel, 1000000, loss).empty());
        EXPECT_EQ(loss.gapsCut, channel == Channel::current ? 2048u * 65535 : 1024u * 65535);
        EXPECT_EQ(loss.end, e_blockEnd::samples);
        EXPECT_FALSE(deviceAdcError.load());
    }
    device().addSamples(1000); // 700 values and 10 gaps of 30
    for (Channel channel : channels) {
        const std::vector<float> values = read(channel, 999, loss);
        EXPECT_EQ(values.size(), 700u);
        EXPECT_TRUE(
            std::none_of(values.begin(), values.end(), [](float v) { return std::isnan(v); }));
        EXPECT_EQ(loss.gapsCut, 300u);
    }
    device().addSamples(1000);
    for (Channel channel : channels) {
        EXPECT_EQ(read(channel, 1000, loss).size(), 1000u);
        EXPECT_EQ(loss.gapsCut, 0u);
    }
}

// A block as long as a block gets may have left samples in the device; a voltage block one
// entry short of it too, when a gap (two entries) came next. A shorter one left none.
TEST_F(SampleBlocks, ABlockSaysWhetherItMayHaveLeftSamplesInTheDevice) {
    // Values 0 to 2046, then a gap of 53 samples, in every 2100.
    start(2, {2100, 53, 0});
    device().addSamples(4000);
    const std::pair<Channel, std::vector<bool>> cases[] = {
        // 2047 values and the gap in one entry: 2048 entries; then the rest.
        {Channel::current, {true, false}},
        // 2047 values, the gap's two entries do not fit; then the gap and the rest.
        {Channel::voltage1, {true, false}},
    };
    for (const auto& [channel, full] : cases) {
        for (size_t block = 0; block < full.size(); ++block) {
            t_blockReply loss;
            const std::vector<float> samples =
                channel == Channel::current
                    ? readBinaryCurrent(port(), c_anyNumberOfSamples, &loss)
                    : readBinaryVoltage(port(), 1, c_anyNumberOfSamples, &loss);
            EXPECT_FALSE(samples.empty());
            EXPECT_EQ(loss.full, full[block]) << command(channel) << " block " << block;
        }
    }
}

TEST_F(SampleBlocks, PacedBlocksArriveWhole) {
    emulator::t_options o = options();
    o.pacing = true;
    startEmulator(o);
    JUX::Serial* p = connect();
    ASSERT_NE(p, nullptr);
    device().addSamples(2048);
    const std::vector<float> current = readBinaryCurrent(*p);
    EXPECT_EQ(current.size(), 2048u);
    for (uint8 channel = 0; channel < 3; ++channel)
        EXPECT_EQ(readBinaryVoltage(*p, channel).size(), 2048u) << int(channel);
    EXPECT_EQ(device().commandCount(":READ:VOLB 2"), 1u);
}

} // namespace
} // namespace linktest
