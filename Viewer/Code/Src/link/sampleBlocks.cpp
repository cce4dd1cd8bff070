/*
 * Turns the bytes of a block reply, a two-byte entry count and then a body, into samples, with NaN
 * for invalid or missing ones. For a block read in time, the line takes the count, works out the
 * body's length from it, and hands the finished body to decodeBody, which first adds up what the
 * entries claim and then expands them. Bytes that came after the exchange was given up go through
 * lateBlockReply, which looks for a whole block behind stray text and otherwise estimates how many
 * samples were lost. Nothing is kept between calls, so the caller must pass the same kind and
 * format throughout one block.
 */
#include "sampleBlocks.h"

#include <JUX/util.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

constexpr uint32 numberOfChannels = 4;
constexpr float c_nan = std::numeric_limits<float>::quiet_NaN();
constexpr uint8 c_formatByte2 = 2;
constexpr uint8 c_gapRange = 0xFF;
constexpr uint16 c_invalidWord = 0x8000;
constexpr uint16 c_gapMarker = 0x8001;
constexpr uint8 c_lineFeed = 0x0A;

// High byte first: 0x01 0x2C gives 300.
uint16 wordAt(const uint8* bytes) {
    return static_cast<uint16>((bytes[0] << 8) | bytes[1]);
}

// The word is a signed count of steps, so 0xFFFE becomes -2 before scaling. The reserved words
// must be sorted out before this call, or 0x8000 would come out as -32768 steps.
float scaled(uint16 word, float perLSB) {
    return static_cast<float>(static_cast<int16>(word)) * perLSB;
}

// Any format other than 2 is read as plain floats, which cannot express gaps, so gapsMax has no
// effect there.
std::vector<float> decode(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count,
                          uint64 gapsMax) {
    if (format != 2) return decodeFormat1(body, count);
    return kind == BlockKind::current ? decodeCurrentFormat2(body, count, gapsMax)
                                      : decodeVoltageFormat2(body, count, gapsMax);
}

} // namespace

// The device's error text stands where the count would be, so test this before headerCount: "In"
// would otherwise read as a count of 18798 and "AD" as 16708.
bool isErrorHeader(uint8 first, uint8 second) {
    return (first == 'I' && second == 'n') || (first == 'A' && second == 'D');
}

uint32 headerCount(const uint8* header) {
    return wordAt(header);
}

// The final line feed is included, the two header bytes are not. For 100 entries that is 401 bytes
// in the float format, 318 for a format 2 current block and 206 for a format 2 voltage block.
uint32 bodySize(BlockKind kind, int format, uint32 count) {
    if (format != 2) return 4 * count + 1;
    return kind == BlockKind::current ? 3 * count + 18 : 2 * count + 6;
}

// The size is compared first: bodySize is at least 1, so front() and back() are never reached with
// an empty body.
bool bodyValid(const std::vector<uint8>& body, uint32 expected, int format) {
    if (body.size() != expected) return false;
    if (format == 2 && body.front() != c_formatByte2) return false;
    return body.back() == c_lineFeed;
}

// A faulty device's gaps could claim millions of samples. A block claiming more than
// `samplesMax` keeps its values; its gaps are left out, since no part of such a claim can be
// trusted, and are never expanded.
t_blockReply decodeBody(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count,
                        uint64 samplesMax) {
    t_blockReply reply;
    // Also true for a block one entry short of the maximum.
    reply.full = count + 1 >= numberOfSamplesMax;
    // Added up before the validity check because a refused block reports this number too.
    const uint64 claimed = claimedSamples(kind, format, body, count);
    if (!bodyValid(body, bodySize(kind, format, count), format)) {
        // Its number is trusted only as far as any block's is.
        reply.end = claimed <= samplesMax ? e_blockEnd::refused : e_blockEnd::lost;
        reply.refusedSamples = claimed <= samplesMax ? claimed : 0;
        return reply;
    }
    reply.end = e_blockEnd::samples;
    if (claimed <= samplesMax) {
        reply.samples = decode(kind, format, body, count, c_anyNumberOfSamples);
        return reply;
    }
    // With no gap allowance the second decode yields the values alone, and gapsCut tells the
    // caller how many missing samples were left out.
    reply.gapsCut = claimedGaps(kind, format, body, count);
    reply.samples = decode(kind, format, body, count, 0);
    return reply;
}

