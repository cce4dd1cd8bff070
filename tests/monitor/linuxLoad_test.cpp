// The /proc texts as recorded on Linux, read into one measurement each pair, and the GPU engine
// loads from DRM fdinfo samples.

#include "linuxLoad.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using linuxLoad::t_drmSample;
using t_measurement = ResourceMonitor::t_measurement;

// Checks how Linux /proc and DRM fdinfo texts become the percentages and byte counts of a
// measurement. The recorded texts first go through the single parsers, then through readingsOf,
// which bundles four of them into one reading. ResourceMonitor::measurement turns two such
// readings into loads, so the CPU cases come as a before and a now text. The GPU cases build two
// samples from generated fdinfo texts, let engineLoads compare them and hand the result to the
// same measurement. The recorded constants are shared by several tests, so a changed number there
// moves expected values further down.
constexpr uint64 c_kib = 1024;

// The numbers are chosen to give a round share: 16318496 - 4079624 = 12238872 kB in use, exactly
// 75 % of the total. MemFree differs from MemAvailable, so a parser that takes the wrong line
// fails.
const char* const c_meminfo = "MemTotal:       16318496 kB\n"
                              "MemFree:         1234560 kB\n"
                              "MemAvailable:    4079624 kB\n"
                              "Buffers:          204800 kB\n"
                              "Cached:          3145728 kB\n"
                              "SwapCached:            0 kB\n";

// VmHWM, the peak, stands just before VmRSS with a larger number, and RssAnon follows with a
// smaller one. Only VmRSS gives the expected 153600 kB, which is 150 MiB.
const char* const c_status = "Name:\tKIVO\n"
                             "Umask:\t0022\n"
                             "State:\tS (sleeping)\n"
                             "VmPeak:\t  812345 kB\n"
                             "VmSize:\t  801234 kB\n"
                             "VmHWM:\t  160000 kB\n"
                             "VmRSS:\t  153600 kB\n"
                             "RssAnon:\t   98304 kB\n"
                             "Threads:\t5\n";

TEST(ProcTexts, ReadMemoryInBytes) {
    const linuxLoad::t_memory memory = linuxLoad::parseMeminfo(c_meminfo);
    EXPECT_EQ(memory.total, 16318496 * c_kib);
    EXPECT_EQ(memory.available, 4079624 * c_kib);
    EXPECT_EQ(linuxLoad::parseResidentSet(c_status), 153600 * c_kib);
    // The key has to match up to its colon: VmRSSx begins with the wanted name but is another
    // line, so the result is 0, as for a text without the line.
    EXPECT_EQ(linuxLoad::parseResidentSet("Name:\tKIVO\nVmRSSx:\t1 kB\n"), 0u);
    EXPECT_EQ(linuxLoad::parseMeminfo("").total, 0u);
}

TEST(ProcTexts, StatCountsIowaitAsIdleAndLeavesOutGuestTime) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const linuxLoad::t_cpuTimes times =
        linuxLoad::parseStat("cpu  1000 200 300 5000 400 50 60 70 80 90\n"
                             "cpu0 500 100 150 2500 200 25 30 35 40 45\n"
                             "intr 123456 0 0\n");
    // Idle is 5000 + 400 iowait. The total is the first eight columns, 1000 + 200 + 300 + 5000 +
    // 400 + 50 + 60 + 70 = 7080. Linux already includes guest time in user and nice, so adding 80
    // and 90 would count it twice.
    EXPECT_EQ(times.idle, 5400u);
    EXPECT_EQ(times.total, 7080u);
    // Old kernels give fewer columns.
    EXPECT_EQ(linuxLoad::parseStat("cpu  10 20 30 40\n").total, 100u);
    // Only the line of all processors together counts. A line for a single one, cpu0, must not be
    // taken for it although it begins with the same letters.
    EXPECT_EQ(linuxLoad::parseStat("cpu0 10 20 30 40\n").total, 0u);
}

