// Result codes of facility 0x0D: detection, network and upload. Per-file outcomes go into result
// records with these values; operations return them where their callers say so.
#pragma once

#include "platform/hresult.h"

constexpr HRESULT ZQBW_S_OK = MakeResult(0x200D0000);    // answered or uploaded
constexpr HRESULT ZQBW_E_FAIL = MakeResult(0xE00D0001);  // generic failure or not attempted
constexpr HRESULT ZQBW_E_NO_HTTP_ANSWER = MakeResult(0xE00D0003);
constexpr HRESULT ZQBW_E_SERVER_REFUSED = MakeResult(0xE00D0004);  // "1#" and a server code
constexpr HRESULT ZQBW_E_BAD_ANSWER = MakeResult(0xE00D0005);
constexpr HRESULT ZQBW_E_STOPPED = MakeResult(0xE00D0006);
constexpr HRESULT ZQBW_E_SIGN_FAILED = MakeResult(0xE00D0007);   // recognition or sign values failed
constexpr HRESULT ZQBW_E_CURL_STATE = MakeResult(0xE00D0009);    // libcurl state not acquired
constexpr HRESULT ZQBW_E_NOT_ANSWERED = MakeResult(0xE00D0010);  // the answer did not mention the file
constexpr HRESULT ZQBW_E_CHANNEL_DENIED = MakeResult(0xE00D0012);
constexpr HRESULT ZQBW_E_KIND_REFUSED = MakeResult(0xE00D0013);
constexpr HRESULT ZQBW_E_TOO_LARGE = MakeResult(0xE00D0021);
constexpr HRESULT ZQBW_E_NOT_ZIPPED = MakeResult(0xE00D0023);
constexpr HRESULT ZQBW_E_UNREADABLE = MakeResult(0xE00D0024);  // zip unreadable; full computation failed
constexpr HRESULT ZQBW_E_FILE_MISSING = MakeResult(0xE00D0025);
constexpr HRESULT ZQBW_E_FILE_CHANGED = MakeResult(0xE00D0026);
constexpr HRESULT ZQBW_E_WAIT_TIMEOUT = MakeResult(0xE00D0028);
constexpr HRESULT ZQBW_E_NETWORK_BAD = MakeResult(0xE00D0029);  // local network or cloud state bad
constexpr HRESULT ZQBW_E_OPEN_FAILED = MakeResult(0xE00D1001);
constexpr HRESULT ZQBW_E_NO_SIGN_FILE = MakeResult(0xE00D1002);  // local detection without a sign file
constexpr HRESULT ZQBW_E_NO_SUCH_FILE = MakeResult(0xE00D1003);
