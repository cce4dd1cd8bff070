/*
 * Builds the bytes of sample blocks, regular ones and ones that claim too much. A block opens with
 * a two-byte entry count, written as zero and filled in once the entries are known, and closes
 * with a line feed; format 2 adds a format byte and scale factors before the entries. Samples and
 * entries are counted apart, because one gap in format 2 stands for many samples.
 */
#include "blockEncoder.h"

#include "sampleGenerator.h"

#include <algorithm>
#include <cstring>

namespace emulator {

namespace {

constexpr uint8 c_lineFeed = 0x0A;
constexpr uint8 c_gapRange = 0xFF;
// Read as int16 these two words are -32768 and -32767. In a voltage block they are told from
// values by the word alone, so a valid voltage sample must not carry either.
constexpr uint16 c_invalidWord = 0x8000;
constexpr uint16 c_gapMarker = 0x8001;
constexpr uint32 c_quietNaN = 0x7FC00000;
constexpr uint64_t c_gapCountMax = 0xFFFF;

void put16(std::vector<uint8>& out, uint16 value) {
    out.push_back(static_cast<uint8>(value >> 8));
    out.push_back(static_cast<uint8>(value));
}

void put32(std::vector<uint8>& out, uint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8>(value >> shift));
}

// Copies the bit pattern through memcpy, since reading a float through an integer pointer is
// undefined behaviour.
void putFloat(std::vector<uint8>& out, float value) {
    uint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    put32(out, bits);
}

// Overwrites the two bytes reserved at the front, high byte first: 2049 becomes 08 01. The vector
// must already hold them.
void setCount(std::vector<uint8>& out, uint32 count) {
    out[0] = static_cast<uint8>(count >> 8);
    out[1] = static_cast<uint8>(count);
}

// Invalid current samples take both forms the decoder knows: the word 0x8000 in a valid range
// and a range byte from 4 to 254.
void putInvalidCurrent(std::vector<uint8>& out, uint64_t index, const t_sample& sample) {
    if (index % 2 == 0) {
        put16(out, c_invalidWord);
        out.push_back(sample.range);
    } else {
        put16(out, static_cast<uint16>(sample.word));
        // The remainder runs from 0 to 250, so the byte stays within 4 to 254 and never becomes
        // c_gapRange: index 501 gives 254.
        out.push_back(static_cast<uint8>(4 + index % 251));
    }
}

// One allocation per block: room for the largest block of the layout.
std::vector<uint8> blockStart(std::initializer_list<uint8> start, size_t bytesPerEntry,
                              size_t fixedBytes) {
    std::vector<uint8> bytes;
    bytes.reserve(2 + fixedBytes + bytesPerEntry * c_entriesMax);
    bytes.insert(bytes.end(), start);
    return bytes;
}

t_encoded encodeCurrent2(const t_signal& signal, uint64_t first, uint64_t available,
                         uint32 entriesMax) {
    t_encoded block;
    // The 18 fixed bytes are the format byte, four floats and the line feed; the count is added in
    // blockStart.
    block.bytes = blockStart({0, 0, 2}, 3, 18);
    for (uint8 range = 0; range < 4; ++range)
        putFloat(block.bytes, currentPerLSB(signal, range));
    while (block.samples < available && block.entries < entriesMax) {
        const uint64_t index = first + block.samples;
        const t_sample sample = sampleAt(signal, 0, index);
        uint64_t taken = 1;
        if (sample.kind == e_kind::MISSING) {
            // A gap ends at the run, at the samples on hand or at what 16 bits hold, whichever
            // comes first. With enough available, a run of 70000 becomes entries of 65535 and
            // 4465.
            taken = std::min({missingRun(signal, index), available - block.samples, c_gapCountMax});
            put16(block.bytes, static_cast<uint16>(taken));
            block.bytes.push_back(c_gapRange);
        } else if (sample.kind == e_kind::INVALID) {
            putInvalidCurrent(block.bytes, index, sample);
        } else {
            put16(block.bytes, static_cast<uint16>(sample.word));
            block.bytes.push_back(sample.range);
        }
        block.samples += taken;
        ++block.entries;
    }
    return block;
}

// Unlike a current entry, a voltage entry has no range byte, so a gap costs two entries. If only
// one is left the block closes early, for example at 2047 of 2048, and the gap is not counted in
// `samples`.
t_encoded encodeVoltage2(const t_signal& signal, int channel, uint64_t first, uint64_t available,
                         uint32 entriesMax) {
    t_encoded block;
    block.bytes = blockStart({0, 0, 2}, 2, 6);
    putFloat(block.bytes, voltagePerLSB(signal, channel));
    while (block.samples < available && block.entries < entriesMax) {
        const uint64_t index = first + block.samples;
        const t_sample sample = sampleAt(signal, channel, index);
        if (sample.kind == e_kind::MISSING) {
            // A gap marker and its count travel together in one block.
            if (block.entries + 2 > entriesMax) break;
            const uint64_t taken =
                std::min({missingRun(signal, index), available - block.samples, c_gapCountMax});
            put16(block.bytes, c_gapMarker);
            put16(block.bytes, static_cast<uint16>(taken));
            block.samples += taken;
            block.entries += 2;
            continue;
        }
        put16(block.bytes,
              sample.kind == e_kind::INVALID ? c_invalidWord : static_cast<uint16>(sample.word));
        ++block.samples;
        ++block.entries;
    }
    return block;
}

// This layout has no gap entry: missing and invalid samples each take one NaN, so `samples` and
// `entries` stay equal.
t_encoded encodeFormat1(const t_signal& signal, int channel, uint64_t first, uint64_t available,
                        uint32 entriesMax) {
    t_encoded block;
    block.bytes = blockStart({0, 0}, 4, 1);
    while (block.samples < available && block.entries < entriesMax) {
        const t_sample sample = sampleAt(signal, channel, first + block.samples);
        if (sample.kind == e_kind::VALUE)
            putFloat(block.bytes, scaledValue(signal, channel, sample));
        else
            put32(block.bytes, c_quietNaN);
        ++block.samples;
        ++block.entries;
    }
    return block;
}

} // namespace

