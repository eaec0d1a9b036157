/*
 * Packs the outcome of one query packet into three byte buffers: header, file records and HTTP
 * attempts. BuildQueryReport goes once over the consumed records, tallying answered ones by status
 * and adding a file record for failed or unknown ones, then writes the header from those tallies
 * and the first record. The product text and the tickets are reduced to numbers by the same
 * lenient parser.
 */
#include "cloud/query_report.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "cloud/net_result_extra.h"
#include "platform/byte_reader.h"
#include "platform/wide_string.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold; hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Parsing stops at the first character that is no digit, so "12ab" gives 12. Text without leading
// digits, or a number too large for 64 bits, leaves the initial 0; a leading minus is accepted.
int64_t LeadingNumber(std::string_view text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void AppendFileRecord(const NetDetectData& record, std::vector<uint8_t>& out) {
  const FileDetectedInfo* file = record.FileRecord();
  static const uint8_t kNoMd5[16] = {};
  const uint8_t* md5 = file ? file->md5 : kNoMd5;
  out.insert(out.end(), md5, md5 + 16);
  uint32_t first = 0, second = 0;
  const NetDetectResult& result = *record.result;
  // The ticket numbers are looked up for an unknown file whose answer carries the upload flag;
  // other records keep two zeros, so the record size stays fixed at 16 + 4 + 4 bytes.
  if (result.status == kNetStatusUnknown && (result.flags & kNetResultFlagUpload)) {
    TicketNumbers(ExtraTicket(result.extra), first, second);
  }
  AppendU32(out, first);
  AppendU32(out, second);
}

}  // namespace

uint16_t QueryProductId(std::string_view product) {
  // The named products come before the general rule because it would give them other ids: 1024 for
  // this one and 2 for the next two.
  if (EqualsNoCase(product, "zarn2-1024")) return 0;
  if (EqualsNoCase(product, "zarn2-100-2")) return 198;
  if (EqualsNoCase(product, "zarn2-101-2")) return 199;
  const size_t dash = product.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == product.size()) return 0xFFFF;
  // The low 16 bits are kept: "x-70000" gives 4464.
  return static_cast<uint16_t>(LeadingNumber(product.substr(dash + 1)));
}

void TicketNumbers(std::string_view ticket, uint32_t& first, uint32_t& second) {
  first = second = 0;
  const size_t at = ticket.find('@');
  if (at == std::string_view::npos) return;
  // A number past 32 bits loses its upper part: "4294967297@5" gives 1 and 5.
  first = static_cast<uint32_t>(LeadingNumber(ticket.substr(0, at)));
  second = static_cast<uint32_t>(LeadingNumber(ticket.substr(at + 1)));
}

QueryReport BuildQueryReport(const uint8_t* machineId, std::string_view product, NetDetectData* const* records,
                             uint32_t consumed, uint32_t totalMilliseconds, const std::vector<QueryAttempt>& attempts) {
  QueryReport report;
  uint8_t black = 0, white = 0, unknown = 0;
  for (uint32_t i = 0; i < consumed; ++i) {
    const NetDetectData& record = *records[i];
    const NetDetectResult& result = *record.result;
    // Failed results are left out of the tallies, so the three counts may add up to less than the
    // consumed count.
    if (result.resultCode >= 0) {
      black += result.status == kNetStatusBlack;
      white += result.status == kNetStatusWhite;
      unknown += result.status == kNetStatusUnknown;
    }
    const bool reported = result.resultCode < 0 || result.status == kNetStatusUnknown;
    // Sign-only records get no file record, though the tallies above include them.
    if (record.queryType != kQueryTypeSignOnly && reported) {
      AppendFileRecord(record, report.files);
      ++report.fileCount;
    }
  }
  std::vector<uint8_t>& header = report.header;
  static const uint8_t kNoMachineId[16] = {};
  const uint8_t* id = machineId ? machineId : kNoMachineId;
  header.insert(header.end(), id, id + 16);
  AppendU16(header, QueryProductId(product));
  const NetDetectResult* first = consumed ? records[0]->result : nullptr;
  // The first record stands for the packet: its server error is reported if it failed, else 0.
  AppendU32(header, first && first->resultCode < 0 ? first->serverError : 0);
  AppendU32(header, totalMilliseconds);
  header.push_back(static_cast<uint8_t>(consumed ? records[0]->queryType : 0));
  header.push_back(static_cast<uint8_t>(consumed));
  header.push_back(black);
  header.push_back(white);
  header.push_back(unknown);
  // The fields above take 31 bytes; the remaining 8 are zeros.
  header.resize(kQueryLogHeaderBytes, 0);
  for (const QueryAttempt& attempt : attempts) {
    AppendU32(report.attempts, attempt.serverIp);
    AppendU32(report.attempts, attempt.milliseconds);
    AppendU32(report.attempts, attempt.httpResult);
    AppendU32(report.attempts, attempt.startTick);
  }
  report.attemptCount = static_cast<uint16_t>(attempts.size());
  return report;
}
