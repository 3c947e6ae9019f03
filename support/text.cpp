/*
 * Works on text byte by byte, with fixed character ranges and no locale, and keeps no state
 * between calls. StrToNum strips its input with StripBlanks and reads digits through DigitValue;
 * Printable relies on Utf8SequenceAt to tell whole sequences from stray bytes. Results are new
 * strings, except that UpperCaseInto returns a view of the caller's buffer.
 */
#include "support/text.h"

#include <algorithm>

namespace corvak {

std::string_view UpperCaseInto(std::string_view text, char* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
  }
  return {out, text.size()};
}

std::string UpperCase(std::string_view text) {
  std::string out(text.size(), '\0');
  UpperCaseInto(text, out.data());
  return out;
}

std::string StripLeft(std::string_view text, char ch) {
  while (!text.empty() && text.front() == ch) text.remove_prefix(1);
  return std::string(text);
}

std::string StripRight(std::string_view text, char ch) {
  while (!text.empty() && text.back() == ch) text.remove_suffix(1);
  return std::string(text);
}

std::string StripBlanks(std::string_view text, char ch) { return StripRight(StripLeft(text, ch), ch); }

namespace {

// 99 is above every radix StrToNum uses, so its one test against the radix turns away both foreign
// characters and digits too large for it.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

int64_t StrToNum(std::string_view input) {
  std::string text = StripBlanks(input, ' ');
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign comes before the prefix: "-$10" gives -16, while "$-10" gives 0 because "-" is no
  // digit.
  unsigned radix = 10;
  if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
    radix = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && s.front() == '%') {
    radix = 2;
    s.remove_prefix(1);
  } else if (!s.empty() && s.front() == '&') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;

  // Decimal values must fit the signed range; prefixed ones are taken as a
  // 64-bit two's-complement pattern.
  const uint64_t limit = radix == 10 ? (negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1) : ~uint64_t{0};
  uint64_t value = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(DigitValue(c));
    if (d >= radix) return 0;
    // Tested before multiplying, so that value cannot wrap. With 922337203685477580 read so far
    // and the positive decimal limit, a last digit 7 still fits, but 8 lowers the quotient to
    // ...579 and gives 0.
    if (value > (limit - d) / radix) return 0;
    value = value * radix + d;
  }
  // Negated while unsigned, because 2^63, the magnitude of the lowest value, has no positive
  // int64_t.
  if (negative) value = ~value + 1;
  return static_cast<int64_t>(value);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (no overlong form, no surrogate, nothing past U+10FFFF), and its code
// point in `*code`; 0 when there is none.
size_t Utf8SequenceAt(std::string_view text, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up only code points past the last
  // one. `text` must not be empty, as its first byte is read unchecked.
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || text.size() < length) return 0;
  uint32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not settle it: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
  // the surrogate 0xD800.
  const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
      ++at;
      continue;
    }
    uint32_t code = 0;
    if (const size_t length = Utf8SequenceAt(text.substr(at), &code); length > 0) {
      // The C1 controls, U+0080 to U+009F, move a terminal's cursor too.
      if (code <= 0x9F) out.push_back('?');
      else out.append(text.substr(at, length));
      // Steps over the whole sequence, so the two bytes C2 9B become one "?".
      at += length;
      continue;
    }
    // A byte of no sequence: 0x80 to 0x9F are the C1 controls of an 8-bit
    // terminal (0x9B is CSI); the rest, as a DOS or Latin-1 name has them.
    out.push_back(c <= 0x9F ? '?' : static_cast<char>(c));
    ++at;
  }
  return out;
}

std::string ShellQuoted(std::string_view text) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:,+=@%").find(c) != std::string_view::npos;
  };
  // Empty text must go on to the quotes: left bare, it would vanish from the command instead of
  // being an empty word.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so each one closes them, adds \' and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string DirectoryOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string WithoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string JoinName(std::string_view a, std::string_view b, std::string_view c) {
  std::string name;
  name.reserve(a.size() + b.size() + c.size());
  name.append(a).append(b).append(c);
  // The cut comes off the end, so the last part given loses its bytes first: parts of 250 and 10
  // bytes keep 5 of the second.
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace corvak