TEST(ProcTexts, ProcessStatIsReadAfterTheLastParenthesis) {
    // The result is user plus system time in ticks, here 150 + 30. They are the 12th and 13th
    // fields after the name, counting the state letter as the first.
    EXPECT_EQ(linuxLoad::parseProcessStat("4242 (KIVO) S 1 4242 4242 0 -1 4194560 2000 0 0 0 150 "
                                          "30 0 0 20 0 5 0 100 820000000 38400\n"),
              180u);
    // The name "a) (b c" puts a parenthesis pair and blanks before the fields.
    EXPECT_EQ(linuxLoad::parseProcessStat("4242 (a) (b c) R 1 4242 4242 0 -1 4194560 2000 0 0 0 "
                                          "7 11 0 0 20 0 5 0 100 820000000 38400\n"),
              18u);
    // The text ends before the two time fields, so the result is 0 and not a sum of whatever
    // fields are there.
    EXPECT_EQ(linuxLoad::parseProcessStat("4242 (KIVO) S 1 4242"), 0u);
}

// Two readings of the system's and the program's times, and the loads expected between them. The
// times are running totals, so only their differences matter.
struct t_cpuPair {
    const char* name;
    const char* statBefore;
    const char* statNow;
    const char* processBefore;
    const char* processNow;
    float cpuPc;
    float cpuKivo;
};

void PrintTo(const t_cpuPair& pair, std::ostream* os) {
    *os << pair.name;
}

class CpuPairTest : public ::testing::TestWithParam<t_cpuPair> {};

TEST_P(CpuPairTest, GivesTheLoadsOfTheInterval) {
    const t_cpuPair& pair = GetParam();
    // readingsOf takes its texts in a fixed order: meminfo, status, the system's stat, the
    // program's stat. All are plain strings, so a swapped pair would still compile.
    const t_readings before =
        linuxLoad::readingsOf({c_meminfo, c_status, pair.statBefore, pair.processBefore});
    const t_readings now =
        linuxLoad::readingsOf({c_meminfo, c_status, pair.statNow, pair.processNow});
    // The last argument says whether the GPU is measured; these cases have no GPU readings and
    // leave it off.
    const t_measurement values = ResourceMonitor::measurement(before, now, false);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::CPU_PC], pair.cpuPc);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::CPU_KIVO], pair.cpuKivo);
}

const char* const c_stat = "cpu  1000 200 300 5000 400 50 60 70 80 90\n";
// The start of every pair: 150 + 30 = 180 ticks of the program, against a system total of 7080
// with 5400 idle in c_stat. The process name again holds parentheses, so the whole path has to
// cope with them.
const char* const c_processStat = "4242 (KIVO) (1) S 1 4242 4242 0 -1 4194560 2000 0 0 0 150 30 "
                                  "0 0 20 0 5 0 100 820000000 38400\n";

// 400 ticks passed, 300 of them idle or waiting for I/O; guest time adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Recorded, CpuPairTest,
    ::testing::Values(
        t_cpuPair{"QuarterBusy", c_stat, "cpu  1100 200 300 5250 450 50 60 70 180 90\n",
                  c_processStat,
                  "4242 (KIVO) (1) S 1 4242 4242 0 -1 4194560 2000 0 0 0 170 40 0 0 20 0 5 0 100 "
                  "820000000 38400\n",
                  25.0f, 7.5f},
        t_cpuPair{"NoTimePassed", c_stat, c_stat, c_processStat,
                  "4242 (KIVO) (1) S 1 4242 4242 0 -1 4194560 2000 0 0 0 170 40 0 0 20 0 5 0 100 "
                  "820000000 38400\n",
                  0.0f, 0.0f},
        t_cpuPair{"ProcessAboveTheWholeIsCapped", c_stat,
                  "cpu  1100 200 300 5250 450 50 60 70 80 90\n", c_processStat,
                  "4242 (KIVO) (1) S 1 4242 4242 0 -1 4194560 2000 0 0 0 500 300 0 0 20 0 5 0 "
                  "100 820000000 38400\n",
                  25.0f, 100.0f}),
    [](const auto& info) { return info.param.name; });

// RAM values describe one moment, so the same reading serves as before and now. The byte counts
// are kept as they are, while RAM_KIVO is in MiB: 153600 kB / 1024 = 150.
TEST(ProcTexts, MemoryValuesOfAMeasurement) {
    const t_readings now = linuxLoad::readingsOf({c_meminfo, c_status, c_stat, c_processStat});
    const t_measurement values = ResourceMonitor::measurement(now, now, false);
    EXPECT_EQ(values.ramTotal, 16318496 * c_kib);
    EXPECT_EQ(values.ramUsed, (16318496 - 4079624) * c_kib);
    EXPECT_EQ(values.ramKivo, 153600 * c_kib);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::RAM_PC], 75.0f);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::RAM_KIVO], 150.0f);

    // An empty meminfo gives a total of 0. The share in use must then be 0 and not the outcome of
    // a division by zero.
    const t_readings noTotal = linuxLoad::readingsOf({"", c_status, c_stat, c_processStat});
    EXPECT_EQ(ResourceMonitor::measurement(noTotal, noTotal, false).values[ResourceMonitor::RAM_PC],
              0.0f);
}

