// Runs an operation on a path that names a FIFO: an open for reading would block until a writer
// appears, so the operation must finish on its own. When it does not, the FIFO is opened for
// writing to release it, so that the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

inline bool FinishesWithoutAWriter(const std::string& fifo, const std::function<void()>& operation) {
  auto done = std::async(std::launch::async, operation);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  done.wait();
  return false;
}