t_encoded encodeBlock(const t_signal& signal, int channel, int format, uint64_t first,
                      uint64_t available, uint32 entriesMax) {
    t_encoded block;
    if (format == 1)
        block = encodeFormat1(signal, channel, first, available, entriesMax);
    else if (channel == 0)
        block = encodeCurrent2(signal, first, available, entriesMax);
    else
        block = encodeVoltage2(signal, channel, first, available, entriesMax);
    setCount(block.bytes, block.entries);
    block.bytes.push_back(c_lineFeed);
    return block;
}

// Expects a finished format 2 block, whose line feed is taken off and put back behind the gaps.
// `samples` is left alone on purpose, as the claimed gaps must not advance the sample index. Ten
// runs add 10 entries on the current channel but 20 on a voltage channel.
void appendClaimedGaps(t_encoded& block, int channel, uint32 runs) {
    block.bytes.pop_back();
    for (uint32 run = 0; run < runs; ++run) {
        if (channel == 0) {
            put16(block.bytes, 0xFFFF);
            block.bytes.push_back(c_gapRange);
            ++block.entries;
        } else {
            put16(block.bytes, c_gapMarker);
            put16(block.bytes, 0xFFFF);
            block.entries += 2;
        }
    }
    setCount(block.bytes, block.entries);
    block.bytes.push_back(c_lineFeed);
}

t_encoded encodeGapFlood(int channel, uint16 gap) {
    // Only gaps follow: the scale factors are those of the test pattern.
    const t_signal signal;
    t_encoded block;
    if (channel == 0) {
        block.bytes = blockStart({0, 0, 2}, 3, 18);
        for (uint8 range = 0; range < 4; ++range)
            putFloat(block.bytes, currentPerLSB(signal, range));
    } else {
        block.bytes = blockStart({0, 0, 2}, 2, 6);
        putFloat(block.bytes, voltagePerLSB(signal, channel));
    }
    // Voltage gaps go in pairs of entries, and c_entriesMax is even, so both layouts stop at
    // exactly 2048 entries: 2048 gaps for the current, 1024 for a voltage.
    while (block.entries < c_entriesMax) {
        if (channel == 0) {
            put16(block.bytes, gap);
            block.bytes.push_back(c_gapRange);
            ++block.entries;
        } else {
            put16(block.bytes, c_gapMarker);
            put16(block.bytes, gap);
            block.entries += 2;
        }
        block.samples += gap;
    }
    setCount(block.bytes, block.entries);
    block.bytes.push_back(c_lineFeed);
    return block;
}

std::vector<uint8> encodeOversized(int channel, int format, uint32 count) {
    std::vector<uint8> out = {0, 0};
    setCount(out, count);
    size_t bytesPerEntry = 4;
    if (format == 2) {
        out.push_back(2);
        for (int i = 0; i < (channel == 0 ? 4 : 1); ++i)
            putFloat(out, 1.0f);
        bytesPerEntry = channel == 0 ? 3 : 2;
    }
    // The entries are zero bytes, but their length matches the announced count, so the line feed
    // sits where the header puts it: 2049 current entries take 6147 bytes.
    out.resize(out.size() + bytesPerEntry * count, 0);
    out.push_back(c_lineFeed);
    return out;
}

} // namespace emulator
