/*
 * Runs a table of cloud answers through AddQueryResults and follows each one to the places it may
 * end up. A row sets the gates, the channel and one record; after AddAll the test looks at the
 * rewritten record, the sign library call, the result cache and the pending white signs, then
 * flushes and reads the database rows through a reader of its own. The memory checks come before
 * the flush and the row checks after it. Two further tests cover records without an answer and
 * calls that are refused.
 */
#include <sys/stat.h>

#include "cloud/net_result_extra.h"
#include "data_container_fixture.h"

namespace {

using testing::_;
using testing::AnyNumber;
using testing::Field;
using testing::Pointee;

// Black has no value here because the black rows of the table expect no cache entry.
enum class Cached { kNone, kGray, kWhite };
// A kPlain row names the sample's own path, a kCopy row names a scrambled private copy.
enum class Queued { kNone, kPlain, kCopy };

struct RuleCase {
  const char* name;
  // The answer.
  uint32_t queryType;
  uint32_t status;
  // Zero means that the answer names no sign.
  uint32_t signId;
  bool gatesOn;       // the white and black sign-id report gates
  // Zero switches the temporary white rule off. With 3600, a full gray answer carrying kTemp is
  // rewritten to white; a sign-only one stays gray and is queued for its full query.
  uint32_t tmpWSign;  // the tmpwsign validity
  // With 1 a gray sign-only answer is not queued, since the full query comes anyway; with 0 it
  // gets an MD5 row.
  uint8_t fullStageFollows;
  bool uploadAsked;  // flag bit 0 and a ticket
  bool privateCopy;  // item flag bit 0
  bool declared;     // the channel was declared with automatic upload
  // What it must give.
  uint32_t statusAfter;
  // In the table a white answer is cached only without a sign id: sign 77 gives kNone and one
  // pending white sign, sign 0 gives kWhite and none.
  Cached cached;
  // Follows the gates: white sign 77 gives 1 with them on and 0 with them off, while its pending
  // white sign is there either way.
  size_t signIds;
  size_t whiteSigns;
  // 1 is used for white and 2 for black, judged by the status after the rewrite, so
  // temp_white_rewritten expects 1 although it arrives gray.
  uint32_t libraryType;  // 0: no AddLocalResult
  // True for the full and forced queries and false for the sign-only ones, whatever their status.
  bool answeredMd5;      // recorded as answered (tb_upmd5_success)
  Queued md5Queued;      // a tb_up_md5 row
  // A black upload is expected as a copy even when the item does not ask for one; the gray uploads
  // without that flag keep the plain path.
  Queued fileQueued;     // a tb_up_file row
  // 4 is waiting, for a declared channel. An undeclared channel or a forced query gives 7 instead,
  // and 0 stands for no file row.
  uint32_t fileStatus;
};
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kFull = kQueryTypeFull, kSignOnly = kQueryTypeSignOnly, kForced = kQueryTypeForcedBit6;
constexpr uint32_t kGray = kNetStatusUnknown, kWhite = kNetStatusWhite, kBlack = kNetStatusBlack;
constexpr uint32_t kTemp = kTimedWhiteSignId;

// clang-format off
const RuleCase kRuleCases[] = {
  // name                          QT        status sid   gates  tmpw  fsf  upl    copy   decl   after   cached         ids wsg lib answ   md5            file           fstat
  {"gray_full",                    kFull,    kGray,  0,   true,  0,    0,   false, false, true,  kGray,  Cached::kGray, 0,  0,  0,  true,  Queued::kNone, Queued::kNone, 0},
  {"white_sign_gate_on",           kFull,    kWhite, 77,  true,  0,    0,   false, false, true,  kWhite, Cached::kNone, 1,  1,  1,  true,  Queued::kNone, Queued::kNone, 0},
  {"white_sign_gate_off",          kFull,    kWhite, 77,  false, 0,    0,   false, false, true,  kWhite, Cached::kNone, 0,  1,  1,  true,  Queued::kNone, Queued::kNone, 0},
  {"white_without_sign",           kFull,    kWhite, 0,   true,  0,    0,   false, false, true,  kWhite, Cached::kWhite,0,  0,  1,  true,  Queued::kNone, Queued::kNone, 0},
  {"black_gate_on_upload",         kFull,    kBlack, 88,  true,  0,    0,   true,  false, true,  kBlack, Cached::kNone, 1,  0,  2,  true,  Queued::kNone, Queued::kCopy, 4},
  {"black_gate_off",               kFull,    kBlack, 88,  false, 0,    0,   false, false, true,  kBlack, Cached::kNone, 0,  0,  2,  true,  Queued::kNone, Queued::kNone, 0},
  {"temp_white_rewritten",         kFull,    kGray,  kTemp,true, 3600, 0,   false, false, true,  kWhite, Cached::kNone, 0,  0,  1,  true,  Queued::kNone, Queued::kNone, 0},
  {"temp_white_off_stays_gray",    kFull,    kGray,  kTemp,true, 0,    0,   false, false, true,  kGray,  Cached::kGray, 0,  0,  0,  true,  Queued::kNone, Queued::kNone, 0},
  {"temp_white_sign_only_queued",  kSignOnly,kGray,  kTemp,true, 3600, 0,   false, false, true,  kGray,  Cached::kNone, 0,  0,  0,  false, Queued::kPlain,Queued::kNone, 0},
  {"sign_only_full_follows",       kSignOnly,kGray,  0,   true,  0,    1,   false, false, true,  kGray,  Cached::kNone, 0,  0,  0,  false, Queued::kNone, Queued::kNone, 0},
  {"sign_only_private_copy",       kSignOnly,kGray,  0,   true,  0,    0,   false, true,  true,  kGray,  Cached::kNone, 0,  0,  0,  false, Queued::kCopy, Queued::kNone, 0},
  {"sign_only_white_no_queue",     kSignOnly,kWhite, 0,   true,  0,    0,   true,  false, true,  kWhite, Cached::kWhite,0,  0,  1,  false, Queued::kNone, Queued::kNone, 0},
  {"upload_declared_channel",      kFull,    kGray,  0,   true,  0,    0,   true,  false, true,  kGray,  Cached::kGray, 0,  0,  0,  true,  Queued::kNone, Queued::kPlain,4},
  {"upload_undeclared_channel",    kFull,    kGray,  0,   true,  0,    0,   true,  false, false, kGray,  Cached::kGray, 0,  0,  0,  true,  Queued::kNone, Queued::kPlain,7},
  {"upload_forced_query",          kForced,  kGray,  0,   true,  0,    0,   true,  false, true,  kGray,  Cached::kGray, 0,  0,  0,  true,  Queued::kNone, Queued::kPlain,7},
  {"upload_private_copy",          kFull,    kWhite, 0,   true,  0,    0,   true,  true,  true,  kWhite, Cached::kWhite,0,  0,  1,  true,  Queued::kNone, Queued::kCopy, 4},
};
// clang-format on

class QueryResultRules : public DataContainerTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(QueryResultRules, GiveTheirCacheEntriesListsAndRewrites) {
  const RuleCase& c = GetParam();
  config_.upSignLogEnabled = c.gatesOn;
  config_.upBlackLogEnabled = c.gatesOn;
  config_.tmpWSignValidTime = c.tmpWSign;
  // Hold is 0, so the single flush below is enough to write the upload row.
  if (c.declared) ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key", 1, 0), S_OK);
  NetDetectData& record = Answer(c.queryType, c.status, c.signId);
  // The record gets only a bare pointer, so this owner has to outlive the AddAll call.
  NetResultExtraPtr extra(c.uploadAsked ? NewAnswerExtra("ticket-1", "Trojan.Test")
                                        : NewAnswerExtra("", "Trojan.Test"));
  record.result->extra = extra.get();
  if (c.uploadAsked) record.result->flags = kNetResultFlagUpload;
  const NetDetectFileItem* item = record.item;
  const_cast<NetDetectFileItem*>(item)->flags = c.privateCopy ? kNetItemFlagPrivateCopy : 0;
  // Mixed case on purpose: the queued row must carry the name in lower case, sample.exe.
  const_cast<NetDetectFileItem*>(item)->displayName = u"Sample.EXE";