// Recorded from two drivers: engine times in ns, a capacity, memory lines that are no engines.
const char* const c_fdinfoIntel = "pos:\t0\n"
                                  "flags:\t02100002\n"
                                  "mnt_id:\t24\n"
                                  "ino:\t1063\n"
                                  "drm-driver:\ti915\n"
                                  "drm-client-id:\t7\n"
                                  "drm-pdev:\t0000:00:02.0\n"
                                  "drm-total-system0:\t4 MiB\n"
                                  "drm-engine-render:\t2567120000 ns\n"
                                  "drm-engine-copy:\t0 ns\n"
                                  "drm-engine-video:\t1200 ns\n"
                                  "drm-engine-capacity-video:\t2\n"
                                  "drm-engine-video-enhance:\t0 ns\n";

// Unlike the Intel text, this one names the adapter before the client id and has no capacity line,
// so the parser cannot rely on a fixed order or on a capacity being there.
const char* const c_fdinfoAmd = "pos:\t0\n"
                                "flags:\t02100002\n"
                                "mnt_id:\t25\n"
                                "ino:\t1042\n"
                                "drm-driver:\tamdgpu\n"
                                "drm-pdev:\t0000:03:00.0\n"
                                "drm-client-id:\t12\n"
                                "pasid:\t32780\n"
                                "drm-memory-vram:\t12345 KiB\n"
                                "drm-engine-gfx:\t1000000000 ns\n"
                                "drm-engine-compute:\t0 ns\n";

TEST(DrmFdinfo, ReadsClientAdapterEnginesAndCapacities) {
    const linuxLoad::t_drmClient intel = linuxLoad::parseDrmFdinfo(c_fdinfoIntel);
    EXPECT_EQ(intel.id, "7");
    EXPECT_EQ(intel.adapter, "0000:00:02.0");
    // Engines with 0 ns are kept, since a later sample needs a start value to compare with. The
    // capacity line begins with the same prefix as the engine lines, yet must not show up here as
    // an engine called capacity-video.
    const std::map<std::string, uint64> engines{
        {"copy", 0}, {"render", 2567120000}, {"video", 1200}, {"video-enhance", 0}};
    EXPECT_EQ(intel.engineNs, engines);
    // Only a capacity the text states is stored; the other three engines have no entry.
    EXPECT_EQ(intel.capacity, (std::map<std::string, uint64>{{"video", 2}}));

    const linuxLoad::t_drmClient amd = linuxLoad::parseDrmFdinfo(c_fdinfoAmd);
    EXPECT_EQ(amd.id, "12");
    EXPECT_EQ(amd.adapter, "0000:03:00.0");
    EXPECT_EQ(amd.engineNs.size(), 2u);

    // Without a drm-pdev line the driver's name takes the adapter's place, so clients of such a
    // device still have something to be grouped by.
    EXPECT_EQ(linuxLoad::parseDrmFdinfo("drm-driver:\tvirtio_gpu\ndrm-client-id:\t3\n").adapter,
              "virtio_gpu");
    // An fd that belongs to no DRM client, such as an ordinary file, shows itself by an empty id.
    EXPECT_TRUE(linuxLoad::parseDrmFdinfo("pos:\t0\nflags:\t02\nmnt_id:\t24\n").id.empty());
}

// One fd of a DRM client: its adapter, id, holder and busy time per engine.
struct t_fd {
    const char* adapter;
    int client;
    bool own;
    std::vector<std::pair<const char*, uint64>> busyNs;
    // Lines appended as they are, for keys the other members cannot express, such as a capacity.
    // Each needs its own line end.
    const char* extra = "";
};

