#pragma once

// Which samples of a channel the emulator sent in blocks the program had to refuse, and where the
// samples found missing by a SampleMatcher were lost: in a refused block whose size the program
// can tell, in a block cut short (its size unknown), or elsewhere, which no device fault explains.

#include "sampleMatch.h"

#include <emulator.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace testutil {

class RefusedSamples {
public:
    RefusedSamples(const std::vector<emulator::t_block>& refused, int channel) {
        for (const emulator::t_block& block : refused)
            if (block.channel == channel) m_blocks.push_back(block);
    }
    // The refused block that carried sample `index`, if any.
    const emulator::t_block* blockOf(uint64_t index) const {
        const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                            [](uint64_t value, const emulator::t_block& block) {
                                                return value < block.firstSample;
                                            });
        if (after == m_blocks.begin()) return nullptr;
        const emulator::t_block& block = *std::prev(after);
        return index < block.firstSample + block.samples ? &block : nullptr;
    }
    // A refused block among samples `first` to `last` - 1, if any.
    const emulator::t_block* blockWithin(uint64_t first, uint64_t last) const {
        const auto after = std::lower_bound(m_blocks.begin(), m_blocks.end(), last,
                                            [](const emulator::t_block& block, uint64_t value) {
                                                return block.firstSample < value;
                                            });
        if (after == m_blocks.begin()) return nullptr;
        const emulator::t_block& block = *std::prev(after);
        return block.firstSample + block.samples > first ? &block : nullptr;
    }

private:
    std::vector<emulator::t_block> m_blocks;
};

struct t_losses {
    uint64_t missingRefused = 0;   // in refused blocks whose size the program can tell
    uint64_t missingCut = 0;       // in blocks cut short
    uint64_t missingElsewhere = 0; // anywhere else
    uint64_t emptyElsewhere = 0;   // empty cells outside refused blocks
};

// The runs of samples a matcher found missing, and of empty cells in place of values: where they
// were lost can be told once the refused blocks are known.
struct t_lossRuns {
    std::vector<std::pair<uint64_t, uint64_t>> missing; // first, count
    std::vector<std::pair<uint64_t, uint64_t>> empty;
};

// Makes `matcher` note its losses in `runs`, which must outlive it.
inline void noteLosses(SampleMatcher& matcher, t_lossRuns& runs) {
    matcher.onMissing = [&runs](uint64_t first, uint64_t count) {
        runs.missing.emplace_back(first, count);
    };
    matcher.onEmptyCell = [&runs](uint64_t index) {
        if (!runs.empty.empty() && runs.empty.back().first + runs.empty.back().second == index)
            ++runs.empty.back().second;
        else
            runs.empty.emplace_back(index, 1);
    };
}

// Where the samples of `runs` were lost. `isMissing(k)`: whether sent sample k is a missing or
// invalid one; `sent`: how many were sent.
inline t_losses whereLost(const t_lossRuns& runs, const RefusedSamples& refused,
                          const std::function<bool(uint64_t)>& isMissing, uint64_t sent) {
    t_losses losses;
    // A missing sample of a run of missing or invalid ones may have been lost anywhere in it.
    const auto blockLosing = [&](uint64_t k) {
        if (!isMissing(k)) return refused.blockOf(k);
        uint64_t first = k;
        uint64_t last = k + 1;
        while (first > 0 && isMissing(first - 1))
            --first;
        while (last < sent && isMissing(last))
            ++last;
        return refused.blockWithin(first, last);
    };
    // Missing samples at either end of a run lost stand as well for those beyond it.
    for (const auto& [first, count] : runs.missing) {
        uint64_t firstValue = first;
        uint64_t lastValue = first + count;
        while (firstValue < first + count && isMissing(firstValue))
            ++firstValue;
        while (lastValue > firstValue && isMissing(lastValue - 1))
            --lastValue;
        for (uint64_t k = first; k < first + count; ++k) {
            const bool atAnEnd = firstValue < lastValue && (k < firstValue || k >= lastValue);
            const uint64_t standIn = k < firstValue ? firstValue : lastValue - 1;
            const emulator::t_block* block = blockLosing(atAnEnd ? standIn : k);
            uint64_t& tally = block == nullptr ? losses.missingElsewhere
                              : block->cut     ? losses.missingCut
                                               : losses.missingRefused;
            ++tally;
        }
    }
    for (const auto& [first, count] : runs.empty)
        for (uint64_t k = first; k < first + count; ++k)
            if (refused.blockOf(k) == nullptr) ++losses.emptyElsewhere;
    return losses;
}

} // namespace testutil