namespace {

// samples includes the gaps: one value and a gap of 3 make samples 4 and gaps 3.
struct t_claim {
    uint64 samples = 0;
    uint64 gaps = 0;
};

// Must count exactly what the format 2 decoders would produce, so a change to the entry rules
// belongs in both places. An invalid entry counts as one sample, as it decodes to one NaN. The
// entries are read without a length check, so the body must hold `count` of them.
t_claim claimOf(BlockKind kind, const std::vector<uint8>& body, uint32 count) {
    t_claim claim;
    if (kind == BlockKind::current) {
        const uint8* entry = body.data() + 17;
        for (uint32 i = 0; i < count; ++i, entry += 3) {
            const bool gap = entry[2] == c_gapRange;
            claim.samples += gap ? wordAt(entry) : 1;
            claim.gaps += gap ? wordAt(entry) : 0;
        }
        return claim;
    }
    const uint8* words = body.data() + 5;
    // A gap takes two of the counted words. The words 0x0005, 0x8001, 0x0003 with count 3 give one
    // value and a gap of 3, so 4 samples.
    for (uint32 i = 0; i < count;) {
        if (wordAt(words + 2 * i) != c_gapMarker) {
            ++claim.samples;
            ++i;
            continue;
        }
        if (i + 1 >= count) break;
        claim.samples += wordAt(words + 2 * (i + 1));
        claim.gaps += wordAt(words + 2 * (i + 1));
        i += 2;
    }
    return claim;
}

// Missing samples of a gap of `claimed`, of the `gapsMax` still allowed.
uint64 gapTaken(uint64 claimed, uint64& gapsMax) {
    // The allowance is shared by all gaps of a block: with 5 left, gaps of 3 and 4 yield 3 and
    // then 2.
    const uint64 taken = std::min(claimed, gapsMax);
    gapsMax -= taken;
    return taken;
}

} // namespace

uint64 claimedSamples(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count) {
    if (format != 2) return count;
    return claimOf(kind, body, count).samples;
}

uint64 claimedGaps(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count) {
    if (format != 2) return 0;
    return claimOf(kind, body, count).gaps;
}

std::vector<float> decodeCurrentFormat2(const std::vector<uint8>& body, uint32 count,
                                        uint64 gapsMax) {
    float currentPerLSB[numberOfChannels];
    // The four scale factors start at offsets 1, 5, 9 and 13, behind the format byte, which puts
    // the first entry at 17.
    for (uint32 range = 0; range < numberOfChannels; ++range)
        currentPerLSB[range] = JUX::util::bit::pack::_4x8Bit_to_float(&body[1 + 4 * range], true);

    std::vector<float> samples;
    samples.reserve(count);
    const uint8* entry = body.data() + 17;
    for (uint32 i = 0; i < count; ++i, entry += 3) {
        const uint16 word = wordAt(entry);
        const uint8 range = entry[2];
        // Tested first because a gap entry's word is a number of missing samples: 0x8000 here
        // means 32768 of them, not an invalid value.
        if (range == c_gapRange)
            samples.insert(samples.end(), gapTaken(word, gapsMax), c_nan);
        else if (word == c_invalidWord || range >= numberOfChannels)
            samples.push_back(c_nan);
        else
            samples.push_back(scaled(word, currentPerLSB[range]));
    }
    return samples;
}

std::vector<float> decodeVoltageFormat2(const std::vector<uint8>& body, uint32 count,
                                        uint64 gapsMax) {
    const float voltagePerLSB = JUX::util::bit::pack::_4x8Bit_to_float(&body[1], true);
    std::vector<float> samples;
    samples.reserve(count);
    const uint8* words = body.data() + 5;
    for (uint32 i = 0; i < count;) {
        const uint16 word = wordAt(words + 2 * i);
        // Voltage entries have no range byte, so the gap is flagged by a reserved word and its
        // length follows in the next one.
        if (word == c_gapMarker) {
            // A marker without its count word ends the block.
            if (i + 1 >= count) break;
            samples.insert(samples.end(), gapTaken(wordAt(words + 2 * (i + 1)), gapsMax), c_nan);
            i += 2;
        } else {
            samples.push_back(word == c_invalidWord ? c_nan : scaled(word, voltagePerLSB));
            ++i;
        }
    }
    return samples;
}

std::vector<float> decodeFormat1(const std::vector<uint8>& body, uint32 count) {
    std::vector<float> samples(count);
    for (uint32 i = 0; i < count; ++i)
        samples[i] = JUX::util::bit::pack::_4x8Bit_to_float(&body[4 * i], true);
    return samples;
}