  if (!c.libraryType) {
    // An explicit zero is needed, because a mock call without an expectation would not by itself
    // fail the test.
    EXPECT_CALL(signLibrary_, AddLocalResult(_, _, _)).Times(0);
  } else {
    EXPECT_CALL(signLibrary_, AddLocalResult(c.libraryType, Pointee(Field(&LocalResultRecord::signId, c.signId)), _))
        .WillOnce([&](uint32_t, const LocalResultRecord* r, const char* name) {
          // The 9 is what Answer stored in fileTypeCode, so the library record takes its pos1 from
          // there.
          EXPECT_EQ(r->pos1, 9);
          EXPECT_EQ(r->pos2, 3);
          EXPECT_EQ(r->value2, 0x22222222u);
          if (c.libraryType == kLocalResultBlack) EXPECT_STREQ(name, "Trojan.Test");
          return S_OK;
        });
  }
  ASSERT_EQ(AddAll(c.fullStageFollows), S_OK);
  // The container changes the caller's own record: with the rule on, gray plus kTemp comes back as
  // white.
  EXPECT_EQ(record.result->status, c.statusAfter);

  NetDetectResult cached{};
  // A filler that differs from the answer's 9, so a cache hit that left the field untouched would
  // show.
  cached.fileTypeCode = 0x77;
  uint8_t found = 0;
  ASSERT_EQ(cache_->GetCachedResult(KeyOf(0x5A).data(), &cached, &found), S_OK);
  EXPECT_EQ(found, c.cached != Cached::kNone);
  if (c.cached == Cached::kGray) EXPECT_EQ(cached.fileTypeCode, 9);
  if (c.cached != Cached::kNone) EXPECT_EQ(cached.status, c.cached == Cached::kWhite ? kWhite : 0u);
  if (c.libraryType) {
    uint32_t appType = 0;
    EXPECT_EQ(cache_->GetAppType(c.signId, &appType), S_OK);
    // Answer sets application type 5. Sign id 0 has none, and the lookup then still succeeds and
    // gives 0.
    EXPECT_EQ(appType, c.signId ? 5u : 0u);
  }

