// The cloud query's own work per record against MD5 over the same bytes (packing a 255-record
// packet, decoding its answer), and a 1,000-file query call against the loopback test cloud
// against plain posts of the same packets.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "cloud/net_query.h"
#include "cloud/query_packet.h"
#include "cloud/query_response.h"
#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "net/http_client.h"
#include "platform/md5.h"
#include "platform/wide_string.h"
#include "support/fake_config.h"
#include "support/query_records.h"
#include "support/test_cloud.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds count records, each with its own path. The batch also owns the results that the calls
// under test fill in, so one batch serves all iterations.
QueryBatch MakeBatch(size_t count) {
  QueryBatch batch;
  for (size_t i = 0; i < count; ++i) {
    std::array<uint8_t, 16> key = KeyOf(static_cast<uint8_t>(i));
    // KeyOf sees only the low byte of the index, so 44 and 300 would get the same key. The second
    // byte tells them apart: 0 for 44 and 1 for 300.
    key[1] = static_cast<uint8_t>(i >> 8);
    batch.Add(key, u"C:\\Program Files\\Vendor\\bin\\program-" + Utf8ToWide(std::to_string(i)) + u".exe");
  }
  return batch;
}

double Ratio(Clock::duration work, Clock::duration baseline) {
  return static_cast<double>(work.count()) / static_cast<double>(baseline.count());
}

// Times the packing of one full packet and then MD5 over the packet just made, so both sides
// handle the same number of bytes.
void PackQueryToMd5(benchmark::State& state) {
  QueryBatch batch = MakeBatch(255);
  Clock::duration pack{}, md5{};
  for (auto _ : state) {
    AnsweredKeyMap map;
    ZQueryExtraBlocks blocks;
    // The map and the blocks are made anew for each iteration and before the clock starts, so no
    // answered key carries over and their construction is not counted.
    const auto t0 = Clock::now();
    const QueryPacket packet = PackQuery(map, batch.List(), batch.count(), 255, blocks);
    const auto t1 = Clock::now();
    Digest16 digest{};
    Md5Of(packet.body.data(), packet.body.size(), digest);
    benchmark::DoNotOptimize(digest);
    pack += t1 - t0;
    md5 += Clock::now() - t1;
  }
  // The rate divides by the benchmark's own time, which spans the whole iteration, MD5 included.
  // Only the ratio below isolates the packing.
  state.counters["records_per_second"] =
      benchmark::Counter(255.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pack_to_md5"] = Ratio(pack, md5);
}

void DecodeResponseToMd5(benchmark::State& state) {
  QueryBatch batch = MakeBatch(255);
  std::string json = "[";
  for (size_t i = 0; i < batch.size(); ++i) {
    char md5[33];
    // Two digits and a terminator per byte, each write covering the terminator before it. Byte 15
    // ends at index 32, the last of the 33.
    for (int b = 0; b < 16; ++b) std::snprintf(md5 + 2 * b, 3, "%02X", batch.Info(i).record.md5[b]);
    // The answer must carry the batch's own digests, and the comma goes before each object but the
    // first to keep the array valid.
    json += std::string(i ? "," : "") + "{\"md5\":\"" + md5 +
            "\",\"status\":1,\"level\":2,\"cover\":0,\"appt\":3,\"sign_id\":0,\"pos1\":0,\"pos2\":0,\"upload\":false,"
            "\"virus_name\":\"\",\"ticket\":\"123@456\"}";
  }
  json += "]";
  // Built once outside the loop, so the iterations measure decoding and not the making of the
  // text.
  const std::string body = TestCloud::AnswerText(json).body;
  Clock::duration decode{}, md5{};
  for (auto _ : state) {
    ZQueryExtraBlocks blocks;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(DecodeResponse(batch.List(), batch.count(), ByteView(body.data(), body.size()), blocks));
    const auto t1 = Clock::now();
    Digest16 digest{};
    Md5Of(body.data(), body.size(), digest);
    benchmark::DoNotOptimize(digest);
    decode += t1 - t0;
    md5 += Clock::now() - t1;
    // The extras came from this iteration's blocks, so they go back before blocks is destroyed and
    // before the next round decodes into the same results. The clock has already been read.
    for (size_t i = 0; i < batch.size(); ++i) blocks.Free(batch[i].result->extra);
  }
  state.counters["records_per_second"] =
      benchmark::Counter(255.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["decode_to_md5"] = Ratio(decode, md5);
}

class NullCallback final : public INetDetectCallback {
 public:
  int NotifyNetDetectResult(NetResultRecord**, uint32_t) override { return 0; }
  int Reserved(void*, void*) override { return 0; }
};

// Compares one Detect call for 1000 files with as many sequential posts as there are packets,
// against two servers in this process.
void QueryCallToPlainPosts(benchmark::State& state) {
  setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
  ZCurlUser curl;
  TestCloud cloud;
  HttpTestServer plain;
  plain.SetReply(TestCloud::AnswerText("[]"));
  FakeConfig cfg;
  cfg.queryUrl = Utf8ToWide(cloud.Url());
  ZQBWNetHttpHeader header;
  header.SetP("harrowin");
  header.SetProduct("test-channel");
  header.SetKey("Zq7mB2xR9pL4tW6n");
  QueryBatch batch = MakeBatch(1000);
  // Rounds up, so a last partial packet counts: with 255 files per packet, 1254 / 255 gives 4.
  const uint32_t packets = (1000 + cfg.onceQuery - 1) / cfg.onceQuery;
  // Filler of 140 bytes per file takes the place of a real packet; 255 files would make 35,700
  // bytes.
  const std::string body(cfg.onceQuery * 140, 'x');
  NullCallback callback;
  Clock::duration query{}, posts{};
  for (auto _ : state) {
    // The host cache and the query object are new in each iteration, so nothing they hold carries
    // over. Both are made before the clock starts.
    ZHostIPCache hosts("");
    ZQBWNetQuery net(&hosts);
    net.Init(&header, nullptr, &cfg, nullptr, nullptr, nullptr);
    const auto t0 = Clock::now();
    net.Detect(batch.List(), batch.count(), &callback, 5000);
    const auto t1 = Clock::now();
    ZHttpClient client(&hosts);
    for (uint32_t p = 0; p < packets; ++p) {
      // One client serves all the posts, so it is reset before the fields of the next packet are
      // added.
      client.Reset();
      client.AddField("c", "x");
      client.AddFileData("q", body.data(), static_cast<uint32_t>(body.size()));
      benchmark::DoNotOptimize(client.DoRequestUtf8(5000, plain.Url("/plain").c_str(), 1, -1, nullptr, 0));
    }
    query += t1 - t0;
    posts += Clock::now() - t1;
    // The extras are handed back to the query object that filled them, while it still exists; it
    // ends with the iteration.
    for (size_t i = 0; i < batch.size(); ++i) net.FreeBuffer(batch[i].result->extra);
  }
  // Divided by the time in Detect alone, unlike a kIsRate counter, which would include the plain
  // posts.
  state.counters["files_per_second"] =
      1000.0 * static_cast<double>(state.iterations()) / std::chrono::duration<double>(query).count();
  state.counters["query_to_plain_posts"] = Ratio(query, posts);
}

BENCHMARK(PackQueryToMd5);
BENCHMARK(DecodeResponseToMd5);
BENCHMARK(QueryCallToPlainPosts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
