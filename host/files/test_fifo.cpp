#include "host/files/test_fifo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace bx {

void hold_at_test_fifo(const char* variable) {
  const char* fifo = std::getenv(variable);
  if (!fifo || !*fifo) return;
  int fd = -1;
  do {
    fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(fd);
}

}  // namespace bx
