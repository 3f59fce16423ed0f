"""Ctrl-C for the tests of the stop: SIGINT sent to a child process, each
press handled (no longer pending in /proc) before the next, since two
pending ones are one."""
import signal


def pending(pid):
    """Whether a SIGINT sent to `pid` is not yet handled."""
    with open(f"/proc/{pid}/status") as f:
        return any(int(line.split()[1], 16) & (1 << (signal.SIGINT - 1))
                   for line in f if line.startswith(("ShdPnd:", "SigPnd:")))


def press(p, times=1):
    """Ctrl-C `times` times on the running Popen `p`."""
    for _ in range(times):
        p.send_signal(signal.SIGINT)
        while p.poll() is None and pending(p.pid):
            pass
