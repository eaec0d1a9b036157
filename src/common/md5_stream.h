// The MD5 of a whole file stream as upper-case hex text.
#pragma once

#include "zqbw/izqfile.h"

// Writes 32 upper-case hex digits and a NUL to out33: 0. -1 when an argument is NULL, a stream call
// fails, or the stream ends before its reported size (a digest of part of a file must never pass
// for the digest of the file). The position is moved to 0 first and left after the last byte read.
int Md5OfStream(char* out33, IZQFile* stream);
