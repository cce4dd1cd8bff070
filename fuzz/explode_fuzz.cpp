// Arbitrary texts split by explode and explodeIfNotInStringQuotes. The first byte is the
// delimiter, the next one says how many of the following bytes form a delimiter list; the rest
// is the text. The pieces and the delimiters between them must give the text back.

#include "fuzzCheck.h"

#include <JUX/util.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace str = JUX::util::string;

template <typename IsDelimiter>
void checkPieces(const std::string& text, const std::vector<std::string>& pieces,
                 IsDelimiter isDelimiter) {
    if (text.empty()) {
        FUZZ_CHECK(pieces.empty());
        return;
    }
    std::size_t position = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        FUZZ_CHECK(std::none_of(pieces[i].begin(), pieces[i].end(), isDelimiter));
        FUZZ_CHECK(text.compare(position, pieces[i].size(), pieces[i]) == 0);
        position += pieces[i].size();
        if (i + 1 < pieces.size()) {
            FUZZ_CHECK(position < text.size() && isDelimiter(text[position]));
            ++position;
        }
    }
    // All of the text, or all but the one delimiter that ended it with an empty piece.
    const std::size_t rest = text.size() - position;
    FUZZ_CHECK(rest == 0 || (rest == 1 && isDelimiter(text.back())));
}

void checkQuoted(const std::string& text, char delimiter) {
    const std::vector<std::string> pieces = str::explodeIfNotInStringQuotes(text, delimiter);
    const bool unquoted = text.find('"') == std::string::npos;
    if (unquoted && (text.empty() || text.back() != delimiter))
        FUZZ_CHECK(pieces == str::explode(text, delimiter));
    std::string joined;
    for (const std::string& piece : pieces)
        joined += piece + delimiter;
    FUZZ_CHECK(text.starts_with(joined.substr(0, joined.empty() ? 0 : joined.size() - 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const char delimiter = static_cast<char>(data[0]);
    const std::size_t listSize = std::min<std::size_t>(data[1], size - 2);
    const std::vector<char> list(data + 2, data + 2 + listSize);
    const std::string text(data + 2 + listSize, data + size);

    checkPieces(text, str::explode(text, delimiter),
                [delimiter](char c) { return c == delimiter; });
    checkPieces(text, str::explode(text, list),
                [&list](char c) { return std::find(list.begin(), list.end(), c) != list.end(); });
    checkQuoted(text, delimiter);
    return 0;
}
