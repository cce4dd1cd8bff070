#pragma once

// Walking UTF-8 text one character at a time: the one place that knows which byte sequences are
// well-formed, for every layer that cuts, breaks or escapes text.

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence at `position` (1 to 4); 0 when none starts there
// (a stray or continuation byte, a cut or overlong form, a surrogate, beyond U+10FFFF) or when
// `position` is past the end.
std::size_t utf8SequenceAt(const std::string& text, std::size_t position);

// Where the character at `position` (before the end) ends: a byte that starts no well-formed
// sequence is a character of its own, so a cut there never splits a well-formed one.
std::size_t utf8CharacterEnd(const std::string& text, std::size_t position);
