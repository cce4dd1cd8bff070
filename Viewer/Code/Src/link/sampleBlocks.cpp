#include "sampleBlocks.h"

#include "deviceLink.h"

#include <JUX/util.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace {

constexpr uint32 numberOfSamplesMax = 2048;
constexpr uint32 numberOfChannels = 4;
constexpr float c_nan = std::numeric_limits<float>::quiet_NaN();
constexpr uint8 c_formatByte2 = 2;
constexpr uint8 c_gapRange = 0xFF;
constexpr uint16 c_invalidWord = 0x8000;
constexpr uint16 c_gapMarker = 0x8001;

uint16 wordAt(const uint8* bytes) {
    return static_cast<uint16>((bytes[0] << 8) | bytes[1]);
}

float scaled(uint16 word, float perLSB) {
    return static_cast<float>(static_cast<int16>(word)) * perLSB;
}

bool isErrorHeader(const std::vector<uint8>& header) {
    return (header[0] == 'I' && header[1] == 'n') || (header[0] == 'A' && header[1] == 'D');
}

uint32 bodySize(BlockKind kind, int format, uint32 count) {
    if (format != 2) return 4 * count + 1;
    return kind == BlockKind::current ? 3 * count + 18 : 2 * count + 6;
}

bool bodyComplete(const std::vector<uint8>& body, uint32 expected, int format) {
    if (body.size() < expected) return false;
    if (format == 2 && body.front() != c_formatByte2) return false;
    return body.back() == terminationCharacter;
}

std::vector<float> decode(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count,
                          uint64 gapsMax) {
    if (format != 2) return decodeFormat1(body, count);
    return kind == BlockKind::current ? decodeCurrentFormat2(body, count, gapsMax)
                                      : decodeVoltageFormat2(body, count, gapsMax);
}

// How a block reply ended; readBlock acts on it, decodeBlockReply only decodes.
enum class BlockEnd { noHeader, errorHeader, tooManySamples, incomplete, decoded };

struct BlockResult {
    BlockEnd end = BlockEnd::noHeader;
    std::vector<float> samples;
    std::vector<uint8> received; // the bytes read of a reply not taken
    uint64 gapsCut = 0;
    bool full = false;
};

// A faulty device's gaps could claim millions of samples. A block claiming more than
// `samplesMax` keeps its values; its gaps are left out, since no part of such a claim can be
// trusted, and are never expanded.
BlockResult decodeChecked(BlockKind kind, int format, const std::vector<uint8>& body, uint32 count,
                          uint64 samplesMax) {
    const bool full = count + 1 >= numberOfSamplesMax;
    const uint64 claimed = claimedSamples(kind, format, body, count);
    if (claimed <= samplesMax) {
        return {BlockEnd::decoded,
                decode(kind, format, body, count, c_anyNumberOfSamples),
                {},
                0,
                full};
    }
    const uint64 gaps = claimedGaps(kind, format, body, count);
    return {BlockEnd::decoded, decode(kind, format, body, count, 0), {}, gaps, full};
}

std::vector<uint8> joined(std::vector<uint8> header, const std::vector<uint8>& body) {
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

// One block reply taken through `read`, which gives up to the number of bytes asked for.
template <typename Read>
BlockResult takeBlock(Read read, BlockKind kind, int format, uint64 samplesMax) {
    std::vector<uint8> header = read(2);
    if (header.size() < 2) return {BlockEnd::noHeader, {}, std::move(header)};
    if (isErrorHeader(header)) return {BlockEnd::errorHeader, {}, {}};
    const uint32 count = wordAt(header.data());
    if (count > numberOfSamplesMax) return {BlockEnd::tooManySamples, {}, std::move(header)};

    const uint32 expected = bodySize(kind, format, count);
    const std::vector<uint8> body = read(expected);
    if (!bodyComplete(body, expected, format))
        return {BlockEnd::incomplete, {}, joined(std::move(header), body)};
    return decodeChecked(kind, format, body, count, samplesMax);
}

// An error header sets the converter error flag, a count within range clears it.
void noteHeader(BlockEnd end) {
    if (end == BlockEnd::errorHeader) deviceAdcError.store(true);
    if (end == BlockEnd::incomplete || end == BlockEnd::decoded) deviceAdcError.store(false);
}

// An error text stands in for the samples; every other reply not taken may have been a block.
bool mayHaveLostBlock(BlockEnd end) {
    return end == BlockEnd::noHeader || end == BlockEnd::tooManySamples ||
           end == BlockEnd::incomplete;
}

// The whole, checked block `bytes` holds from `start` to its end, if any: its claimed samples.
bool wholeBlockAt(BlockKind kind, int format, const std::vector<uint8>& bytes, size_t start,
                  uint64& samples) {
    if (bytes.size() < start + 2) return false;
    const std::vector<uint8> header(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(start + 2));
    if (isErrorHeader(header)) return false;
    const uint32 count = wordAt(header.data());
    if (count > numberOfSamplesMax) return false;
    const uint32 expected = bodySize(kind, format, count);
    if (bytes.size() - start - 2 != expected) return false;
    const std::vector<uint8> body(bytes.begin() + static_cast<std::ptrdiff_t>(start + 2),
                                  bytes.end());
    if (!bodyComplete(body, expected, format)) return false;
    samples = claimedSamples(kind, format, body, count);
    return true;
}

constexpr size_t c_noBlock = ~size_t(0);

// Where the whole, checked block that `bytes` end with starts: at their start or right after a
// line feed (a stray text reply before it); c_noBlock when they end with none.
size_t wholeBlockStart(BlockKind kind, int format, const std::vector<uint8>& bytes,
                       uint64& samples) {
    for (size_t start = 0; start < bytes.size();) {
        if (wholeBlockAt(kind, format, bytes, start, samples)) return start;
        const auto next = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(),
                                    terminationCharacter);
        if (next == bytes.end()) break;
        start = static_cast<size_t>(next - bytes.begin()) + 1;
    }
    return c_noBlock;
}