// Writes the fd back into the text form the parser reads, so the cases below go through the parser
// as well. The driver line is the same for each adapter; the drm-pdev line is what tells adapters
// apart.
std::string fdinfoText(const t_fd& fd) {
    std::string text = "pos:\t0\nflags:\t02100002\ndrm-driver:\ti915\n";
    text += "drm-client-id:\t" + std::to_string(fd.client) + "\n";
    text += std::string("drm-pdev:\t") + fd.adapter + "\n";
    for (const auto& [engine, ns] : fd.busyNs)
        text += std::string("drm-engine-") + engine + ":\t" + std::to_string(ns) + " ns\n";
    return text + fd.extra;
}

// A sample as the scan builds it: every fd's text parsed and added.
t_drmSample sampleOf(uint64 wallNs, const std::vector<t_fd>& fds) {
    t_drmSample sample;
    sample.wallNs = wallNs;
    for (const t_fd& fd : fds) {
        linuxLoad::t_drmClient client = linuxLoad::parseDrmFdinfo(fdinfoText(fd));
        // The text does not say whose fd it is, so the owner is set after parsing. It has to be
        // set before addDrmClient, which merges fds of the same client and must know whether one
        // of them is the program's own.
        client.own = fd.own;
        linuxLoad::addDrmClient(sample, std::move(client));
    }
    return sample;
}

constexpr const char* c_intel = "0000:00:02.0";
constexpr const char* c_amd = "0000:03:00.0";
constexpr uint64 c_second = 1000000000;
constexpr uint64 c_ms = 1000000;

// The fds seen in the opening sample and one second later, with the values expected from them. A
// busy time of 200 ms more in the second sample thus means 20 %.
struct t_drmCase {
    const char* name;
    std::vector<t_fd> before;
    std::vector<t_fd> now;
    bool gpuMeasured;
    float gpuPc;
    float gpuKivo;
    bool kivoOnGpu;
};

void PrintTo(const t_drmCase& c, std::ostream* os) {
    *os << c.name;
}

class DrmCaseTest : public ::testing::TestWithParam<t_drmCase> {};

// The opening sample decides whether the GPU is measured at all; one second later comes the
// measurement.
TEST_P(DrmCaseTest, GivesTheGpuValues) {
    const t_drmCase& c = GetParam();
    const t_drmSample before = sampleOf(5 * c_second, c.before);
    // Decided from the opening sample alone. In NoEngineKeys the later sample does have a render
    // time, but the GPU stays unmeasured and its values stay 0.
    const bool gpuMeasured = linuxLoad::hasEngines(before);
    ASSERT_EQ(gpuMeasured, c.gpuMeasured);
    t_readings now;
    now.gpuRead = true;
    // engineLoads has already compared the two samples, so the shares in now are finished
    // percentages. That is why measurement gets the same reading twice: its GPU values need no
    // earlier one.
    now.engines = linuxLoad::engineLoads(before, sampleOf(6 * c_second, c.now));
    const t_measurement values = ResourceMonitor::measurement(now, now, gpuMeasured);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::GPU_PC], c.gpuPc);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::GPU_KIVO], c.gpuKivo);
    EXPECT_EQ(values.kivoOnGpu, c.kivoOnGpu);
}

