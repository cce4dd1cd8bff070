#pragma once

// Binary sample blocks: one exchange per call, decoded into amperes or volts with NaN for every
// missing or invalid sample. Both take serialMutex themselves; the caller must not hold it.

#include <JUX/defines.h>
#include <JUX/serial.h>

#include <vector>

// No bound on the samples a block may claim.
constexpr uint64 c_anyNumberOfSamples = ~uint64(0);

// What one exchange could not deliver as asked. A block that comes after the exchange gave up
// on it is still taken, once the line is back in step; what is lost is only a reply that came
// broken, or one the device was still sending when the line could not be brought back in step.
struct t_blockLoss {
    bool lost = false;       // bytes came that were not taken as a block, or may still come
    bool countKnown = false; // they held a whole block, whose samples `samples` counts
    uint64 samples = 0;      // gaps expanded
    uint64 gapsCut = 0;      // missing samples claimed beyond belief, left out
    // The block taken had as many entries as a block holds (a voltage gap takes two, so one
    // short of that too): the device may hold more. Otherwise it held no more when it answered.
    bool full = false;
};

// Samples of the current channel; empty on any failure. A block whose gaps claim more than
// `samplesMax` samples in all keeps its values and leaves its gaps out (they are never
// expanded). With `loss`, a failure says there whether a block was lost and how many samples
// it held, where the bytes dropped show it, and a kept block how many missing samples it
// claimed that were left out.
std::vector<float> readBinaryCurrent(JUX::Serial& serial, uint64 samplesMax = c_anyNumberOfSamples,
                                     t_blockLoss* loss = nullptr);
// Samples of voltage channel 0, 1 or 2; failures and gaps beyond `samplesMax` likewise.
std::vector<float> readBinaryVoltage(JUX::Serial& serial, uint8 channel,
                                     uint64 samplesMax = c_anyNumberOfSamples,
                                     t_blockLoss* loss = nullptr);

// What a block command was answered with.
enum class BlockKind { current, voltage };

// The bytes of an exchange that was given up: the count of the whole, checked block they end
// with, found at their start or right after a line feed (a stray text reply before it). Not
// known when they end with none, or with one claiming more than `samplesMax`; no loss when
// they are only whole lines of text.
t_blockLoss lostBlock(BlockKind kind, int format, const std::vector<uint8>& bytes,
                      uint64 samplesMax);

// Samples of one whole reply to a block command (count header, then body) in binary format 1
// or 2, checked as readBinaryCurrent and readBinaryVoltage check it; empty where they give
// nothing. Bytes after the block are left unread.
std::vector<float> decodeBlockReply(BlockKind kind, int format, const std::vector<uint8>& reply);

// The number of samples a checked block body decodes to, gaps expanded, without decoding it.
uint64 claimedSamples(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count);
// Of those, the missing samples its gaps claim.
uint64 claimedGaps(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count);

// Decoders of a checked block body (the bytes after the count header, line feed included).
// Gaps add at most `gapsMax` missing samples in all, the earliest first.
std::vector<float> decodeCurrentFormat2(const std::vector<uint8>& body, uint32 count,
                                        uint64 gapsMax = c_anyNumberOfSamples);
std::vector<float> decodeVoltageFormat2(const std::vector<uint8>& body, uint32 count,
                                        uint64 gapsMax = c_anyNumberOfSamples);
std::vector<float> decodeFormat1(const std::vector<uint8>& body, uint32 count);
