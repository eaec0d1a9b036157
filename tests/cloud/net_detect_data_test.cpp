/*
 * Checks how a NetDetectData record handles its memory: its pointers aim at storage of its own,
 * and its extra block holds a ticket and a virus name behind a 24-byte header. A block comes
 * either from a stored ticket, and then the record owns it, or from NewAnswerExtra, and then the
 * caller frees it; a copied record gets its own block in both cases. The last two tests count
 * references on ZRecordFileInfo, the object that records share instead of duplicating.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "cloud/net_result_extra.h"
#include "cloud/record_file_info.h"
#include "platform/ref_ptr.h"
#include "support/memory_file.h"
#include "zqbw/net_detect.h"

namespace {

NetDetectFileItem Item(const WCHAR* path, const WCHAR* displayName = nullptr, IZQFile* file = nullptr) {
  NetDetectFileItem item{};
  item.size = sizeof item;
  item.path = path;
  item.displayName = displayName;
  item.file = file;
  return item;
}

TEST(NetDetectDataTest, NewRecordIsAimedAtItsOwnStorage) {
  NetDetectFileItem item = Item(u"/data/a.exe");
  NetDetectData record(&item);
  EXPECT_EQ(record.headSize, sizeof(NetDetectHead));
  EXPECT_EQ(record.item, &item);
  EXPECT_EQ(record.result->size, sizeof(NetDetectResult));
  EXPECT_EQ(record.result->status, 0u);
  EXPECT_EQ(record.result->extra, nullptr);
  EXPECT_EQ(record.engineResult->size, 144u);
  EXPECT_EQ(record.engineResult->error, -1);
  EXPECT_EQ(record.fileInfo, nullptr);
  EXPECT_EQ(std::u16string(record.name), u"/data/a.exe");
}

TEST(NetDetectDataTest, DisplayNameComesFromNameThenPathThenStream) {
  NetDetectFileItem named = Item(u"/data/a.exe", u"shown");
  // The temporary record lives to the end of the statement, long enough for its name to be copied
  // into the string.
  EXPECT_EQ(std::u16string(NetDetectData(&named).name), u"shown");

  ZRefPtr<MemoryFile> file = ZRefPtr<MemoryFile>::Adopt(new MemoryFile({1, 2, 3}, u"/stream/name.bin"));
  // An empty path counts as missing, so the stream is asked for its name.
  NetDetectFileItem streamOnly = Item(u"", nullptr, file.get());
  EXPECT_EQ(std::u16string(NetDetectData(&streamOnly).name), u"/stream/name.bin");

  NetDetectFileItem nothing = Item(nullptr);
  EXPECT_EQ(std::u16string(NetDetectData(&nothing).name), u"invalid_zqfile_name");
  EXPECT_EQ(std::u16string(NetDetectData(nullptr).name), u"invalid_zqfile_name");
}

TEST(NetDetectDataTest, StoredTicketBecomesTheRecordsOwnBlock) {
  NetDetectFileItem item = Item(u"/a");
  NetDetectData record(&item, "12@34");
  const NetResultExtra* block = record.result->extra;
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(record.OwnsExtra(block));
  EXPECT_EQ(block->fromAnswer, 0u);
  // Five characters and their terminator make 6 bytes behind the header, 30 in all. The absent
  // virus name has size and offset 0.
  EXPECT_EQ(block->totalSize, 5u + 25u);
  EXPECT_EQ(block->ticketSize, 6u);
  EXPECT_EQ(block->ticketOffset, 24u);
  EXPECT_EQ(block->virusNameSize, 0u);
  EXPECT_EQ(block->virusNameOffset, 0u);
  EXPECT_EQ(ExtraTicket(block), "12@34");

  NetDetectData empty(&item, "");
  EXPECT_EQ(empty.result->extra, nullptr);
}

TEST(NetDetectDataTest, CopyReaimsTheHeadAndDuplicatesTheExtraBlock) {
  NetDetectFileItem item = Item(u"/data/b.dll");
  NetDetectData source(&item);
  const ZRefPtr<ZRecordFileInfo> info = ZRecordFileInfo::Create();
  source.SetFileInfo(info.get());
  source.queryType = kQueryTypeSignOnly;
  source.result->status = kNetStatusBlack;
  NetResultExtra* answer = NewAnswerExtra("7@8", "trojan.x");
  source.result->extra = answer;  // as the cloud query leaves it: not the record's own

  NetDetectData copy(source);
  // Equal pointers here would mean that the copy still points into source, and they would dangle
  // once source is gone.
  EXPECT_NE(copy.result, source.result);
  EXPECT_NE(copy.engineResult, source.engineResult);
  EXPECT_NE(copy.name, source.name);
  EXPECT_EQ(std::u16string(copy.name), u"/data/b.dll");
  EXPECT_EQ(copy.fileInfo, info.get());
  EXPECT_EQ(copy.queryType, kQueryTypeSignOnly);
  EXPECT_EQ(copy.result->status, kNetStatusBlack);
  ASSERT_NE(copy.result->extra, nullptr);
  EXPECT_NE(copy.result->extra, answer);
  EXPECT_TRUE(copy.OwnsExtra(copy.result->extra));
  EXPECT_EQ(std::memcmp(copy.result->extra, answer, answer->totalSize), 0);
  EXPECT_EQ(ExtraVirusName(copy.result->extra), "trojan.x");

  // Starts with a block of its own, so the assignment has an old ticket to replace.
  NetDetectData assigned(nullptr, "old@1");
  assigned = copy;
  EXPECT_TRUE(assigned.OwnsExtra(assigned.result->extra));
  EXPECT_EQ(ExtraTicket(assigned.result->extra), "7@8");
  // Cleared before the free, so that source does not hold a dangling pointer when it is destroyed.
  source.result->extra = nullptr;
  FreeNetResultExtra(answer);
}

TEST(NetDetectDataTest, AnswerBlockLaysOutTicketThenVirusName) {
  NetResultExtraPtr block(NewAnswerExtra("11@22", "w32.bad"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->fromAnswer, 1u);
  EXPECT_EQ(block->ticketOffset, 24u);
  EXPECT_EQ(block->ticketSize, 6u);
  // The name starts at 24 + 6 = 30 and the block ends at 30 + 8 = 38; both sizes count the
  // terminator.
  EXPECT_EQ(block->virusNameOffset, 30u);
  EXPECT_EQ(block->virusNameSize, 8u);
  EXPECT_EQ(block->totalSize, 38u);

  NetResultExtraPtr nameOnly(NewAnswerExtra("", "w32.bad"));
  EXPECT_EQ(nameOnly->ticketOffset, 0u);
  EXPECT_EQ(nameOnly->ticketSize, 0u);
  // With no ticket the name moves up to directly behind the header.
  EXPECT_EQ(nameOnly->virusNameOffset, 24u);
  EXPECT_EQ(NewAnswerExtra("", ""), nullptr);
}

TEST(NetDetectDataTest, RecordFileInfoStartsEmptyAndCountsReferences) {
  // Counted by hand: the count itself is what is checked.
  ZRecordFileInfo* info = ZRecordFileInfo::Create().detach();
  EXPECT_EQ(info->GetRecord()->size, 108u);
  EXPECT_EQ(info->GetRecord()->fileKind, -1);
  EXPECT_EQ(info->GetExtraData(), nullptr);
  EXPECT_EQ(info->GetExtraSize(), 0u);
  void* asked = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IZQFileInfo, &asked), 0);
  EXPECT_EQ(asked, static_cast<IZQFileInfo*>(info));
  // QueryInterface added a second reference to the same object, so two releases are due: the first
  // leaves 1, the second 0.
  EXPECT_EQ(info->Release(), 1u);
  EXPECT_EQ(info->Release(), 0u);
}

TEST(NetDetectDataTest, RecordFileInfoCountsFromManyThreadsAtOnce) {
  ZRecordFileInfo* info = ZRecordFileInfo::Create().detach();  // counted by hand, as above
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([info] {
      // Four threads make 80000 pairs of calls in all. The test's own reference keeps the count at
      // 1 or more meanwhile, so no Release here can bring it to 0.
      for (int i = 0; i < 20000; ++i) {
        info->AddRef();
        info->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The count must be back at 1 and so rise to 2; a lost update would leave another number.
  EXPECT_EQ(info->AddRef(), 2u);
  info->Release();
  EXPECT_EQ(info->Release(), 0u);
}

}  // namespace