namespace {

// Whole lines of text, such as a late reply to a text command, hold no samples.
bool isTextOnly(const std::vector<uint8>& bytes) {
    // back() needs at least one byte; lateBlockReply returns early when there is none.
    if (bytes.back() != c_lineFeed) return false;
    return std::all_of(bytes.begin(), bytes.end(), [](uint8 byte) {
        return byte == c_lineFeed || byte == '\r' || (byte >= 0x20 && byte < 0x7F);
    });
}

// The whole block that `bytes` hold from `start` to their end, if any.
bool wholeBlockAt(BlockKind kind, int format, const std::vector<uint8>& bytes, size_t start,
                  uint64 samplesMax, t_blockReply& reply) {
    if (bytes.size() < start + 2) return false;
    if (isErrorHeader(bytes[start], bytes[start + 1])) return false;
    const uint32 count = headerCount(&bytes[start]);
    if (count > numberOfSamplesMax) return false;
    // The length must match to the last byte, which is what tells a real block start from text or
    // sample bytes that happen to read as a count.
    if (bytes.size() - start - 2 != bodySize(kind, format, count)) return false;
    const std::vector<uint8> body(bytes.begin() + static_cast<std::ptrdiff_t>(start + 2),
                                  bytes.end());
    // True means a block of the right length was found; decodeBody may still have refused it, and
    // reply.end tells.
    reply = decodeBody(kind, format, body, count, samplesMax);
    return true;
}

} // namespace

// A block cut short still told how many entries it held: those that came count as they decode,
// the rest as a sample each (a gap among them would hold more).
uint64 cutBlockSamples(BlockKind kind, int format, const std::vector<uint8>& bytes) {
    if (bytes.size() < 2 || isErrorHeader(bytes[0], bytes[1])) return 0;
    const uint32 count = headerCount(bytes.data());
    if (count > numberOfSamplesMax) return 0;
    const std::vector<uint8> body(bytes.begin() + 2, bytes.end());
    // Bytes ahead of the first entry: the format byte and the scale factors in format 2, none in
    // the float format.
    const size_t fixed = format != 2 ? 0 : kind == BlockKind::current ? 17 : 5;
    const size_t entrySize = format != 2 ? 4 : kind == BlockKind::current ? 3 : 2;
    // The division drops an entry that came only in part, which then counts among the missing. A
    // format 2 voltage block of 10 entries with 14 body bytes has (14 - 5) / 2 = 4 entries; if all
    // are plain values, the result is 4 + 6 = 10.
    const uint32 came =
        body.size() <= fixed
            ? 0
            : std::min<uint32>(count, static_cast<uint32>((body.size() - fixed) / entrySize));
    const uint64 decoded = came > 0 ? claimedSamples(kind, format, body, came) : 0;
    return decoded + (count - came);
}

t_blockReply lateBlockReply(BlockKind kind, int format, const std::vector<uint8>& bytes,
                            uint64 samplesMax) {
    t_blockReply reply;
    if (bytes.empty()) return reply;
    if (bytes.size() >= 2 && isErrorHeader(bytes[0], bytes[1])) {
        reply.end = e_blockEnd::deviceError;
        return reply;
    }
    // A block can start at the first byte or right after a line feed. Sample bytes may equal a
    // line feed too, so a candidate that does not fit only moves the search to the next one.
    for (size_t start = 0; start < bytes.size();) {
        if (wholeBlockAt(kind, format, bytes, start, samplesMax, reply)) {
            reply.late = true;
            return reply;
        }
        const auto next =
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), c_lineFeed);
        if (next == bytes.end()) break;
        start = static_cast<size_t>(next - bytes.begin()) + 1;
    }
    reply.end = isTextOnly(bytes) ? e_blockEnd::nothing : e_blockEnd::lost;
    // Text alone cost no samples; anything else is taken as a block cut short, and its estimated
    // size is reported.
    if (reply.end == e_blockEnd::lost) reply.refusedSamples = cutBlockSamples(kind, format, bytes);
    return reply;
}

// Bytes beyond the announced body are ignored, while a short reply, an error text or a refused
// body gives an empty result.
std::vector<float> decodeBlockReply(BlockKind kind, int format, const std::vector<uint8>& reply) {
    if (reply.size() < 2 || isErrorHeader(reply[0], reply[1])) return {};
    const uint32 count = headerCount(reply.data());
    if (count > numberOfSamplesMax) return {};
    const uint32 expected = bodySize(kind, format, count);
    if (reply.size() - 2 < expected) return {};
    const std::vector<uint8> body(reply.begin() + 2,
                                  reply.begin() + 2 + static_cast<std::ptrdiff_t>(expected));
    t_blockReply decoded = decodeBody(kind, format, body, count, c_anyNumberOfSamples);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // samples would be copied.
    return std::move(decoded.samples);
}
