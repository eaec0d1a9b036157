// Per-thread error reporting in the style callers of the kernel-object layer expect: a function
// that fails sets a code that GetLastError returns until the next failure.
#pragma once

#include <cstdint>

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_INVALID_ADDRESS = 487;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_FILE_INVALID = 1006;
constexpr uint32_t ERROR_MAPPED_ALIGNMENT = 1132;

uint32_t GetLastError();
void SetLastError(uint32_t code);
// Sets the code that best describes errno value err and returns it.
uint32_t SetLastErrorFromErrno(int err);
