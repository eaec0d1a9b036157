// Texts from servers and files with CR LF or lone CR line ends, brought to LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A buffer of len + 2 bytes: the text up to its first NUL or len bytes, with every CR LF pair and
// every lone CR replaced by LF, followed by zero bytes (at least two). A NULL text gives an empty
// text.
std::vector<char> NormalizeLineEnds(const char* text, uint32_t len);