  PendingWhiteSignBuffer signs{};
  const HRESULT pendingSigns = container_->GetPendingWhiteSigns(&signs);
  // With nothing pending the call fails instead of returning an empty buffer, so a failure counts
  // as zero signs.
  EXPECT_EQ(pendingSigns == S_OK ? signs.count : 0u, c.whiteSigns);
  if (pendingSigns == S_OK) {
    EXPECT_EQ(signs.signs[0].signId, c.signId);
    EXPECT_EQ(signs.signs[0].value1, 0x11111111u);
  }
  // Called on both paths, so FreeBuffer must also accept a buffer that was never filled.
  container_->FreeBuffer(&signs);

  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  ZQBWLogicDataMgt reader;
  OpenReader(reader);
  std::vector<uint32_t> white, black;
  ASSERT_EQ(reader.GetSignIds(true, &white), S_OK);
  ASSERT_EQ(reader.GetSignIds(false, &black), S_OK);
  // The first element is a count, so it is taken off each size. The empty test comes first because
  // 0 - 1 would wrap to a huge unsigned number.
  EXPECT_EQ((white.empty() ? 0 : white.size() - 1) + (black.empty() ? 0 : black.size() - 1), c.signIds);

  UploadRecordList answered;
  // CheckMd5Uploaded answers by changing the entries it is given: a waiting entry turns to done if
  // its MD5 is recorded. The key is the 0x5A one that Answer uses by default.
  answered.emplace_back(u"x", u"", 0, kUploadWaiting, 0);
  answered.back().SetMd5(KeyOf(0x5A).data());
  ASSERT_EQ(reader.CheckMd5Uploaded(answered), S_OK);
  EXPECT_EQ(answered.back().status == kUploadDone, c.answeredMd5);

