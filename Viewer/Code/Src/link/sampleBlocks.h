#pragma once

// Binary sample blocks: one exchange per call, decoded into amperes or volts with NaN for every
// missing or invalid sample. Both take serialMutex themselves; the caller must not hold it.

#include <JUX/defines.h>
#include <JUX/serial.h>

#include <vector>

// No bound on the samples a block may claim.
constexpr uint64 c_anyNumberOfSamples = ~uint64(0);

// Samples of the current channel; empty on any failure, and for a block whose gaps claim more
// than `samplesMax` samples, which is refused before it is expanded.
std::vector<float> readBinaryCurrent(JUX::Serial& serial, uint64 samplesMax = c_anyNumberOfSamples);
// Samples of voltage channel 0, 1 or 2; empty on any failure or beyond `samplesMax` likewise.
std::vector<float> readBinaryVoltage(JUX::Serial& serial, uint8 channel,
                                     uint64 samplesMax = c_anyNumberOfSamples);

// What a block command was answered with.
enum class BlockKind { current, voltage };

// Samples of one whole reply to a block command (count header, then body) in binary format 1
// or 2, checked as readBinaryCurrent and readBinaryVoltage check it; empty where they give
// nothing. Bytes after the block are left unread.
std::vector<float> decodeBlockReply(BlockKind kind, int format, const std::vector<uint8>& reply);

// The number of samples a checked block body decodes to, gaps expanded, without decoding it.
uint64 claimedSamples(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count);

// Decoders of a checked block body (the bytes after the count header, line feed included).
std::vector<float> decodeCurrentFormat2(const std::vector<uint8>& body, uint32 count);
std::vector<float> decodeVoltageFormat2(const std::vector<uint8>& body, uint32 count);
std::vector<float> decodeFormat1(const std::vector<uint8>& body, uint32 count);
