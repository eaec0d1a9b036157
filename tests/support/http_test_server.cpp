/*
 * Runs one accept thread and one thread per connection, each of which serves a single request and
 * closes. Serve reads the request, records it, picks an answer through NextReply and sends it with
 * the delay, pieces, stall or reset asked for. lock_ guards the connection list, the recorded
 * requests and the scripted answers. Waits for a connection or for client bytes are short polls
 * that recheck stopping_, which lets the destructor join the threads.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

// The longest one poll sleeps before stopping_ is looked at again; a larger value makes the
// destructor slower.
constexpr int kPollMs = 20;

int BindLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port, which BoundPort then reads back.
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a departed client
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The declared body length of a request head, 0 when none.
size_t ContentLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Header names ignore case, so the copy is lowercased first. The leading line end keeps
  // "X-Content-Length:" from matching, and the 17 below is the length of this search text.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

std::string ReplyHead(const HttpTestReply& reply) {
  std::string head = reply.statusLine + "\r\n";
  for (const std::string& header : reply.headers) head += header + "\r\n";
  // States the full body size even when stallAfterBodyBytes sends less, so the client keeps
  // waiting for the rest.
  if (reply.addContentLength) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (reply.contentTag) head += "Content-Tag: " + std::to_string(*reply.contentTag) + "\r\n";
  return head + "\r\n";
}

}  // namespace

HttpTestReply HttpTestReply::Tagged(std::string body) {
  HttpTestReply reply;
  // Must come before the move, which may empty body. Five bytes give 5 ^ 0x7A3C91E5 = 0x7A3C91E0.
  reply.contentTag = static_cast<uint32_t>(body.size()) ^ 0x7A3C91E5u;
  reply.body = std::move(body);
  return reply;
}

HttpTestReply HttpTestReply::Status(int code, std::string reason, std::string body) {
  HttpTestReply reply;
  reply.statusLine = "HTTP/1.1 " + std::to_string(code) + " " + reason;
  reply.body = std::move(body);
  return reply;
}

HttpTestServer::HttpTestServer() {
  listenFd_ = BindLoopback(0);
  port_ = BoundPort(listenFd_);
  if (::listen(listenFd_, 64) != 0) throw std::runtime_error("listen failed");
  // Started last, since the thread uses listenFd_ at once.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  // The accept thread goes first, so that no connection can be added once the list is taken.
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Taken out under the lock but joined without it: connection threads need lock_ in Record and
    // NextReply, and joining while holding it would deadlock.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.thread.join();
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::SetReply(HttpTestReply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  reply_ = std::move(reply);
}

void HttpTestServer::QueueReply(HttpTestReply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  queued_.push_back(std::move(reply));
}

std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

bool HttpTestServer::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> guard(lock_);
  // The count is tested before sleeping, so requests that arrived earlier are included.
  return arrived_.wait_for(guard, limit, [&] { return requests_.size() >= n; });
}

void HttpTestServer::SetHandler(HttpTestHandler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  handler_ = std::move(handler);
}

HttpTestReply HttpTestServer::NextReply(const std::string& request, bool complete) {
  HttpTestHandler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Copied so that it runs without the lock: a handler may call Requests or SetReply, but
    // several connections may run it at once.
    handler = handler_;
  }
  if (handler) return complete ? handler(request) : HttpTestReply{};
  std::lock_guard<std::mutex> guard(lock_);
  // With the queue empty, reply_ is copied and stays for later requests. A broken-off request uses
  // up a queued reply too.
  if (queued_.empty()) return reply_;
  HttpTestReply reply = std::move(queued_.front());
  queued_.pop_front();
  return reply;
}

void HttpTestServer::Record(std::string request) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
}

void HttpTestServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReapFinished();
    // Shared by the thread and the list entry, because the entry can be moved while the thread
    // runs.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, fd, done] {
      Serve(fd);
      *done = true;
    });
    std::lock_guard<std::mutex> guard(lock_);
    connections_.push_back(Connection{std::move(thread), std::move(done)});
  }
}

void HttpTestServer::ReapFinished() {
  std::vector<Connection> finished;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Puts running connections first and ended ones at the tail, which is then cut off and joined
    // outside the lock.
    auto split = std::stable_partition(connections_.begin(), connections_.end(),
                                       [](const Connection& c) { return !c.done->load(); });
    std::move(split, connections_.end(), std::back_inserter(finished));
    connections_.erase(split, connections_.end());
  }
  for (auto& connection : finished) connection.thread.join();
}

bool HttpTestServer::WaitUntilClientLeaves(int fd) {
  char scratch[4096];
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    // Bytes that still arrive are thrown away; 0 means that the client closed, and a negative
    // result is an error.
    if (::recv(fd, scratch, sizeof scratch, 0) <= 0) return true;
  }
  return false;
}

bool HttpTestServer::WaitWhileClientStays(int fd, std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  char scratch[4096];
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    if (::recv(fd, scratch, sizeof scratch, 0) <= 0) return false;
  }
  // Also false when the server is stopping, so Serve sends nothing then.
  return !stopping_;
}

void HttpTestServer::Serve(int fd) {
  const int on = 1;
  // Sends small pieces at once instead of letting the kernel merge them, which slow bodies depend
  // on.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string request;
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  char buffer[16384];
  while (!stopping_) {
    if (headEnd != std::string::npos && request.size() >= wanted) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      // With headEnd at 96 and a declared length of 20, wanted is 96 + 4 + 20 = 120. The substr
      // keeps the last header's line end.
      wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd + 2));
    }
  }
  const bool complete = headEnd != std::string::npos && request.size() >= wanted;
  // Recorded before answering, so a client that has its answer will find its request in Requests.
  Record(request);
  const HttpTestReply reply = NextReply(request, complete);
  if (!complete || stopping_ || !WaitWhileClientStays(fd, reply.delay)) {
    ::close(fd);
    return;
  }
  if (reply.reset) {
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    return;
  }
  const std::string head = ReplyHead(reply);
  const size_t bodyBytes = std::min(reply.body.size(), reply.stallAfterBodyBytes.value_or(reply.body.size()));
  bool ok = SendAll(fd, head.data(), head.size());
  // Ten bytes in pieces of 4 go out as 4, 4 and 2 with two pauses. An empty body makes piece 0,
  // but the loop then never starts.
  const size_t piece = reply.slowPieceBytes ? reply.slowPieceBytes : bodyBytes;
  for (size_t at = 0; ok && at < bodyBytes; at += piece) {
    if (at) std::this_thread::sleep_for(reply.slowPause);
    ok = SendAll(fd, reply.body.data() + at, std::min(piece, bodyBytes - at));
  }
  if (ok && reply.stallAfterBodyBytes) WaitUntilClientLeaves(fd);
  ::shutdown(fd, SHUT_WR);
  // Closing while client bytes are unread could reset the connection and lose the answer's tail,
  // so the client leaves first.
  WaitUntilClientLeaves(fd);
  ::close(fd);
}

uint16_t UnusedLoopbackPort() {
  const int fd = BindLoopback(0);
  const uint16_t port = BoundPort(fd);
  ::close(fd);
  return port;
}
