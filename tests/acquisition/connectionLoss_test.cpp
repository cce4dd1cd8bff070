/*
 * Takes the emulated device away at three moments of a running acquisition and checks what the
 * program keeps. Each case waits until information texts and samples have arrived, causes the
 * loss, and lets the acquisition thread end by itself. Only then are the shared device texts, the
 * settings and the sample streams compared with what the emulator sent.
 */
#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"

namespace {

using namespace acqtest;

struct t_lossCase {
    const char* name;
    const char* hangupOn; // the command on which the device goes away; null: unplugged between
};

const t_lossCase c_cases[] = {
    {"BetweenExchanges", nullptr},
    {"DuringTheInformationRound", ":ACCU:VOLT"},
    {"DuringABlockRead", ":READ:VOLB 1"},
};

class ConnectionLoss : public AcquisitionTest, public ::testing::WithParamInterface<t_lossCase> {};

TEST_P(ConnectionLoss, EndsTheThreadAndKeepsEverySampleReceived) {
    startEmulator(highRateOptions({3000, 200, 11}));
    connect();
    waitForAcquisition();
    // The uptime text must be filled first; otherwise finding it empty after the loss would not
    // show that it was cleared.
    ASSERT_TRUE(waitUntil([] { return !lockedCopy(device_uptime).empty(); }, c_hang));
    ASSERT_TRUE(waitForSamples(5000, c_hang));
    const uint64 before = streamOf(0).size();

    if (GetParam().hangupOn == nullptr) {
        device().unplug();
    } else {
        emulator::t_faults faults;
        // The last number limits the rule to one use: the next such command hangs up.
        faults.rules.push_back({GetParam().hangupOn, emulator::e_action::HANGUP, "", 0, 1});
        device().setFaults(faults);
    }
    // Far below the 40 s that eight unanswered information queries would take.
    ASSERT_TRUE(waitForThreadEnd(c_hang));
    EXPECT_TRUE(showConnectionLost);
    EXPECT_EQ(serial.load(), nullptr);
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        for (const std::string* text :
             {&device_model, &device_serialNumber, &device_softwareVersion, &device_hardwareVersion,
              &device_uptime, &device_accuVoltage, &device_accuCurrent, &device_accuTemperature,
              &device_accuChargePercent, &device_accuStateMachine, &device_sensorTemperature,
              &device_currentChannel}) {
            EXPECT_EQ(*text, "");
        }
        // Unlike the texts above, the settings outlive the connection with their last values.
        EXPECT_EQ(deviceSetting_powerMode, "HR");
        EXPECT_EQ(deviceSetting_osr, "128");
        EXPECT_EQ(deviceSetting_minimumChannel, "0");
    }

    stopStreams();
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        // Only channel 0 was measured before the loss, so the others just need one sample.
        EXPECT_GE(size, channel == 0 ? before : 1u);
        // A block cut off by the loss counts as sent but never arrived.
        EXPECT_LE(size, device().samplesSent(channel)) << "channel " << channel;
        expectSamplesMatch(channel, size);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, ConnectionLoss, ::testing::ValuesIn(c_cases),
                         [](const ::testing::TestParamInfo<t_lossCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
