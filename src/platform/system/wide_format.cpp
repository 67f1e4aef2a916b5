// _vsnwprintf with the platform's wide-printf rules: "%s" takes a wide text
// and "%c" a wide character, at most `count` characters are written, no
// terminator when the text fills them all, and -1 when it did not fit.
//
// Only the conversions the engine uses are understood (d i u o x X c s %, with
// flags, width, precision and the hh h l ll z j t w length modifiers). Nothing
// takes an address from the arguments except the text of "%s". An unknown
// conversion ends formatting: the rest of the format is copied as it is, so an
// argument is never read as a type it does not have.
#include <climits>
#include <cstdint>
#include <cwchar>

#include "platform/system/win32.h"

namespace {

// Formatting in this file counts in int, as the result does.
constexpr size_t kMaxFieldSize = INT_MAX;
constexpr wchar_t kNullText[] = L"(null)";
// 64-bit octal needs 22 digits; a sign and a "0x" prefix are kept apart.
constexpr size_t kMaxDigits = 24;
constexpr unsigned kDecimal = 10;
constexpr unsigned kOctal = 8;
constexpr unsigned kHexadecimal = 16;

// Writes into the caller's buffer while there is room and keeps counting past
// it, so the full length of the text is known at the end.
// Lives for one _vsnwprintf call on the calling thread; borrows the buffer.
class BoundedWideWriter {
 public:
  BoundedWideWriter(wchar_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void put(wchar_t c) {
    if (length_ < capacity_) buffer_[length_] = c;
    ++length_;
  }
  void repeat(wchar_t c, size_t n) {
    for (; n > 0 && length_ < capacity_; --n) buffer_[length_++] = c;
    length_ += n;
  }
  size_t length() const { return length_; }

  int finish() {
    if (length_ < capacity_) {
      buffer_[length_] = L'\0';
      return static_cast<int>(length_);
    }
    if (length_ == capacity_ && length_ <= kMaxFieldSize) return static_cast<int>(length_);
    return -1;
  }

 private:
  wchar_t* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

enum class Length { Default, Char, Short, Long, LongLong, Size, Max, PtrDiff };

struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool alternate = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
  Length length = Length::Default;
};

// Reads a decimal number, saturating at kMaxFieldSize.
size_t parseNumber(const wchar_t*& p) {
  size_t n = 0;
  while (*p >= L'0' && *p <= L'9') {
    n = n * kDecimal + static_cast<size_t>(*p - L'0');
    if (n > kMaxFieldSize) n = kMaxFieldSize;
    ++p;
  }
  return n;
}

void parseFlags(const wchar_t*& p, Conversion& conversion) {
  for (;; ++p) {
    switch (*p) {
      case L'-':
        conversion.leftAlign = true;
        break;
      case L'0':
        conversion.zeroPad = true;
        break;
      case L'+':
        conversion.plusSign = true;
        break;
      case L' ':
        conversion.spaceSign = true;
        break;
      case L'#':
        conversion.alternate = true;
        break;
      default:
        return;
    }
  }
}

void parseWidthAndPrecision(const wchar_t*& p, Conversion& conversion, va_list& args) {
  if (*p == L'*') {
    ++p;
    const int width = va_arg(args, int);
    if (width < 0) {
      conversion.leftAlign = true;
      conversion.width = width == INT_MIN ? kMaxFieldSize : static_cast<size_t>(-width);
    } else {
      conversion.width = static_cast<size_t>(width);
    }
  } else {
    conversion.width = parseNumber(p);
  }
  if (*p != L'.') return;
  ++p;
  conversion.hasPrecision = true;
  if (*p == L'*') {
    ++p;
    const int precision = va_arg(args, int);
    // A negative precision counts as none.
    conversion.hasPrecision = precision >= 0;
    conversion.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
  } else {
    conversion.precision = parseNumber(p);
  }
}

void parseLength(const wchar_t*& p, Conversion& conversion) {
  switch (*p) {
    case L'h':
      ++p;
      conversion.length = Length::Short;
      if (*p == L'h') {
        ++p;
        conversion.length = Length::Char;
      }
      break;
    case L'l':
      ++p;
      conversion.length = Length::Long;
      if (*p == L'l') {
        ++p;
        conversion.length = Length::LongLong;
      }
      break;
    case L'w':
      ++p;
      conversion.length = Length::Long;
      break;  // the platform's "wide" modifier
    case L'z':
      ++p;
      conversion.length = Length::Size;
      break;
    case L'j':
      ++p;
      conversion.length = Length::Max;
      break;
    case L't':
      ++p;
      conversion.length = Length::PtrDiff;
      break;
    default:
      break;
  }
}

intmax_t signedArgument(Length length, va_list& args) {
  switch (length) {
    case Length::Char:
      return static_cast<signed char>(va_arg(args, int));
    case Length::Short:
      return static_cast<short>(va_arg(args, int));
    case Length::Long:
      return va_arg(args, long);
    case Length::LongLong:
      return va_arg(args, long long);
    case Length::Size:
      return va_arg(args, ptrdiff_t);  // signed size_t
    case Length::Max:
      return va_arg(args, intmax_t);
    case Length::PtrDiff:
      return va_arg(args, ptrdiff_t);
    case Length::Default:
      break;
  }
  return va_arg(args, int);
}

uintmax_t unsignedArgument(Length length, va_list& args) {
  switch (length) {
    case Length::Char:
      return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::Short:
      return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::Long:
      return va_arg(args, unsigned long);
    case Length::LongLong:
      return va_arg(args, unsigned long long);
    case Length::Size:
      return va_arg(args, size_t);
    case Length::Max:
      return va_arg(args, uintmax_t);
    case Length::PtrDiff:
      return static_cast<uintmax_t>(va_arg(args, ptrdiff_t));
    case Length::Default:
      break;
  }
  return va_arg(args, unsigned);
}

void writeField(BoundedWideWriter& out, const Conversion& conversion, const wchar_t* text,
                size_t size) {
  const size_t padding = conversion.width > size ? conversion.width - size : 0;
  if (!conversion.leftAlign) out.repeat(L' ', padding);
  for (size_t i = 0; i < size; ++i) out.put(text[i]);
  if (conversion.leftAlign) out.repeat(L' ', padding);
}

void writeInteger(BoundedWideWriter& out, const Conversion& conversion, uintmax_t magnitude,
                  bool negative, unsigned base, bool upper) {
  const wchar_t* digitSet = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  wchar_t digits[kMaxDigits];
  size_t digitCount = 0;
  for (uintmax_t v = magnitude; v != 0; v /= base) digits[digitCount++] = digitSet[v % base];

  // Precision is the least number of digits; an explicit 0 prints no digit for 0.
  const size_t minDigits = conversion.hasPrecision ? conversion.precision : 1;
  size_t zeros = minDigits > digitCount ? minDigits - digitCount : 0;
  if (base == kOctal && conversion.alternate && zeros == 0 && (digitCount == 0 || magnitude != 0)) {
    zeros = 1;
  }

  wchar_t prefix[2];
  size_t prefixSize = 0;
  if (base == kDecimal) {
    if (negative) {
      prefix[prefixSize++] = L'-';
    } else if (conversion.plusSign) {
      prefix[prefixSize++] = L'+';
    } else if (conversion.spaceSign) {
      prefix[prefixSize++] = L' ';
    }
  } else if (base == kHexadecimal && conversion.alternate && magnitude != 0) {
    prefix[prefixSize++] = L'0';
    prefix[prefixSize++] = upper ? L'X' : L'x';
  }

  size_t size = prefixSize + zeros + digitCount;
  if (conversion.zeroPad && !conversion.leftAlign && !conversion.hasPrecision &&
      conversion.width > size) {
    zeros += conversion.width - size;
    size = conversion.width;
  }
  const size_t padding = conversion.width > size ? conversion.width - size : 0;
  if (!conversion.leftAlign) out.repeat(L' ', padding);
  for (size_t i = 0; i < prefixSize; ++i) out.put(prefix[i]);
  out.repeat(L'0', zeros);
  while (digitCount > 0) out.put(digits[--digitCount]);
  if (conversion.leftAlign) out.repeat(L' ', padding);
}

void writeSigned(BoundedWideWriter& out, const Conversion& conversion, intmax_t value) {
  // Negate in unsigned arithmetic so the most negative value survives.
  const uintmax_t magnitude =
      value < 0 ? uintmax_t{0} - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
  writeInteger(out, conversion, magnitude, value < 0, kDecimal, false);
}

void writeText(BoundedWideWriter& out, const Conversion& conversion, const wchar_t* text) {
  if (text == nullptr) text = kNullText;
  // Never reads past the precision: the text need not be terminated within it.
  size_t size = 0;
  while ((!conversion.hasPrecision || size < conversion.precision) && text[size] != L'\0') ++size;
  writeField(out, conversion, text, size);
}

void copyRest(BoundedWideWriter& out, const wchar_t* p) {
  for (; *p != L'\0'; ++p) out.put(*p);
}

}  // namespace

int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  BoundedWideWriter out(buffer, buffer == nullptr ? 0 : count);
  if (format == nullptr) return -1;
  va_list ap;
  va_copy(ap, args);
  for (const wchar_t* p = format; *p != L'\0';) {
    if (*p != L'%') {
      out.put(*p++);
      continue;
    }
    const wchar_t* start = p++;
    Conversion conversion;
    parseFlags(p, conversion);
    parseWidthAndPrecision(p, conversion, ap);
    parseLength(p, conversion);
    const bool narrowOperand =
        conversion.length == Length::Short || conversion.length == Length::Char;
    switch (*p) {
      case L'%':
        out.put(L'%');
        break;
      case L'd':
      case L'i':
        writeSigned(out, conversion, signedArgument(conversion.length, ap));
        break;
      case L'u':
        writeInteger(out, conversion, unsignedArgument(conversion.length, ap), false, kDecimal,
                     false);
        break;
      case L'o':
        writeInteger(out, conversion, unsignedArgument(conversion.length, ap), false, kOctal,
                     false);
        break;
      case L'x':
      case L'X':
        writeInteger(out, conversion, unsignedArgument(conversion.length, ap), false, kHexadecimal,
                     *p == L'X');
        break;
      case L'c':
      case L'C': {
        // Promoted to int either way; "%hc" and "%C" name a narrow character.
        const int code = va_arg(ap, int);
        const wchar_t c = (narrowOperand || *p == L'C') ? static_cast<wchar_t>(code & UCHAR_MAX)
                                                        : static_cast<wchar_t>(code);
        writeField(out, conversion, &c, 1);
        break;
      }
      case L's':
        if (narrowOperand) {
          copyRest(out, start);  // narrow texts are not supported
          va_end(ap);
          return out.finish();
        }
        writeText(out, conversion, va_arg(ap, const wchar_t*));
        break;
      default:
        copyRest(out, start);
        va_end(ap);
        return out.finish();
    }
    ++p;
  }
  va_end(ap);
  return out.finish();
}
