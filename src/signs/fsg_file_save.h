// Writing a built fsg file over its target without ever leaving a truncated file there: the file
// is written to a temporary file in the target's folder, flushed, read back and verified, and only
// then renamed over the target.
#pragma once

#include "platform/wide_string.h"
#include "signs/fsg_builder.h"
#include "zqbw/izqfile.h"

// creator makes the stream of the temporary file (null: a plain file stream). E_FAIL, logged,
// when any step fails; the target then keeps what it had.
HRESULT SaveFsgFile(ZFsgBuilder& builder, WStringView target, IZQfileCreator* creator = nullptr);
