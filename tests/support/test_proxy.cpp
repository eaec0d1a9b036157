/*
 * Starts an outside proxy program on an unused loopback port and hands it out once that port
 * accepts a connection. Both start functions prepare arguments, then share the spawning and
 * waiting; when either step fails, the half-built object is dropped and the caller gets null. A
 * positive pid_ means a child that the destructor still has to stop and reap.
 */
#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/http_test_server.h"

extern char** environ;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(5);

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool TestProxy::Spawn(const char* program, const std::vector<std::string>& args) {
  // The pointers refer into args, which must stay unchanged until the spawn call returns; the
  // closing null ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = folder_.File("output.txt");
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Follows the opening of descriptor 1, so both streams share one file offset and do not
  // overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawnp(&pid_, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  // The proxy is an outside program: its start-up can only be watched, not driven.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) return true;
    int status = 0;
    // Zero means the child still runs. Its own id means it has exited and is now reaped, so pid_
    // is cleared: the destructor must not signal a number the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ stays set on a timeout, so destroying the object stops the child that never answered.
  return false;
}

std::unique_ptr<TestProxy> TestProxy::StartTinyproxy(const std::string& user, const std::string& password) {
  std::unique_ptr<TestProxy> proxy(new TestProxy(UnusedLoopbackPort()));
  if (proxy->folder_.path().empty()) return nullptr;
  const std::string config = proxy->folder_.File("tinyproxy.conf");
  {
    // The inner scope closes the stream, so the whole configuration is on disk before the proxy
    // reads it.
    std::ofstream out(config);
    out << "Port " << proxy->port_ << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\n"
        << "LogLevel Info\nLogFile \"" << proxy->folder_.File("tinyproxy.log") << "\"\nDisableViaHeader Yes\n";
    if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
  }
  // With "-d" tinyproxy stays in the foreground, so pid_ remains the process to stop.
  if (!proxy->Spawn("tinyproxy", {"-d", "-c", config})) return nullptr;
  return proxy;
}

std::unique_ptr<TestProxy> TestProxy::StartMicrosocks(const std::string& user, const std::string& password) {
  std::unique_ptr<TestProxy> proxy(new TestProxy(UnusedLoopbackPort()));
  if (proxy->folder_.path().empty()) return nullptr;
  std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(proxy->port_)};
  if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
  if (!proxy->Spawn("microsocks", args)) return nullptr;
  return proxy;
}

TestProxy::~TestProxy() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the exit before the members are destroyed, so the folder is removed only after the
    // proxy has stopped using it.
    waitpid(pid_, &status, 0);
  }
}

std::string TestProxy::Log() const {
  std::ostringstream text;
  for (const char* name : {"tinyproxy.log", "output.txt"}) {
    std::ifstream in(folder_.File(name));
    text << in.rdbuf();
  }
  return text.str();
}
