// zqbw fsg build LIST OUT.fsg [--version YYYYMMDDNN]: an fsg sign file from a list of records.
// zqbw fsg dump FILE.fsg: the header and every record of an fsg file, one JSON line each.
//
// A list line holds "value1 type pos2 value2 SignID" (decimal or 0x-hex; without the SignID it is
// 0); "#" starts a comment.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "json_text.h"
#include "platform/hresult.h"
#include "platform/locked_file_update.h"
#include "platform/paths.h"
#include "signs/fsg_builder.h"
#include "signs/fsg_file_save.h"
#include "signs/fsg_reader.h"
#include "signs/fsg_version.h"

namespace {

// Complete with "usage: " and the newline, unlike the text given to the registration below, which
// has to be kept in step by hand.
constexpr char kUsage[] = "usage: zqbw fsg build LIST OUT.fsg [--version YYYYMMDDNN] | zqbw fsg dump FILE.fsg\n";
// Far above any real record list.
constexpr size_t kMaxRecordListBytes = 256u << 20;

// Decimal or 0x-hex, no sign, at most max.
std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t max) {
  // The size test leaves a bare "0x" to the decimal branch, where the "x" gets it refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Checked before converting because strtoull skips leading blanks, accepts a sign and stops
  // quietly at the first foreign character: "-1" would wrap to a huge number and "12z" would pass
  // as 12.
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // strtoull reports overflow through errno but does not clear it on success, so an older error
  // would look like a failure of this number.
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // The comparison is made in the wide type, before the cast, so 4294967296 is refused rather than
  // cut to 0. With max 0xFF, "255" passes and "256" does not. Leading zeros do not mean octal:
  // "010" is 10.
  if (errno != 0 || value > max) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The records of the list, or nothing (with a message naming the line) when a line is malformed.
std::optional<std::vector<SignRecord>> ReadRecordList(const std::string& path) {
  const std::optional<std::string> text = ReadSmallFile(path, kMaxRecordListBytes);
  if (!text) {
    std::fprintf(stderr, "zqbw: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  std::istringstream in(*text);
  std::vector<SignRecord> records;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Without a "#", find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // Blank and comment-only lines are skipped but still counted by the loop, so a line number in
    // a message matches the file.
    if (words.empty()) continue;
    std::optional<uint32_t> v[5] = {};
    // In the order of the words on the line. The 0xFF limits for type and pos2 make the narrowing
    // casts below lossless.
    const uint32_t limits[5] = {UINT32_MAX, 0xFF, 0xFF, UINT32_MAX, UINT32_MAX};
    bool ok = words.size() == 4 || words.size() == 5;
    // Runs only for four or five words, which keeps i inside both arrays, and stops at the first
    // word that does not parse.
    for (size_t i = 0; ok && i < words.size(); ++i) ok = (v[i] = ParseNumber(words[i], limits[i])).has_value();
    if (!ok) {
      std::fprintf(stderr, "zqbw: %s:%d: expected \"value1 type pos2 value2 [SignID]\"\n", path.c_str(), number);
      return std::nullopt;
    }
    // With four words v[4] was never set, so it must not be dereferenced; the SignID is then 0.
    records.push_back(SignRecord{*v[0], static_cast<uint8_t>(*v[1]), static_cast<uint8_t>(*v[2]), 0, *v[3],
                                 words.size() == 5 ? *v[4] : 0});
  }
  if (in.bad()) {
    std::fprintf(stderr, "zqbw: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  return records;
}

// Collects the two paths and the optional version in any order, reads and sorts the records, feeds
// them to the builder and saves the result. The output is not touched until the whole list has
// parsed.
int RunBuild(const ToolArgs& args) {
  std::vector<std::string> files;
  std::optional<uint32_t> version;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--version" && i + 1 < args.size()) {
      version = ParseNumber(args[++i], UINT32_MAX);
      if (!version) {
        std::fprintf(stderr, "zqbw: --version takes a number YYYYMMDDNN\n");
        return 2;
      }
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  auto records = ReadRecordList(files[0]);
  if (!records) return 1;
  // The builder takes records in ascending order; equal records keep the first SignID listed.
  std::stable_sort(records->begin(), records->end(),
                   [](const SignRecord& a, const SignRecord& b) { return CompareSignRecord(a, b) < 0; });
  // Without --version the file gets today's date and build number 1, so two such builds on one day
  // carry the same version.
  const FsgVersion stamp = version ? DecimalToPackedDate(*version) : FsgVersion{TodayPackedDate(), 1};
  ZFsgBuilder builder;
  const FsgSourceInfo source{0, 1, stamp.build, stamp.date, static_cast<uint32_t>(records->size())};
  if (FAILED(builder.Init(&source, 1, nullptr))) return 1;
  for (const SignRecord& record : *records) builder.AddRecord(&record, 0);
  builder.SetVersion(stamp.date, stamp.build);
  if (FAILED(SaveFsgFile(builder, FromFsPath(files[1])))) {
    std::fprintf(stderr, "zqbw: could not write %s\n", files[1].c_str());
    return 1;
  }
  // Reports the stamp converted back to decimal, so a version chosen by default is shown too. The
  // count is the builder's own, not the length of the list.
  std::printf("{\"path\":%s,\"version\":%u,\"count\":%u}\n", JsonQuote(files[1]).c_str(),
              PackedVersionToDecimal(stamp.date, stamp.build), builder.entryCount());
  return 0;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Prints the header as one JSON line, then one line per record, walking the buckets from key 0
// upwards through NextBucket.
int RunDump(const ToolArgs& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const ZRefPtr<ZFsgReader> reader = OpenFsgFile(FromFsPath(args[0]).c_str());
  if (!reader) {
    std::fprintf(stderr, "zqbw: %s is not a readable fsg file\n", args[0].c_str());
    return 1;
  }
  uint32_t version = 0;
  uint32_t count = 0;
  reader->GetVersion(&version);
  reader->GetCount(&count);
  // Room for 16 slots of 16 bytes. The kind is the first byte of its slot, hence the index 16 * i
  // below.
  uint8_t kindSlots[16 * 16] = {};
  int32_t kindCount = 0;
  reader->GetKinds(kindSlots, &kindCount);
  std::string kinds;
  for (int32_t i = 0; i < kindCount; ++i) kinds += (i ? "," : "") + std::to_string(kindSlots[16 * i]);
  std::printf("{\"path\":%s,\"version\":%u,\"count\":%u,\"kinds\":[%s],\"crc\":\"%s\"}\n", JsonQuote(args[0]).c_str(),
              version, count, kinds.c_str(), Hex(reader->header().crc).c_str());
  uint32_t key = 0;
  // Bucket 0 is visited before NextBucket is first asked, and one with a count of 0 prints
  // nothing. After that NextBucket supplies the next key, and its failure ends the loop.
  for (bool more = true; more; more = SUCCEEDED(reader->NextBucket(key, &key))) {
    const ZFsgReader::Bucket bucket = reader->BucketOf(key);
    for (uint32_t i = 0; i < bucket.count; ++i) {
      const FsgEntry& e = bucket.entries[i];
      // An entry stores only the low 16 bits of value1 and the bucket key supplies the rest: key
      // 0x12340000 with low16 0x5678 gives 0x12345678. SignIDs are numbered across the buckets, so
      // the bucket's start is added to i.
      std::printf("{\"value1\":\"%s\",\"type\":%u,\"pos2\":%u,\"value2\":\"%s\",\"signId\":%u}\n",
                  Hex(key | e.low16).c_str(), e.type, e.pos2, Hex(e.value2).c_str(),
                  reader->SignIdAt(bucket.start + i));
    }
  }
  return 0;
}

// Drops the subcommand name before passing the arguments on, so both functions see only their own.
int RunFsg(const ToolArgs& args) {
  if (!args.empty() && args[0] == "build") return RunBuild(ToolArgs(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "dump") return RunDump(ToolArgs(args.begin() + 1, args.end()));
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

ZQBW_TOOL_COMMAND("fsg",
                  "fsg build LIST OUT.fsg [--version YYYYMMDDNN] | fsg dump FILE.fsg   build or list an fsg sign file",
                  RunFsg);
