#pragma once
// Binary sample blocks: 2-byte big-endian count, then format 1 (floats) or format 2 (format
// byte, scale factors, 16-bit words with range bytes or gap markers), then a line feed.

#include "emulator.h"

#include <vector>

namespace emulator {

struct t_encoded {
    std::vector<uint8> bytes; // the whole block, header and line feed included
    uint32 entries = 0;       // the header count
    uint64_t samples = 0;     // decoded samples it carries
};

// Encodes up to `available` samples of `channel` starting at sample `first`, at most
// `entriesMax` entries.
t_encoded encodeBlock(const t_signal& signal, int channel, int format, uint64_t first,
                      uint64_t available, uint32 entriesMax = c_entriesMax);

// Appends `runs` gaps of 65535 missing samples to a format 2 block (a voltage gap takes two
// entries); `samples` keeps counting only the block's own.
void appendClaimedGaps(t_encoded& block, int channel, uint32 runs);

// A block announcing `count` entries (above the limit) with that many zero entries.
std::vector<uint8> encodeOversized(int channel, int format, uint32 count);

// A well-formed format 2 block of c_entriesMax entries that are all gaps of `gap` missing
// samples (a voltage gap takes two entries).
t_encoded encodeGapFlood(int channel, uint16 gap);

// Offset of the format byte in a format 2 block.
constexpr size_t c_formatByteOffset = 2;

} // namespace emulator
