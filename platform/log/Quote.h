// What a log line or an error reply carries of a text that came from outside the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace noctivar::platform {

inline constexpr std::size_t maxQuotedBytes = 1024;

// The text itself up to 1 KB; a longer text is cut to at most 1 KB at a UTF-8 character boundary
// and followed by its full length, as in "abc… (120000000 bytes)". Control characters, the line and
// paragraph separators (U+2028, U+2029) and the characters that reorder text (bidi controls such as
// U+202E) are written as escapes ("\x0A", "\u{2028}", "\u{202E}"), so that a text cannot forge a
// line, move the terminal's cursor or turn a line round.
std::string quoted(std::string_view text);

// A message as the log writes it: escaped as quoted() escapes, at any length, except that a line
// break opening a line of four blanks stays (a call stack runs over indented lines). So no message,
// whatever text it carries, can begin a line of its own.
std::string loggable(std::string_view message);

// Whether `text` holds a character that quoted() writes as an escape.
bool holdsControlOrBidi(std::string_view text);

} // namespace noctivar::platform
