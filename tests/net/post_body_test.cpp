// What goes on the wire for each kind of POST body, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "net/http_result.h"
#include "net/http_test_support.h"
#include "net/post_part.h"
#include "support/temp_dir.h"

namespace {

// The boundary -TandemFoxglow- (15 bytes) with two dashes before it, two after it and a line
// break: 21 bytes. A multipart body ends with it even when it has no parts.
constexpr char kClosing[] = "---TandemFoxglow---\r\n";

// Accept stands here twice: the first, like Host, is also sent with a GET, the second belongs to
// the header block of a POST. The length must cover the whole body, closing delimiter included.
std::string PostHead(uint16_t port, const std::string& path, size_t length) {
  return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: */*\r\n"
         "Content-Type: multipart/form-data; boundary=-TandemFoxglow-\r\nAccept: */*\r\nAccept-Encoding: gzip, "
         "deflate\r\nUser-Agent: Microsoft-ATL-Native/8.00\r\nConnection: keep-alive\r\nAccept-Language: zh-CN\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

std::string FieldBytes(const std::string& name, const std::string& value) {
  return "---TandemFoxglow-\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

std::string FileBytes(const std::string& fileName, const std::string& data) {
  return "---TandemFoxglow-\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

class PostBody : public HttpClientFixture {
 protected:
  // The prefix becomes part of the file name on the wire. The temporary stream closes at the end
  // of its statement, so the bytes are written before the path is returned.
  std::string TempFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.File("zqbw-post-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Posts and expects the whole request to be exactly head + body.
  void ExpectPosted(const std::string& body) {
    // A failed ASSERT leaves only this helper, not the calling test. OnlyRequest expects a single
    // request, so this can be called once per test.
    ASSERT_EQ(client_.DoRequestUtf8(2000, server_.Url("/up").c_str(), 1, -1, nullptr, 0), kHttpOk);
    EXPECT_EQ(OnlyRequest(), PostHead(server_.port(), "/up", body.size()) + body);
  }
  TempDir folder_;
};

TEST_F(PostBody, GetCarriesNoBodyAndNoHeaderBlock) {
  ASSERT_EQ(client_.AddField("c", "ignored"), 0);
  ASSERT_EQ(client_.DoRequestUtf8(2000, server_.Url("/g?a=1").c_str(), 0, -1, nullptr, 0), kHttpOk);
  EXPECT_EQ(OnlyRequest(),
            "GET /g?a=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\nAccept: */*\r\n\r\n");
}

TEST_F(PostBody, OneShortFieldHasTheDocumentedSize) {
  ASSERT_EQ(client_.AddField("c", "x"), 0);
  const std::string body = FieldBytes("c", "x") + kClosing;
  EXPECT_EQ(body.size(), 19u + 44 + 1 + 2 + 21);
  ExpectPosted(body);
}

TEST_F(PostBody, FieldsFilesAndBuffersKeepTheirOrder) {
  // The length is passed because the leading zero byte would end a C string: 1 + 1 + 3 + 2 + 3 + 1
  // = 11. The line break and dashes start like a delimiter but do not complete one, so the file is
  // accepted.
  const std::string content("\x00\x01zip\r\n---\xFF", 11);
  const std::string path = TempFile("sample.bin", content);
  ASSERT_EQ(client_.AddIntField("n", -42), 0);
  ASSERT_EQ(client_.AddFile(Utf8ToWide(path).c_str()), 0);
  ASSERT_EQ(client_.AddFileData("q", "\x01\x02\x03", 3), 0);
  ASSERT_EQ(client_.AddFileData("empty", "", 0), 0);
  ExpectPosted(FieldBytes("n", "-42") + FileBytes("zqbw-post-sample.bin", content) + FileBytes("q", "\x01\x02\x03") +
               FileBytes("empty", "") + kClosing);
}

TEST_F(PostBody, RawBodyIsSentAloneWithTheMultipartHeaderBlock) {
  const std::string raw("\x00raw body\xFE", 10);
  // The headers still announce a multipart boundary, but the body holds no delimiter and
  // Content-Length is just these 10 bytes.
  ASSERT_EQ(client_.SetRawBody(raw.data(), static_cast<uint32_t>(raw.size())), 0);
  ExpectPosted(raw);
  // The raw mode outlives Reset: parts are refused afterwards.
  client_.Reset();
  EXPECT_EQ(client_.AddField("c", "x"), -1);
  EXPECT_EQ(client_.AddFileData("q", "x", 1), -1);
  EXPECT_EQ(client_.AddFile(u"/etc/hostname"), -1);
}

TEST_F(PostBody, BodyIsRewoundForEveryTransfer) {
  ASSERT_EQ(client_.AddField("c", "again"), 0);
  const std::string body = FieldBytes("c", "again") + kClosing;
  // Nothing is added or reset between the two posts, so both must send the same parts. A read
  // position left at the end by the first would rob the second of its body.
  ASSERT_EQ(client_.DoRequestUtf8(2000, server_.Url("/up").c_str(), 1, -1, nullptr, 0), kHttpOk);
  ASSERT_EQ(client_.DoRequestUtf8(2000, server_.Url("/up").c_str(), 1, -1, nullptr, 0), kHttpOk);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BodyOf(requests[0]), body);
  EXPECT_EQ(BodyOf(requests[1]), body);
}

TEST_F(PostBody, AFullPathAndABareNameGiveTheSameFileName) {
  const std::string path = TempFile("name.txt", "abc");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(folder);
  const int bare = client_.AddFile(u"zqbw-post-name.txt");
  // The working folder belongs to the whole process, so it is put back before the assertion, which
  // would otherwise return with it still changed.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(bare, 0);
  ASSERT_EQ(client_.AddFile(Utf8ToWide(path).c_str()), 0);
  ExpectPosted(FileBytes("zqbw-post-name.txt", "abc") + FileBytes("zqbw-post-name.txt", "abc") + kClosing);
}

// An empty fieldName or fileName skips that half of the test, so each case tries one kind of part.
struct RefusedPart {
  const char* name;
  std::string fieldName;
  std::string fieldValue;
  std::string fileName;
};

class RefusedParts : public PostBody, public testing::WithParamInterface<RefusedPart> {};

// Texts that would end the quote, the header line or the part are refused, not sent.
TEST_P(RefusedParts, AreNotAdded) {
  const RefusedPart& c = GetParam();
  if (!c.fieldName.empty()) {
    EXPECT_EQ(client_.AddField(c.fieldName.c_str(), c.fieldValue.c_str()), -1);
  }
  if (!c.fileName.empty()) {
    EXPECT_EQ(client_.AddFileData(c.fileName.c_str(), "x", 1), -1);
    // AddFile sends the last component of the path, so a file on disk with such a name must be
    // refused just like the name given to AddFileData.
    const std::string path = TempFile("refused", "x");
    std::filesystem::path named = std::filesystem::path(path).parent_path() / c.fileName;
    std::filesystem::copy_file(path, named, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(client_.AddFile(Utf8ToWide(named.string()).c_str()), -1);
  }
  // A refused part must leave nothing behind: the body is the closing delimiter alone.
  ExpectPosted(kClosing);
}

// In a value it is a complete delimiter line that is refused; in a file name the bare boundary is
// enough, without line breaks or extra dashes. The name column becomes part of the gtest name, so
// it keeps to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Framing, RefusedParts,
                         testing::Values(RefusedPart{"quote_in_name", "a\"b", "v", ""},
                                         RefusedPart{"cr_in_name", "a\rb", "v", ""},
                                         RefusedPart{"lf_in_name", "a\nb", "v", ""},
                                         RefusedPart{"delimiter_in_value", "c", "x\r\n---TandemFoxglow-\r\ny", ""},
                                         RefusedPart{"quote_in_file_name", "", "", "evil\"name"},
                                         RefusedPart{"lf_in_file_name", "", "", "evil\nname"},
                                         RefusedPart{"delimiter_in_file_name", "", "", "-TandemFoxglow-"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostBody, ValuesMayHoldLineBreaksAndQuotes) {
  // A value comes after the blank line that ends the part's headers, so quotes and line breaks in
  // it end nothing.
  ASSERT_EQ(client_.AddField("json", "{\n  \"a\": 1\r\n}"), 0);
  ExpectPosted(FieldBytes("json", "{\n  \"a\": 1\r\n}") + kClosing);
}

TEST_F(PostBody, NullArgumentsAndMissingFilesAreRefused) {
  EXPECT_EQ(client_.AddField(nullptr, "v"), -1);
  EXPECT_EQ(client_.AddField("n", nullptr), -1);
  EXPECT_EQ(client_.AddFileData(nullptr, "x", 1), -1);
  EXPECT_EQ(client_.AddFileData("f", nullptr, 1), -1);
  EXPECT_EQ(client_.AddFile(nullptr), -1);
  // Bad arguments give -1, while a file that cannot be opened gives its errno value.
  EXPECT_EQ(client_.AddFile(u"/nonexistent/zqbw/file"), ENOENT);
  EXPECT_EQ(client_.SetRawBody("x", 0), -1);
  EXPECT_EQ(client_.SetRawBody(nullptr, 1), -1);
}

// A FIFO (or any other file that is no regular file) is refused at once instead of blocking the
// caller until some writer opens it.
TEST_F(PostBody, FifoIsRefusedWithoutBlocking) {
  const std::string path = folder_.File("zqbw-post-fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The call gets its own thread so that a blocking open shows up as a timeout. A future from
  // std::async waits for its thread when destroyed, so a stuck call has to be released before the
  // test can end.
  auto added = std::async(std::launch::async, [&] { return client_.AddFile(Utf8ToWide(path).c_str()); });
  const bool returned = added.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open go on
  EXPECT_TRUE(returned);
  EXPECT_EQ(added.get(), ENXIO);
  ExpectPosted(kClosing);
}

// A file that shrinks after it was added must not be sent as a short body reported as success.
TEST_F(PostBody, FileThatShrinksAbortsTheTransfer) {
  const std::string path = TempFile("shrinks", std::string(200000, 'a'));
  ASSERT_EQ(client_.AddFile(Utf8ToWide(path).c_str()), 0);
  // The part already counts as 200000 bytes, and the 10 that remain cannot fill the announced
  // length.
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  const HttpResult result = client_.DoRequestUtf8(2000, server_.Url("/up").c_str(), 1, -1, nullptr, 0);
  EXPECT_EQ(HttpResultLow(result), kCurlAbortedByCallback);
  // The client gives up in mid-transfer and may return before the server has recorded the request.
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_LT(BodyOf(OnlyRequest()).size(), 200000u);
}

}  // namespace
