/*
 * Tests the cloud object from creation to shutdown against a test cloud on the loopback address.
 * The fixture ties together a cloud that checks requests, an upload side that collects the
 * archives, and a configuration pointing at both; a test first states the product and key it
 * expects, then calls Init, then queries or uploads. Results are checked both in the returned code
 * and in the single records, and also in what the cloud received.
 */
#include "cloud/cloud_net.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "com/object_factory.h"
#include "common/detect_result_codes.h"
#include "common/zqfile_creator.h"
#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "support/fake_config.h"
#include "support/query_records.h"
#include "support/temp_dir.h"
#include "support/test_cloud_upload.h"
#include "support/upload_batch.h"

namespace {

// The key the cloud has to see when the init parameter carries none.
constexpr char kDefaultKey[] = "Zq7mB2xR9pL4tW6n";

struct CommonCodeCase {
  const char* name;
  std::vector<HRESULT> codes;
  HRESULT expected;
};

// A code shared by all records is the answer; as soon as two differ it falls back to S_OK. So
// three times ZQBW_E_NO_HTTP_ANSWER stays that error, while ZQBW_E_STOPPED followed by ZQBW_S_OK
// gives S_OK.
TEST(CloudNet, AnswersTheCommonResultCodeOfTheRecords) {
  const CommonCodeCase cases[] = {
      {"empty list", {}, S_OK},
      {"one record", {ZQBW_E_NO_HTTP_ANSWER}, ZQBW_E_NO_HTTP_ANSWER},
      {"all answered", {ZQBW_S_OK, ZQBW_S_OK}, ZQBW_S_OK},
      {"all without an answer",
       {ZQBW_E_NO_HTTP_ANSWER, ZQBW_E_NO_HTTP_ANSWER, ZQBW_E_NO_HTTP_ANSWER},
       ZQBW_E_NO_HTTP_ANSWER},
      {"one differs", {ZQBW_S_OK, ZQBW_S_OK, ZQBW_E_NOT_ANSWERED}, S_OK},
      {"first differs", {ZQBW_E_STOPPED, ZQBW_S_OK}, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryBatch batch;
    // Keys start at 1 and differ per record: index 0 gets KeyOf(1), index 2 gets KeyOf(3).
    for (size_t i = 0; i < c.codes.size(); ++i)
      batch.Add(KeyOf(static_cast<uint8_t>(i + 1))).result->resultCode = c.codes[i];
    EXPECT_EQ(CommonResultCode(const_cast<NetDetectData**>(batch.List()), batch.size()), c.expected);
  }
  // A NULL list has to be caught before the count of 3 is used to read it.
  EXPECT_EQ(CommonResultCode(nullptr, 3), S_OK);
}

// 0xFFFFFFFF stands for no limit and is replaced by 15 seconds per queried file and one hour
// (3600000 ms) per upload; other values, such as 700 or 9000, pass unchanged.
TEST(CloudNet, NoTimeLimitMeansTheDefaultLimits) {
  EXPECT_EQ(EffectiveQueryMsPerFile(0xFFFFFFFF), 15000u);
  EXPECT_EQ(EffectiveQueryMsPerFile(700), 700u);
  EXPECT_EQ(EffectiveUploadTimeout(0xFFFFFFFF), 3600000u);
  EXPECT_EQ(EffectiveUploadTimeout(9000), 9000u);
}

TEST(CloudNet, IsCreatedByBothFactoriesAndAnswersItsInterface) {
  for (const bool helper : {true, false}) {
    ZRefPtr<IZQBWCloudNet> net;
    ASSERT_EQ(helper ? CreateHelperObject(CLSID_ZQBWCloudNetImpl, net.put_void())
                     : CreateComponent(IID_IZQBWCloudNet, net.put_void()),
              S_OK);
    ASSERT_TRUE(net);
    void* same = nullptr;
    EXPECT_EQ(net->QueryInterface(IID_IUnknown, &same), S_OK);
    EXPECT_EQ(same, net.get());
    // A successful QueryInterface added a reference, which is given back here; net keeps its own.
    static_cast<IUnknown*>(same)->Release();
    // Starting from a non-NULL value makes the later check prove that a refused interface clears
    // the out pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(net->QueryInterface(IID_IZQbwdtCfg, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
}

// Member order matters: work_ is built from files_, upload_ from cloud_ and net_ from hosts_, so
// each must be declared after what it uses. Destruction runs in reverse and keeps the used objects
// alive longer.
class CloudNetTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
    ASSERT_TRUE(curl_.ok());
    cfg_.queryUrl = Utf8ToWide(cloud_->Url());
    upload_->Configure(cfg_, work_);
    // Only the configuration is set; channel and requestKey stay NULL, so a test that needs them
    // fills them in before Init.
    param_ =
        CloudNetInitParam{sizeof(CloudNetInitParam), nullptr, nullptr, &cfg_, nullptr, nullptr, 0, nullptr, nullptr};
  }
  void TearDown() override { unsetenv("ZQBW_TEST_GATEWAY"); }

  // A cloud that expects this product and key.
  void ExpectCloud(const std::string& product, const std::string& key) {
    // The upload side refers to the old cloud, so it has to go before that cloud is replaced.
    upload_.reset();
    cloud_ = std::make_unique<TestCloud>(CloudExpectation{product, "harrowin", key, std::nullopt});
    upload_ = std::make_unique<TestCloudUpload>(*cloud_, key);
    // The new cloud has its own address; without this the queries would still go to the old one.
    cfg_.queryUrl = Utf8ToWide(cloud_->Url());
    upload_->Configure(cfg_, work_);
  }

  // Returns the result of the whole call and puts the code of the single record into code, so a
  // test can check both.
  HRESULT UploadOne(const std::string& name, HRESULT* code) {
    UploadBatch batch;
    batch.AddPath(files_.File(name), "sample " + name, "9@9");
    const HRESULT hr = net_.UploadFiles(batch.List(), batch.size(), nullptr, 0xFFFFFFFF, 0, 0, &creator_, nullptr);
    *code = batch.Code(0);
    return hr;
  }

  ZCurlUser curl_;
  TempDir files_;
  std::string work_ = files_.File("work");
  FakeConfig cfg_;
  std::unique_ptr<TestCloud> cloud_ = std::make_unique<TestCloud>();
  std::unique_ptr<TestCloudUpload> upload_ = std::make_unique<TestCloudUpload>(*cloud_);
  ZHostIPCache hosts_{""};
  ZQfileCreator creator_;
  ZQBWCloudNetImpl net_{&hosts_};
  CloudNetInitParam param_{};
};

TEST_F(CloudNetTest, CallsBeforeInitAndAfterUnInitFail) {
  ExpectCloud(kDefaultCloudProduct, kDefaultKey);
  QueryBatch records;
  records.Add(KeyOf(1));
  const auto list = const_cast<NetDetectData**>(records.List());
  // Valid arguments are used on purpose, so the failure can only come from the missing Init.
  EXPECT_EQ(net_.Detect(list, 1, nullptr, 0xFFFFFFFF), E_FAIL);
  EXPECT_EQ(net_.UploadFiles(list, 1, nullptr, 0xFFFFFFFF, 0, 0, &creator_, nullptr), E_FAIL);
  EXPECT_EQ(net_.UploadBuffer("x", 1, 0xFFFFFFFF), E_FAIL);
  EXPECT_EQ(records[0].result->resultCode, 0) << "nothing touched the record";
  EXPECT_EQ(cloud_->RequestCount(), 0u);

  // UnInit without a matching Init, and Init on an object already set up, answer S_FALSE: nothing
  // was done, but it is no error.
  EXPECT_EQ(net_.UnInit(0), S_FALSE);
  EXPECT_EQ(net_.Init(nullptr), E_INVALIDARG);
  CloudNetInitParam noConfig = param_;
  noConfig.config = nullptr;
  // Only failure is required here, not a particular code.
  EXPECT_LT(net_.Init(&noConfig), 0);
  CloudNetInitParam injecting = param_;
  injecting.channel = u"chan&cid=forged";
  EXPECT_EQ(net_.Init(&injecting), E_INVALIDARG) << "a channel cannot add fields to the \"c\" text";
  ASSERT_EQ(net_.Init(&param_), S_OK);
  EXPECT_EQ(net_.Init(&param_), S_FALSE);
  EXPECT_EQ(net_.UnInit(0), S_OK);
  EXPECT_EQ(net_.UnInit(0), S_FALSE);
  EXPECT_EQ(net_.Detect(list, 1, nullptr, 0xFFFFFFFF), E_FAIL);
  EXPECT_EQ(net_.UploadBuffer("x", 1, 0xFFFFFFFF), E_FAIL);
  ASSERT_EQ(net_.Init(&param_), S_OK) << "a later Init fills the header again";
  EXPECT_EQ(net_.UploadBuffer("x", 1, 0xFFFFFFFF), ZQBW_S_OK);
}

TEST_F(CloudNetTest, WithoutChannelAndKeyTheDefaultsAreSent) {
  ExpectCloud(kDefaultCloudProduct, kDefaultKey);
  ASSERT_EQ(net_.Init(&param_), S_OK);
  QueryBatch records;
  records.Add(KeyOf(7));
  EXPECT_EQ(net_.Detect(const_cast<NetDetectData**>(records.List()), 1, nullptr, 0xFFFFFFFF), ZQBW_S_OK);
  HRESULT code = 0;
  EXPECT_EQ(UploadOne("sample", &code), ZQBW_S_OK);
  EXPECT_EQ(code, ZQBW_S_OK);
  ASSERT_EQ(upload_->Archives().size(), 1u) << "the archive opened with the default key";
  EXPECT_TRUE(cloud_->Deviations().empty());
}

TEST_F(CloudNetTest, TheChannelAndKeyOfTheParameterAreSentAndALongChannelIsCut) {
  // 40 characters go in and the cloud expects the first 32, so a channel sent whole or cut
  // elsewhere would show up as a deviation.
  const std::string channel(40, 'k');
  ExpectCloud(channel.substr(0, 32), "host-key-1234567");
  const std::u16string wideChannel(channel.begin(), channel.end());
  // param_ holds bare pointers, so wideChannel has to outlive the calls that use them.
  param_.channel = wideChannel.c_str();
  param_.requestKey = u"host-key-1234567";
  ASSERT_EQ(net_.Init(&param_), S_OK);
  HRESULT code = 0;
  EXPECT_EQ(UploadOne("sample", &code), ZQBW_S_OK);
  EXPECT_EQ(upload_->Archives().size(), 1u);
  EXPECT_TRUE(cloud_->Deviations().empty());
}

TEST_F(CloudNetTest, StopBitsStopTheQueryTheUploaderOrBoth) {
  ExpectCloud(kDefaultCloudProduct, kDefaultKey);
  ASSERT_EQ(net_.Init(&param_), S_OK);
  QueryBatch records;
  records.Add(KeyOf(3));
  const auto list = const_cast<NetDetectData**>(records.List());

  // The stop lasts until Resume clears its bit. Stopping everything and then resuming uploads
  // alone therefore leaves queries refused until their own bit is cleared too.
  EXPECT_EQ(net_.Stop(kCloudNetStopQuery), S_OK);
  EXPECT_EQ(net_.Detect(list, 1, nullptr, 0xFFFFFFFF), ZQBW_E_STOPPED);
  HRESULT code = 0;
  EXPECT_EQ(UploadOne("a", &code), ZQBW_S_OK) << "bit 0 leaves uploads going";

  EXPECT_EQ(net_.Stop(kCloudNetStopAll), S_OK);
  EXPECT_EQ(UploadOne("b", &code), ZQBW_E_STOPPED);
  EXPECT_EQ(net_.UploadBuffer("x", 1, 0xFFFFFFFF), ZQBW_E_STOPPED);
  EXPECT_EQ(net_.Detect(list, 1, nullptr, 0xFFFFFFFF), ZQBW_E_STOPPED);

  EXPECT_EQ(net_.Resume(kCloudNetStopUpload), S_OK);
  EXPECT_EQ(UploadOne("c", &code), ZQBW_S_OK);
  EXPECT_EQ(net_.Detect(list, 1, nullptr, 0xFFFFFFFF), ZQBW_E_STOPPED) << "the query is still stopped";
  EXPECT_EQ(net_.Resume(kCloudNetStopQuery), S_OK);
  EXPECT_EQ(net_.Detect(list, 1, nullptr, 0xFFFFFFFF), ZQBW_S_OK);
  // Uploads "a" and "c" arrived; "b" was refused while stopped and left no archive.
  EXPECT_EQ(upload_->Archives().size(), 2u);
}

TEST_F(CloudNetTest, DetectAnswersTheCommonCodeOfTheQuery) {
  ExpectCloud(kDefaultCloudProduct, kDefaultKey);
  ASSERT_EQ(net_.Init(&param_), S_OK);
  // With no default verdict the cloud answers only keys 1 and 2. The third record then holds
  // ZQBW_E_NOT_ANSWERED, the codes differ, and Detect returns S_OK.
  cloud_->SetDefaultVerdict(std::nullopt);
  cloud_->SetVerdict(KeyOf(1), CloudVerdict{});
  cloud_->SetVerdict(KeyOf(2), CloudVerdict{});
  QueryBatch records;
  records.Add(KeyOf(1));
  records.Add(KeyOf(2));
  records.Add(KeyOf(3));
  EXPECT_EQ(net_.Detect(const_cast<NetDetectData**>(records.List()), 3, nullptr, 0xFFFFFFFF), S_OK);
  EXPECT_EQ(records[2].result->resultCode, ZQBW_E_NOT_ANSWERED);

  // The address changes after Init and still takes effect, because the query reads it from the
  // configuration. Nothing listens on that port, so all three records get the same error and it
  // becomes the answer of Detect.
  cfg_.queryUrl = Utf8ToWide("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/query2");
  QueryBatch unanswered;
  for (uint8_t k = 4; k < 7; ++k) unanswered.Add(KeyOf(k));
  EXPECT_EQ(net_.Detect(const_cast<NetDetectData**>(unanswered.List()), 3, nullptr, 0xFFFFFFFF), ZQBW_E_NO_HTTP_ANSWER);
}

}  // namespace
