// A scriptable HTTP server on 127.0.0.1 (port picked by the kernel) for tests of the HTTP client:
// it records every request byte for byte and answers with whatever the test scripts, including
// misbehaviour (a stall in the body, a reset, a slow body, a body past any cap).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct HttpTestReply {
  std::string statusLine = "HTTP/1.1 200 OK";
  std::vector<std::string> headers;  // whole "Name: value" lines, without line ends
  std::string body;
  bool addContentLength = true;
  std::optional<uint32_t> contentTag;  // adds "Content-Tag: N"
  // Send only this many body bytes, then hold the connection open until the client leaves.
  std::optional<size_t> stallAfterBodyBytes;
  // Reset the connection (RST) instead of answering.
  bool reset = false;
  // Above 0: the body goes out in pieces of this size with a pause between them.
  size_t slowPieceBytes = 0;
  std::chrono::milliseconds slowPause{5};
  // Wait this long before answering; a client that leaves meanwhile gets nothing.
  std::chrono::milliseconds delay{0};

  // A 200 answer whose content tag matches its length, as a genuine cloud answer carries.
  static HttpTestReply Tagged(std::string body);
  static HttpTestReply Status(int code, std::string reason, std::string body = "");
};

// Answers one whole request (its raw bytes); set on a server, it replaces the scripted replies.
using HttpTestHandler = std::function<HttpTestReply(const std::string& request)>;

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

  // The answer to every request from now on; queued replies go first, one per request.
  void SetReply(HttpTestReply reply);
  void QueueReply(HttpTestReply reply);
  void SetHandler(HttpTestHandler handler);

  // The raw bytes of every request received so far, in arrival order (a request the client broke
  // off holds what arrived).
  std::vector<std::string> Requests() const;
  // Waits (bounded) until n requests arrived; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  // A handler sees only whole requests.
  HttpTestReply NextReply(const std::string& request, bool complete);
  void Record(std::string request);
  bool WaitUntilClientLeaves(int fd);
  // False when the client left before the time was up.
  bool WaitWhileClientStays(int fd, std::chrono::milliseconds time);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the connections that have ended, so that a long run does not pile up threads.
  void ReapFinished();
  std::vector<Connection> connections_;
  HttpTestReply reply_;
  std::deque<HttpTestReply> queued_;
  HttpTestHandler handler_;
  std::vector<std::string> requests_;
};

// A port on 127.0.0.1 that nothing listens on (bound, read and released).
uint16_t UnusedLoopbackPort();
