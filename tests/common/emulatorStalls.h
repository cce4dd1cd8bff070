#pragma once

// Tells samples that the emulator lost from samples that the program lost. On a busy machine
// the emulator may be kept off the CPU between a command and the end of its reply for longer
// than the program's read time-out, and the program then rightly gives the block up; no device
// does that. The emulator logs such stalls with their blocks.

#include <emulator.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// For `missing` samples of `channel` (none: an empty text), which side lost them.
inline std::string lossCause(const std::vector<emulator::t_block>& blocks, int channel,
                             uint64_t missing) {
    if (missing == 0) return {};
    uint64_t stalledSamples = 0;
    size_t stalledBlocks = 0;
    for (const emulator::t_block& block : blocks) {
        if (block.channel != channel || !block.stalled || !block.counted) continue;
        stalledSamples += block.samples;
        ++stalledBlocks;
    }
    const std::string missingText =
        std::to_string(missing) + " samples of channel " + std::to_string(channel) + " missing: ";
    if (stalledBlocks == 0)
        return missingText + "the emulator never stalled in a reply of that channel, so the "
                             "program lost them";
    const std::string stalls = "the emulator stalled (kept off the CPU beyond the read "
                               "time-out) in " +
                               std::to_string(stalledBlocks) + " replies of that channel with " +
                               std::to_string(stalledSamples) + " samples";
    if (stalledSamples >= missing)
        return missingText + stalls + ": a stall of the emulator, not a fault of the program";
    return missingText + stalls + ", fewer than are missing: the program lost samples";
}

// For samples that differ from sample `index` of `channel` on: a lost block begins there (its
// first samples may happen to equal the ones after it), so either the emulator stalled in the
// reply that carried that block, or the program is at fault.
inline std::string mismatchCause(const std::vector<emulator::t_block>& blocks, int channel,
                                 uint64_t index) {
    for (const emulator::t_block& block : blocks) {
        if (block.channel == channel && block.stalled && block.counted &&
            block.firstSample <= index && index < block.firstSample + block.samples)
            return "the emulator stalled (kept off the CPU beyond the read time-out) in the reply "
                   "of the block from sample " +
                   std::to_string(block.firstSample) +
                   ": a stall of the emulator, not a fault of the program";
    }
    return "the emulator did not stall in the reply of the block with sample " +
           std::to_string(index) + ": a fault of the program";
}

inline std::string lossCause(const emulator::Emulator& device, int channel, uint64_t kept) {
    const uint64_t sent = device.samplesSent(channel);
    return lossCause(device.blocks(), channel, sent > kept ? sent - kept : 0);
}

} // namespace testutil
