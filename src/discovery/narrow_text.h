// Stores platform wide texts in the fixed-width narrow fields of a record.
#pragma once

#include <cstddef>

// Converts `text` to narrow text in the process's current locale (UTF-8 on
// Windows, whose C runtime locale has no non-ASCII letters) and stores it
// in `field` (`fieldBytes` wide), always terminated. A longer text is cut
// before the first character that no longer fits whole, so no multibyte
// character is ever split; a character the locale cannot represent is stored
// as '?'. A null `text` is the empty text, as a null platform string is.
void storeNarrowText(char* field, size_t fieldBytes, const wchar_t* text);

template <size_t N>
void storeNarrowText(char (&field)[N], const wchar_t* text) {
  storeNarrowText(field, N, text);
}