// Worked values: in TwoAdapters render carries 20 % + 30 % = 50 %, of which 20 % is the program's.
// In SharedClientId adding up the three fds would give 60 % instead of 20 %. In SumAboveOneHundred
// 70 % + 70 % is cut to 100 % while the program keeps its own 70 %. NewClient expects 0 % and not
// 40 %, because the 400 ms may have been spent before the interval, yet the program already counts
// as being on the GPU.
INSTANTIATE_TEST_SUITE_P(
    Recorded, DrmCaseTest,
    ::testing::Values(
        // The program renders on the first adapter; the second is busier but not shown.
        t_drmCase{"TwoAdapters",
                  {{c_intel, 7, true, {{"render", 0}}},
                   {c_intel, 9, false, {{"render", 0}}},
                   {c_amd, 3, false, {{"gfx", 0}}}},
                  {{c_intel, 7, true, {{"render", 200 * c_ms}}},
                   {c_intel, 9, false, {{"render", 300 * c_ms}}},
                   {c_amd, 3, false, {{"gfx", 900 * c_ms}}}},
                  true,
                  50,
                  20,
                  true},
        // Two fds of the program and one of another process share client 7: counted once,
        // and as the program's own.
        t_drmCase{"SharedClientId",
                  {{c_intel, 7, false, {{"render", 0}}},
                   {c_intel, 7, true, {{"render", 0}}},
                   {c_intel, 7, true, {{"render", 0}}}},
                  {{c_intel, 7, false, {{"render", 200 * c_ms}}},
                   {c_intel, 7, true, {{"render", 200 * c_ms}}},
                   {c_intel, 7, true, {{"render", 200 * c_ms}}}},
                  true,
                  20,
                  20,
                  true},
        // The same id on another adapter is another client.
        t_drmCase{"SameIdOnTwoAdapters",
                  {{c_intel, 7, true, {{"render", 0}}}, {c_amd, 7, false, {{"gfx", 0}}}},
                  {{c_intel, 7, true, {{"render", 100 * c_ms}}},
                   {c_amd, 7, false, {{"gfx", 600 * c_ms}}}},
                  true,
                  10,
                  10,
                  true},
        // Two video engines counted as one: a full second of busy time is half of them.
        t_drmCase{"CapacityTwo",
                  {{c_intel, 7, true, {{"video", 0}}, "drm-engine-capacity-video:\t2\n"}},
                  {{c_intel, 7, true, {{"video", c_second}}, "drm-engine-capacity-video:\t2\n"}},
                  true,
                  50,
                  50,
                  true},
        t_drmCase{"ClientAboveOneHundred",
                  {{c_intel, 7, true, {{"render", 0}}}},
                  {{c_intel, 7, true, {{"render", 1500 * c_ms}}}},
                  true,
                  100,
                  100,
                  true},
        t_drmCase{"SumAboveOneHundred",
                  {{c_intel, 7, true, {{"render", 0}}}, {c_intel, 9, false, {{"render", 0}}}},
                  {{c_intel, 7, true, {{"render", 700 * c_ms}}},
                   {c_intel, 9, false, {{"render", 700 * c_ms}}}},
                  true,
                  100,
                  70,
                  true},
        // Without a client of its own the PC row shows the busiest engine of any adapter.
        t_drmCase{"ProgramOnNoGpu",
                  {{c_intel, 9, false, {{"render", 0}}}, {c_amd, 3, false, {{"gfx", 0}}}},
                  {{c_intel, 9, false, {{"render", 300 * c_ms}}},
                   {c_amd, 3, false, {{"gfx", 600 * c_ms}}}},
                  true,
                  60,
                  0,
                  false},
        // An idle client of its own still means the program renders on that GPU.
        t_drmCase{"ProgramIdleOnGpu",
                  {{c_intel, 7, true, {{"render", 0}}}},
                  {{c_intel, 7, true, {{"render", 0}}}},
                  true,
                  0,
                  0,
                  true},
        // A client opened since the last sample has no busy time to compare with yet.
        t_drmCase{"NewClient",
                  {{c_amd, 3, false, {{"gfx", 0}}}},
                  {{c_amd, 3, false, {{"gfx", 0}}}, {c_intel, 7, true, {{"render", 400 * c_ms}}}},
                  true,
                  0,
                  0,
                  true},
        // DRM fds without engine times, or none at all: no GPU measurement for the run.
        t_drmCase{"NoEngineKeys",
                  {{c_intel, 7, true, {}}},
                  {{c_intel, 7, true, {{"render", 400 * c_ms}}}},
                  false,
                  0,
                  0,
                  false},
        t_drmCase{"NoDrm", {}, {}, false, 0, 0, false}),
    [](const auto& info) { return info.param.name; });

// Both samples carry the same time, so the 100 ms of busy time have no interval to be divided by.
// The engine is still listed, with a load of 0.
TEST(DrmFdinfo, NoTimePassedGivesZero) {
    const t_drmSample before = sampleOf(c_second, {{c_intel, 7, true, {{"render", 0}}}});
    const t_drmSample now = sampleOf(c_second, {{c_intel, 7, true, {{"render", 100 * c_ms}}}});
    const std::vector<t_engineSample> loads = linuxLoad::engineLoads(before, now);
    ASSERT_EQ(loads.size(), 1u);
    // The key joins adapter and engine name with _eng_, the separator by which measurement finds
    // the engines of one adapter.
    EXPECT_EQ(loads[0].key, "0000:00:02.0_eng_render");
    EXPECT_EQ(loads[0].percent, 0.0);
}

} // namespace
