// Free space of the volume a path lies on.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/wide_string.h"

// Bytes an unprivileged caller may still write on the volume of path; nothing when it cannot be
// read.
std::optional<uint64_t> FreeBytesOnVolume(WStringView path);
