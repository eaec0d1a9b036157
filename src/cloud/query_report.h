// The statistics of one query packet as the extern-query sender takes them: a 39-byte header, a
// 24-byte record per failed or unknown file and a 16-byte record per HTTP attempt.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zqbw/net_detect.h"

constexpr size_t kQueryLogHeaderBytes = 39;
constexpr size_t kQueryLogFileBytes = 24;
constexpr size_t kQueryLogAttemptBytes = 16;

struct QueryAttempt {
  uint32_t serverIp;  // as inet_addr gives it, 0 when none
  uint32_t milliseconds;
  uint32_t httpResult;
  uint32_t startTick;
};

struct QueryReport {
  std::vector<uint8_t> header;
  std::vector<uint8_t> files;  // fileCount records
  uint16_t fileCount = 0;
  std::vector<uint8_t> attempts;
  uint16_t attemptCount = 0;
};

// The product id of a product text: the three named products, else the number after the last '-'.
uint16_t QueryProductId(std::string_view product);
// The two numbers of a ticket "a@b", each kept in 32 bits; 0 and 0 without '@'.
void TicketNumbers(std::string_view ticket, uint32_t& first, uint32_t& second);

// machineId: 16 bytes or NULL (zeros).
QueryReport BuildQueryReport(const uint8_t* machineId, std::string_view product, NetDetectData* const* records,
                             uint32_t consumed, uint32_t totalMilliseconds, const std::vector<QueryAttempt>& attempts);