// A reply that came late, or paused in the middle, as the bytes read up to the line's step:
// its block when they end with a whole one, at their start or after a stray text reply.
BlockResult takeLateBlock(BlockKind kind, int format, const std::vector<uint8>& bytes,
                          uint64 samplesMax) {
    uint64 samples = 0;
    const size_t start = wholeBlockStart(kind, format, bytes, samples);
    if (start == c_noBlock) return {BlockEnd::incomplete, {}, {}};
    const uint32 count = wordAt(&bytes[start]);
    const std::vector<uint8> body(bytes.begin() + static_cast<std::ptrdiff_t>(start + 2),
                                  bytes.end());
    return decodeChecked(kind, format, body, count, samplesMax);
}

std::vector<float> readBlock(JUX::Serial& serial, const std::string& command, BlockKind kind,
                             uint64 samplesMax, t_blockLoss* loss) {
    std::lock_guard<std::mutex> lock(serialMutex);
    t_blockLoss unused;
    t_blockLoss& result = loss != nullptr ? *loss : unused;
    result = t_blockLoss{};
    // The reply a given-up exchange still owes would be taken for this one's: no command goes
    // out until it came, or the line is otherwise back in step.
    if (!ensureInStep(serial)) return {};
    flushInput(serial);
    std::vector<uint8> line(command.begin(), command.end());
    line.push_back(terminationCharacter);
    serial.tx(line);

    const int format = binaryFormat.load();
    BlockResult taken =
        takeBlock([&serial](uint32 numberOfBytes) { return rxExactly(serial, numberOfBytes); },
                  kind, format, samplesMax);
    noteHeader(taken.end);
    if (taken.end == BlockEnd::decoded) {
        result.gapsCut = taken.gapsCut;
        result.full = taken.full;
        return std::move(taken.samples);
    }
    // Whatever else the device sends for this command comes before the line is in step again.
    const bool inStep = resynchronise(serial, &taken.received);
    if (!mayHaveLostBlock(taken.end)) return {};
    BlockResult late = takeLateBlock(kind, format, taken.received, samplesMax);
    if (late.end == BlockEnd::decoded) {
        deviceAdcError.store(false);
        result.gapsCut = late.gapsCut;
        result.full = late.full;
        return std::move(late.samples);
    }
    result = lostBlock(kind, format, taken.received, samplesMax);
    // The rest of the reply may still come, after the next exchanges asked for theirs.
    if (!inStep) result = t_blockLoss{true, false, 0, 0, false};
    return {};
}

} // namespace

namespace {

struct t_claim {
    uint64 samples = 0;
    uint64 gaps = 0;
};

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
    for (uint32 range = 0; range < numberOfChannels; ++range)
        currentPerLSB[range] = JUX::util::bit::pack::_4x8Bit_to_float(&body[1 + 4 * range], true);

    std::vector<float> samples;
    samples.reserve(count);
    const uint8* entry = body.data() + 17;
    for (uint32 i = 0; i < count; ++i, entry += 3) {
        const uint16 word = wordAt(entry);
        const uint8 range = entry[2];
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

std::vector<float> decodeBlockReply(BlockKind kind, int format, const std::vector<uint8>& reply) {
    std::size_t position = 0;
    const auto read = [&reply, &position](uint32 numberOfBytes) {
        const std::size_t taken = std::min<std::size_t>(numberOfBytes, reply.size() - position);
        const auto first = reply.begin() + static_cast<std::ptrdiff_t>(position);
        position += taken;
        return std::vector<uint8>(first, first + static_cast<std::ptrdiff_t>(taken));
    };
    return takeBlock(read, kind, format, c_anyNumberOfSamples).samples;
}

namespace {

// Whole lines of text, such as a late reply to a text command, are no block.
bool isTextOnly(const std::vector<uint8>& bytes) {
    if (bytes.empty() || bytes.back() != terminationCharacter) return false;
    return std::all_of(bytes.begin(), bytes.end(), [](uint8 byte) {
        return byte == terminationCharacter || byte == '\r' || (byte >= 0x20 && byte < 0x7F);
    });
}

} // namespace

t_blockLoss lostBlock(BlockKind kind, int format, const std::vector<uint8>& bytes,
                      uint64 samplesMax) {
    t_blockLoss loss;
    loss.lost = !bytes.empty() && !isTextOnly(bytes);
    uint64 samples = 0;
    if (wholeBlockStart(kind, format, bytes, samples) == c_noBlock) return loss;
    // A count beyond what the device can hold is no count.
    loss.countKnown = samples <= samplesMax;
    loss.samples = loss.countKnown ? samples : 0;
    return loss;
}

std::vector<float> readBinaryCurrent(JUX::Serial& serial, uint64 samplesMax, t_blockLoss* loss) {
    return readBlock(serial, ":READ:CURB", BlockKind::current, samplesMax, loss);
}

std::vector<float> readBinaryVoltage(JUX::Serial& serial, uint8 channel, uint64 samplesMax,
                                     t_blockLoss* loss) {
    return readBlock(serial, ":READ:VOLB " + std::to_string(channel), BlockKind::voltage,
                     samplesMax, loss);
}
