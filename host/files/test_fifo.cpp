#include "host/files/test_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stop.h"

namespace bx {

void hold_at_test_fifo(const char* variable) {
  const char* fifo = std::getenv(variable);
  if (!fifo || !*fifo) return;
  // Interrupts count from the hold's start: one that comes while the FIFO
  // is being opened is not missed.
  const unsigned interrupts = interrupts_counted();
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
  // The hold is told to the test: one byte more in FIFO.holds for every
  // hold entered, so a test that releases several holds in turn opens the
  // FIFO only once this run holds anew (a writer that came while the last
  // hold was still letting go would otherwise end that hold, not the next).
  const std::string count = std::string(fifo) + ".holds";
  if (const int c = ::open(count.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); c >= 0) {
    [[maybe_unused]] const ssize_t w = ::write(c, "h", 1);
    ::close(c);
  }
  // A read without waiting tells the FIFO's state: data, a writer there
  // (EAGAIN: none written yet), or none there (0). The hold ends once none
  // is there after one has been: one seen by a read (a writer may have been
  // there before the open), or one poll saw come and go since the open
  // (POLLHUP). The wait wakes now and then, so a writer that left between
  // two looks and an interrupt that came between them are never missed.
  bool writer_seen = false;
  char buf[256];
  for (;;) {
    if (interrupts_counted() - interrupts >= 2) {
      std::fprintf(stderr, "brivex: %s: stopped waiting for a writer of %s (interrupted twice)\n", variable, fifo);
      break;
    }
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      writer_seen = true;
      continue;
    }
    if (got == 0 && writer_seen) break;
    if (got < 0 && errno == EAGAIN) writer_seen = true;
    else if (got < 0 && errno != EINTR) break;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) break;
  }
  ::close(fd);
}

}  // namespace bx
