// The one kind of transfer the configuration and the remote control make: a small GET whose body
// is kept as text.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_result.h"
#include "zqbw/base.h"
#include "zqbw/izhttp_progress_callback.h"

// A GET of url with a fresh client, no send-speed limit and no download file; on kHttpOk the body
// is appended to out. sink may be null.
HttpResult DownloadText(const WCHAR* url, uint32_t maxBytes, int timeoutMs, IZHttpProgressCallback* sink,
                        std::string& out);
