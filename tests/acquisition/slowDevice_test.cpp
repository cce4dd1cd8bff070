// A device that answers very late, holds all its replies for a while, or claims gaps it cannot
// have had: a reply is only ever taken for its own command, no sample is lost on the way, and
// no block claims more samples than the time since the session cleared the buffer allows.

#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"
#include "session.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace acqtest;
using emulator::e_action;

// Replies of the information round fixed by the test, and the texts they give.
const char* const c_informationReplies[8] = {"3.7",      "-0.0123", "25",       "80",
                                             "CHARGING", "-5",      "01:02:03", "1"};
// In the order of deviceStrings(): the identity, then the round's texts.
const char* const c_deviceTexts[12] = {"ZAV2-S",   "0123 4567 89AB", "V2.1",      "V1.3",
                                       "01:02:03", "3.70 V",         "-12.30 mA", "25 °C",
                                       "80 %",     "CHARGING",       "-5 °C",     "1"};

std::vector<emulator::t_rule> fixedInformationReplies() {
    std::vector<emulator::t_rule> rules;
    for (size_t i = 0; i < 8; ++i)
        rules.push_back(
            {c_informationCommands[i], e_action::REPLY, c_informationReplies[i], 0, -1});
    return rules;
}

// Whether text `i` of deviceStrings() is one of the device's replies to its own command: empty
// (none yet), or the text of that reply.
bool ownText(size_t i, const std::string& text) {
    return text.empty() || text == c_deviceTexts[i];
}

// Whether text `i` shows no other command's reply: not the identification, not another text.
bool noOtherCommandsText(size_t i, const std::string& text) {
    if (i > 0 && text.find("ZAV2") != std::string::npos) return false;
    for (size_t j = 0; j < std::size(c_deviceTexts); ++j)
        if (j != i && text == c_deviceTexts[j] && text != c_deviceTexts[i]) return false;
    return true;
}

class SlowDevice : public AcquisitionTest {
protected:
    // Watches the device strings until `done`: each must pass `allowed`. The first text that
    // does not, or an empty text.
    static std::string firstForeignText(bool (*allowed)(size_t, const std::string&),
                                        const std::function<bool()>& done) {
        while (!done()) {
            const std::vector<std::string> texts = deviceStrings();
            for (size_t i = 0; i < texts.size(); ++i) {
                if (!allowed(i, texts[i]))
                    return "string " + std::to_string(i) + " holds \"" + texts[i] + "\"";
            }
            std::this_thread::sleep_for(2ms);
        }
        return {};
    }

    // Every stream holds only its own channel's samples, in order.
    void expectNoForeignSamples() {
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
            const t_streamMatch match = matchStream(channel);
            EXPECT_EQ(match.counts.wrong, 0u)
                << "channel " << channel << ": the first at " << match.counts.firstWrong;
        }
    }

    // Holds the thread between cycles while `rules` are set; the count of `command` then.
    size_t setRulesBetweenCycles(const std::vector<emulator::t_rule>& rules, const char* command) {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        faults.rules = rules;
        device().setFaults(faults);
        return device().commandCount(command);
    }
};

