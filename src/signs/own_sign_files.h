// The sign files this process made for itself (temporary copies of shared sign files). Only these
// may be deleted when the sign library lets go of them: every other path belongs to someone else,
// another process or the host.
#pragma once

#include "platform/wide_string.h"

void NoteOwnSignFile(WStringView path);
bool IsOwnSignFile(WStringView path);
void ForgetOwnSignFile(WStringView path);
