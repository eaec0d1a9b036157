/*
 * Copies the text in one pass into a zero-filled buffer, which cannot overflow because the output
 * never outgrows the input.
 */
#include "common/line_ends.h"

std::vector<char> NormalizeLineEnds(const char* text, uint32_t len) {
  std::vector<char> out(static_cast<size_t>(len) + 2, '\0');
  if (!text) return out;
  size_t o = 0;
  for (uint32_t i = 0; i < len && text[i] != '\0'; ++i) {
    if (text[i] != '\r') {
      out[o++] = text[i];
      continue;
    }
    out[o++] = '\n';
    // Skips the LF of a pair, so "a\r\nb" gives "a\nb", not two line ends.
    if (i + 1 < len && text[i + 1] == '\n') ++i;
  }
  return out;
}