// A block that comes seven seconds late comes whole: its samples are kept, at their place, and
// no later time moves.
TEST_F(SlowDevice, ABlockSevenSecondsLateLosesNoSampleAndMovesNoTime) {
    startEmulator(highRateOptions({4000, 700, 37}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    const size_t asked =
        setRulesBetweenCycles({{":READ:VOLB 1", e_action::DELAY, "", 7000, 1}}, ":READ:VOLB 1");
    // The late block and two reads after it.
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 1", asked + 3, c_hang));
    ASSERT_TRUE(waitForMoreSamples(3000, c_hang));
    stopThread();

    uint64 missing = 0;
    double worst = 0;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const t_streamMatch match = matchStream(channel);
        EXPECT_EQ(match.counts.wrong, 0u) << "channel " << channel;
        missing += match.counts.missing;
        worst = std::max(worst, match.counts.worstTimeError);
    }
    std::printf("block 7 s late: %llu samples missing without empty cells, worst time error "
                "%.6f s\n",
                static_cast<unsigned long long>(missing), worst);
    EXPECT_EQ(missing, 0u);
    EXPECT_LT(worst, 2 / nominalSampleRate("128", "HR") + 0.001);
}

// A block twelve seconds late: the replies owed meanwhile come behind it, and none of them is
// taken for another command's, so no information text shows a value the device did not give.
TEST_F(SlowDevice, ABlockTwelveSecondsLateShowsNoWrongInformation) {
    emulator::t_options options = highRateOptions({4000, 700, 37});
    options.faults.rules = fixedInformationReplies();
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    std::vector<emulator::t_rule> rules = fixedInformationReplies();
    // The last block of a cycle: the information round's queries come next.
    rules.insert(rules.begin(), emulator::t_rule{":READ:VOLB 2", e_action::DELAY, "", 12000, 1});
    const size_t asked = setRulesBetweenCycles(rules, ":READ:VOLB 2");
    // The late block, two reads after it and two information rounds after those.
    const std::string foreign = firstForeignText(
        ownText, [&] { return device().commandCount(":READ:VOLB 2") >= asked + 3; });
    const size_t rounds = device().commandCount(":CHAN:GCUR");
    EXPECT_EQ(foreign +
                  firstForeignText(
                      ownText, [&] { return device().commandCount(":CHAN:GCUR") >= rounds + 2; }),
              "");
    stopThread();
    expectNoForeignSamples();
}

// A device holds all its replies for 10.6 s, then sends them in order with a pause before the
// last, an identification reply that a line brought back in step too early takes for the next
// command's: no device text ever shows another command's reply.
TEST_F(SlowDevice, HeldRepliesAreNeverTakenForAnotherCommands) {
    emulator::t_options options = highRateOptions({4000, 700, 37});
    options.faults.rules = fixedInformationReplies();
    options.faults.rules.insert(options.faults.rules.begin(),
                                {":READ:TIME", e_action::HOLD, "", 10600, 1, 0, 0, 300});
    startEmulator(options);
    connect();
    waitForAcquisition();
    // The held round, then two after it.
    const std::string foreign = firstForeignText(
        noOtherCommandsText, [&] { return device().commandCount(":CHAN:GCUR") >= 3; });
    EXPECT_EQ(foreign, "");
    stopThread();
    expectNoForeignSamples();
}

// ---------------------------------------------------------------------------------------------
// Gaps claimed from the first block on

struct t_claims {
    const char* name;
    const char* powerMode;
    const char* osr;
};

void PrintTo(const t_claims& c, std::ostream* os) {
    *os << c.name;
}

class GapClaimsFromTheStart : public AcquisitionTest,
                              public ::testing::WithParamInterface<t_claims> {};

// Every block claims ten gaps of 65535 samples that the device never took, from the first one
// of the session on: the session has just cleared the device's buffer, so the streams hold no
// more than the time since allows, and the first sample measured is dated near the start.
TEST_P(GapClaimsFromTheStart, HoldNoMoreThanTheTimeSinceTheClearingAllows) {
    const t_claims& c = GetParam();
    emulator::t_options options = fastOptions();
    options.powerMode = c.powerMode;
    options.osr = c.osr;
    for (const char* command : c_blockCommands)
        options.faults.rules.push_back({command, e_action::GAP_CLAIM, "", 10, -1});
    const auto begin = std::chrono::steady_clock::now();
    startEmulator(options);
    connect();
    waitForAcquisition();
    const double rate = nominalSampleRate(c.osr, c.powerMode);
    // About ten seconds of the device's samples.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
                if (device().samplesSent(channel) < static_cast<uint64>(10 * rate)) return false;
            return true;
        },
        c_hang));
    stopThread();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const double bound = 2 * rate * seconds + emulator::c_entriesMax;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        std::vector<float> values;
        std::vector<double> times;
        ASSERT_TRUE(readWholeStream(channel, values, times));
        size_t first = 0;
        while (first < size && std::isnan(values[first]))
            ++first;
        ASSERT_LT(first, size) << "channel " << channel;
        EXPECT_EQ(std::bit_cast<uint32>(values[first]),
                  std::bit_cast<uint32>(device().expectedSample(channel, 0)))
            << "channel " << channel;
        std::printf("%s channel %d: %llu samples after %.1f s (at most %.0f), the first measured "
                    "one at %.3f s\n",
                    c.name, channel, static_cast<unsigned long long>(size), seconds, bound,
                    times[first]);
        EXPECT_LE(static_cast<double>(size), bound) << "channel " << channel;
        EXPECT_LT(times[first], 2 / rate + c_hostLatency_s) << "channel " << channel;
    }
}

const t_claims c_claims[] = {
    {"LP512", "LP", "512"},
    {"VLP16384", "VLP", "16384"},
};

INSTANTIATE_TEST_SUITE_P(Acquisition, GapClaimsFromTheStart, ::testing::ValuesIn(c_claims),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
