#include "host/files/test_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/stop.h"

namespace bx {

void hold_at_test_fifo(const char* variable) {
  const char* fifo = std::getenv(variable);
  if (!fifo || !*fifo) return;
  // Opened without waiting for a writer: the wait below is one an interrupt
  // can end (an open that waits is restarted after every signal).
  int fd = -1;
  do {
    fd = ::open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    // A device that never ends (/dev/zero) would be read for ever.
    std::fprintf(stderr, "brivex: %s names no FIFO (%s): not held there\n", variable, fifo);
    ::close(fd);
    return;
  }
  const unsigned interrupts = interrupts_counted();
  // A FIFO read without waiting shows no end until a writer has come and
  // gone: POLLHUP once the last writer closed it. Data is read and dropped.
  // The wait wakes now and then to see an interrupt that came between two
  // looks (a signal never lost to the gap before poll).
  char buf[256];
  for (;;) {
    if (interrupts_counted() - interrupts >= 2) {
      std::fprintf(stderr, "brivex: %s: stopped waiting for a writer of %s (interrupted twice)\n", variable, fifo);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (p.revents & POLLIN) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) continue;
      break;  // the end: every writer has closed it
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
  }
  ::close(fd);
}

}  // namespace bx
