#pragma once

// Binary sample blocks: the layouts that turn a block's bytes
// into amperes or volts, with NaN for every missing or invalid sample. Only decoding lives here;
// the exchange that reads a block is the line's (line.h).

#include <JUX/defines.h>

#include <chrono>
#include <vector>

// No bound on the samples a block may claim.
constexpr uint64 c_anyNumberOfSamples = ~uint64(0);
// The largest count a block header may hold.
inline constexpr uint32 numberOfSamplesMax = 2048;

// What a block command was answered with.
enum class BlockKind { current, voltage };

// What became of one block exchange.
enum class e_blockEnd {
    samples,     // a checked block, decoded
    deviceError, // the device's error text in place of the count
    nothing,     // no reply, or one that held no samples: nothing was lost
    refused,     // a whole block that failed its checks: its samples are known in number only
    lost,        // a reply that could not be taken, holding samples in an unknown number
    owed,        // given up, and the line could not be brought back in step: its reply may
                 // still come (Line::takeLateBlock)
};

struct t_blockReply {
    e_blockEnd end = e_blockEnd::nothing;
    std::vector<float> samples; // e_blockEnd::samples
    // e_blockEnd::refused: its samples, gaps expanded; e_blockEnd::lost: about as many as a
    // block cut short held (cutBlockSamples), 0 when not known
    uint64 refusedSamples = 0;
    uint64 gapsCut = 0; // missing samples claimed beyond belief, left out
    // As many entries as a block holds (a voltage gap takes two, so one short of that too):
    // the device may hold more. Otherwise it held no more when it answered.
    bool full = false;
    bool late = false; // taken after its exchange was given up
    // Its command went out between these two: the device took the samples out of its buffer
    // after the first, and at once after the second.
    std::chrono::steady_clock::time_point sent{};
    std::chrono::steady_clock::time_point sentBy{};
};

bool isErrorHeader(uint8 first, uint8 second);
uint32 headerCount(const uint8* header);
// Bytes after the count header of a block of `count` entries, line feed included.
uint32 bodySize(BlockKind kind, int format, uint32 count);
// A body of the expected length with its format byte (format 2) and its closing line feed.
bool bodyValid(const std::vector<uint8>& body, uint32 expected, int format);

// A complete body of `count` entries: its samples when valid (gaps beyond `samplesMax` left
// out), else refused with the number of samples it held.
t_blockReply decodeBody(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count,
                        uint64 samplesMax);

// The bytes of a given-up block exchange, as received up to the line's step: the whole block
// they end with (at their start or after a stray text reply), refused or not; lost when they
// hold anything else but lines of text; nothing when they are empty or only text.
t_blockReply lateBlockReply(BlockKind kind, int format, const std::vector<uint8>& bytes,
                            uint64 samplesMax);

// The samples of a block that came cut short, as far as its header and the entries that came
// tell; 0 when not even its count came.
uint64 cutBlockSamples(BlockKind kind, int format, const std::vector<uint8>& bytes);

// Samples of one whole reply to a block command (count header, then body) in binary format 1
// or 2; empty where the exchange gives nothing. Bytes after the block are left unread.
std::vector<float> decodeBlockReply(BlockKind kind, int format, const std::vector<uint8>& reply);

// The number of samples a body decodes to, gaps expanded, without decoding it.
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
