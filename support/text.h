// Text helpers: upper-casing, stripping a character from the ends, and the
// number parser that reads the pieces of date texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvak {

// 'a' to 'z' become 'A' to 'Z'; every other byte stays as it is.
std::string UpperCase(std::string_view text);
// The same into `out`, which holds at least text.size() bytes, without
// allocating: for the million names a large installation's indexes key.
std::string_view UpperCaseInto(std::string_view text, char* out);
std::string StripLeft(std::string_view text, char ch);
std::string StripRight(std::string_view text, char ch);
std::string StripBlanks(std::string_view text, char ch);

// Parses a signed 64-bit number after stripping blanks: optional sign, an
// optional radix prefix ('$', 'x', 'X', '0x', '0X' hex; '%' binary; '&'
// octal), then digits. Anything else, or a value out of range, gives 0.
int64_t StrToNum(std::string_view text);

// `text` as it may be shown on a console: each control character becomes
// "?" (0x00 to 0x1F and 0x7F; each byte 0x80 to 0x9F that is no part of a
// well-formed UTF-8 sequence; the code points U+0080 to U+009F), so that a
// name taken from a data file cannot move the cursor or rewrite the
// operator's screen.
std::string Printable(std::string_view text);
// `text` as one word of a shell command: as it is when it holds only
// letters, digits and "_-./:,+=@%", otherwise in single quotes.
std::string ShellQuoted(std::string_view text);

// The directory that holds `path`: its part before the last slash, "/"
// for a name right under the root, "." for a bare name.
std::string DirectoryOf(std::string_view path);
// `path` without the slashes it ends in ("/" stays "/"), as FullPath gives
// a directory.
std::string WithoutTrailingSlash(std::string_view path);

// Joins name parts and cuts the result at the 255 characters a stored file
// name can hold.
std::string JoinName(std::string_view a, std::string_view b, std::string_view c = {});

}  // namespace corvak