  UploadRecordList md5s, files;
  ASSERT_EQ(reader.GetUploadMd5Data(md5s, 100, 0xFFFFFFFF, kChannel), S_OK);
  // ASSERT rather than EXPECT, so that front() below is reached with exactly one row.
  ASSERT_EQ(md5s.size(), c.md5Queued == Queued::kNone ? 0u : 1u);
  if (!md5s.empty()) {
    EXPECT_EQ(md5s.front().status, kUploadWaiting);
    EXPECT_EQ(md5s.front().realname, u"sample.exe");
    EXPECT_EQ(md5s.front().IsScrambledCopy(), c.md5Queued == Queued::kCopy);
    EXPECT_EQ(md5s.front().filename == Utf8ToWide(samplePath_), c.md5Queued == Queued::kPlain);
  }
  ASSERT_EQ(reader.GetData(files, 100, 0xFFFFFFFF, kChannel), S_OK);
  ASSERT_EQ(files.size(), c.fileQueued == Queued::kNone ? 0u : 1u);
  if (!files.empty()) {
    EXPECT_EQ(files.front().status, c.fileStatus);
    EXPECT_EQ(files.front().ticket, "ticket-1");
    EXPECT_EQ(files.front().IsScrambledCopy(), c.fileQueued == Queued::kCopy);
    EXPECT_EQ(files.front().filename == Utf8ToWide(samplePath_), c.fileQueued == Queued::kPlain);
  }
  for (const UploadRecordList* list : {&md5s, &files}) {
    for (const UploadRecord& queued : *list) {
      if (!queued.IsScrambledCopy()) continue;
      EXPECT_TRUE(IsSampleCopy(queued.filename));
      struct stat st {};
      ASSERT_EQ(stat(WideToUtf8(queued.filename).c_str(), &st), 0);
      // Only the owner may read or write the copy.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      std::string bytes;
      // Reads up to a zero byte, which here means the whole file: a scrambled byte is zero only
      // where the original is 0xFF, and the sample text has none.
      std::getline(std::ifstream(WideToUtf8(queued.filename), std::ios::binary), bytes, '\0');
      ASSERT_EQ(bytes.size(), sizeof kSampleBytes - 1);
      // Each byte is stored as its complement: 'M' is 0x4D and becomes 0xB2. The complement is
      // computed as an int, so both sides are cut back to eight bits.
      for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(~kSampleBytes[i]));
    }
  }
  reader.Close();
}
// Test names may hold only letters, digits and underscores and must be unique, so a new row's name
// has to keep to that.
INSTANTIATE_TEST_SUITE_P(Table, QueryResultRules, testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataContainerTest, UnansweredRecordsAreIgnored) {
  config_.upSignLogEnabled = 1;
  Answer(kFull, kWhite, 77).result->resultCode = static_cast<HRESULT>(0xE00D0003);
  // Zero equals S_OK but does not count as an answer; the answered records carry 0x200D0000.
  Answer(kFull, kWhite, 78, 0x11).result->resultCode = 0;
  EXPECT_CALL(signLibrary_, AddLocalResult(_, _, _)).Times(0);
  ASSERT_EQ(AddAll(), S_OK);
  PendingWhiteSignBuffer signs{};
  EXPECT_EQ(container_->GetPendingWhiteSigns(&signs), E_FAIL);
  EXPECT_EQ(signs.signs, nullptr);
  // Starts at 1, so the 0 expected below has to be written by the call.
  uint8_t found = 1;
  NetDetectResult cached{};
  ASSERT_EQ(cache_->GetCachedResult(KeyOf(0x5A).data(), &cached, &found), S_OK);
  EXPECT_EQ(found, 0);
}

TEST_F(DataContainerTest, RefusesBeforeInitAndNullArguments) {
  ZRefPtr<IZQBWDataContainer> fresh;
  ASSERT_EQ(CreateAndQuery<ZQBWDataContainerImpl>(IID_IZQBWDataContainer, fresh.put_void()), S_OK);
  // The missing Init is reported before the arguments are looked at; an initialised container
  // answers a null list with E_POINTER.
  EXPECT_EQ(fresh->AddQueryResults(nullptr, 0, 0, kChannel, nullptr), E_FAIL);
  EXPECT_EQ(fresh->FlushDataToDB(), E_FAIL);
  EXPECT_EQ(fresh->AddBlackSignId(3), E_FAIL);
  EXPECT_EQ(fresh->UnInit(), S_FALSE);
  EXPECT_EQ(fresh->Init(nullptr), E_INVALIDARG);
  // A second Init, like an UnInit without Init, is a harmless S_FALSE and not an error.
  EXPECT_EQ(container_->Init(&site_), S_FALSE);
  EXPECT_EQ(container_->AddQueryResults(nullptr, 1, 0, kChannel, nullptr), E_POINTER);
  EXPECT_EQ(container_->SetChannelInfo(kChannel, nullptr, 1, 0), E_POINTER);
  EXPECT_EQ(container_->AddZQSResult(nullptr, nullptr), E_FAIL);
}

}  // namespace
