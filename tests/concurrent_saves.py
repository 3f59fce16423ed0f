"""Several brivex writers of one book at once: no reported save is lost.

Every brivex writer of a book takes the lock ".~brivex-lock.NAME#" beside it
from its last look at the file through the rename. Checked on the user's
path, through the program:

1. The lock held here, as another writer holds it: a writer (a dialog, a
   ribbon press, a command, `calc -o` onto the book) that has written its
   new file waits for it; the book changed meanwhile (under the lock) is
   read again and a dialog's formula written again there (the ribbon's
   too), a command's work not saved over it, and `-o` writes only after
   the lock is let go.
2. A lock kept past `book.lock_wait_seconds` is an error naming the book,
   nothing saved; a lock file left by a killed holder is taken over; no
   lock file is left beside the book after a run.
3. Many at once, many rounds: two loops of `brivex dialog` side by side,
   and eight `brivex ribbon --press` started together; every run that said
   "已保存" has its formula in the final file (read by openpyxl).

Outcomes are counted, never times: the waits here are for files and
processes, and the lock wait of the runs is long enough for a loaded
machine. Exit 77 (skipped) without openpyxl; 1 when a check fails.

    concurrent_saves.py BRIVEX [--rounds N]
"""
import argparse
import fcntl
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    import openpyxl
except ImportError:
    print("skipped: no openpyxl")
    sys.exit(77)

LOCK_PREFIX = ".~brivex-lock."
passed = failed = 0


def check(name, expected, actual):
    global passed, failed
    if expected == actual:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name}: expected [{expected}] got [{actual}]")


def new_book(path):
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    wb.active["Z9"] = 0
    wb.save(path)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def cells(path):
    """Sheet names and every non-empty cell of Sheet1, as {address: value}."""
    wb = openpyxl.load_workbook(path)
    found = {c.coordinate: c.value for row in wb["Sheet1"].iter_rows() for c in row if c.value is not None}
    return wb.sheetnames, found


def answers(name, steps):
    with open(name, "w", encoding="utf-8") as f:
        json.dump(steps, f, ensure_ascii=False)
    return name


def wait_for(condition, what, bound=120):
    """Polls `condition` until it holds; the bound only ends a run gone wrong."""
    for _ in range(int(bound / 0.02)):
        if condition():
            return True
        time.sleep(0.02)
    print(f"gave up waiting for {what}")
    return False


class HeldLock:
    """The book's lock, taken as a brivex writer takes it."""

    def __init__(self, book):
        self.path = os.path.join(os.path.dirname(book) or ".", LOCK_PREFIX + os.path.basename(book) + "#")

    def __enter__(self):
        while True:
            fd = os.open(self.path, os.O_RDONLY | os.O_CREAT, 0o666)
            fcntl.flock(fd, fcntl.LOCK_EX)
            if os.fstat(fd).st_ino == os.stat(self.path).st_ino:
                self.fd = fd
                return self
            os.close(fd)

    def __exit__(self, *exc):
        os.unlink(self.path)
        os.close(self.fd)


def edit_elsewhere(book, address, value):
    """Another writer's change: a cell set, saved to a temporary name and
    renamed over the book."""
    wb = openpyxl.load_workbook(book)
    wb["Sheet1"][address] = value
    temp = book + ".other"
    wb.save(temp)
    os.replace(temp, book)


def temporaries():
    return glob.glob(".brivex-tmp-*")


def run(env, argv):
    return subprocess.run(argv, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)


def writers_kept_out(brivex, env):
    tts = answers("tts.json", [{"set": "text", "value": "held"}, {"press": "ok"}])
    new_book("source.xlsx")
    cases = [
        # name, argv, exit code, a line it prints, the cells of Sheet1 after (Z1 is the other writer's)
        ("dialog", [brivex, "dialog", "tts", "book.xlsx", "--cell", "Sheet1!A1", "--answers", tts], 0,
         "文件已在别处更改，已重新读取", {"A1": '=bt_tts("held")', "Z1": "elsewhere", "Z9": 0}),
        ("ribbon dialog", [brivex, "ribbon", "book.xlsx", "--cell", "Sheet1!B1", "--press", "show_tts_dialog",
                           "--answers", tts], 0,
         '文件已在别处更改，已重新读取；Sheet1!B1: =bt_tts("held")；已保存 book.xlsx',
         {"B1": '=bt_tts("held")', "Z1": "elsewhere", "Z9": 0}),
        # A command's work is not made again: nothing saved over the change.
        ("command", [brivex, "command", "create_index_sheet", "book.xlsx"], 1,
         "brivex: command create_index_sheet: book.xlsx changed on disk while the command ran; "
         "its changes were not saved (run it again)", {"Z1": "elsewhere", "Z9": 0}),
        # -o writes a new book over the old: after the lock is let go.
        ("calc -o", [brivex, "calc", "source.xlsx", "-o", "book.xlsx"], 0,
         "calculated 0 formulas, 0 errors; saved book.xlsx", {"Z9": 0}),
    ]
    for name, argv, code, line, want in cases:
        new_book("book.xlsx")
        with HeldLock("book.xlsx"):
            p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 stdin=subprocess.DEVNULL)
            # Its new file written: it has looked at the book, and waits
            # for the lock before the rename.
            wait_for(lambda: temporaries() or p.poll() is not None, f"{name}: its new file")
            check(f"{name}: waits for the lock held", None, p.poll())
            edit_elsewhere("book.xlsx", "Z1", "elsewhere")
            check(f"{name}: still kept out", None, p.poll())
        out, _ = p.communicate(timeout=600)
        check(f"{name}: exit", code, p.returncode)
        check(f"{name}: says", True, line in out.splitlines() or print(out))  # prints what it said instead
        check(f"{name}: the book after", want, cells("book.xlsx")[1])
        check(f"{name}: no file left beside the book", [], temporaries() + glob.glob(LOCK_PREFIX + "*"))


def lock_refused_and_stale(brivex, env):
    tts = answers("tts.json", [{"set": "text", "value": "late"}, {"press": "ok"}])
    argv = [brivex, "dialog", "tts", "book.xlsx", "--cell", "Sheet1!A2", "--answers", tts]
    new_book("book.xlsx")
    before = digest("book.xlsx")
    with HeldLock("book.xlsx"):
        r = run(dict(env, BRIVEX_BOOK_LOCK_WAIT_SECONDS="0"), argv)
    check("lock kept: exit", 1, r.returncode)
    check("lock kept: the error names the book and the setting", True,
          "工作簿 book.xlsx 正由另一个 brivex 保存，0 秒内未能取得它的锁 .~brivex-lock.book.xlsx#"
          "（设置 book.lock_wait_seconds）；未保存" in r.stderr or print(r.stdout, r.stderr))
    check("lock kept: no save reported", False, "已保存" in r.stdout)
    check("lock kept: the book untouched", before, digest("book.xlsx"))
    check("lock kept: no file left", [], temporaries())

    # A holder killed while it held the lock: the system let it go, its
    # file stays until the next writer takes it over.
    holder = subprocess.Popen([sys.executable, "-c", """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT, 0o666)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(3600)
""", LOCK_PREFIX + "book.xlsx#"], stdout=subprocess.PIPE, text=True)
    check("killed holder: took the lock", "held", holder.stdout.readline().strip())
    holder.send_signal(signal.SIGKILL)
    holder.wait()
    r = run(env, argv)
    check("killed holder: the next save", (0, True), (r.returncode, f"已保存 book.xlsx" in r.stdout))
    check("killed holder: the formula saved", '=bt_tts("late")', cells("book.xlsx")[1].get("A2"))
    check("killed holder: its lock file removed", [], glob.glob(LOCK_PREFIX + "*"))


def saved_runs(results):
    """The cells whose run said it saved (exit 0 and "已保存")."""
    return {cell for cell, code, out in results if code == 0 and "已保存 book.xlsx" in out}


def many_at_once(brivex, env, rounds):
    # Two loops side by side, each its own dialog, a cell of its own per run.
    new_book("book.xlsx")
    results = []
    guard = threading.Lock()

    def loop(key, column, steps):
        for i in range(1, rounds + 1):
            a = answers(f"{key}{i}.json", steps(i))
            r = run(env, [brivex, "dialog", key, "book.xlsx", "--cell", f"Sheet1!{column}{i}", "--answers", a])
            with guard:
                results.append((f"{column}{i}", r.returncode, r.stdout))

    loops = [threading.Thread(target=loop, args=("tts", "A", lambda i: [{"set": "text", "value": f"t{i}"},
                                                                       {"press": "ok"}])),
             threading.Thread(target=loop, args=("bankcard", "C", lambda i: [{"set": "bankcard", "value": f"{i}"},
                                                                            {"press": "ok"}]))]
    for t in loops:
        t.start()
    for t in loops:
        t.join()
    saved = cells("book.xlsx")[1]
    want = {f"A{i}": f'=bt_tts("t{i}")' for i in range(1, rounds + 1)}
    want.update({f"C{i}": f'=bt_validate_bank_card("{i}")' for i in range(1, rounds + 1)})
    reported = saved_runs(results)
    check("two loops: every run saved", sorted(want), sorted(reported))
    check("two loops: every reported save in the file", {c: want[c] for c in reported},
          {c: saved.get(c) for c in reported})

    # Eight ribbons pressed at once, several times.
    for trial in range(1, max(2, rounds // 4) + 1):
        new_book("book.xlsx")
        procs = []
        for k in range(1, 9):
            a = answers(f"ribbon{k}.json", [{"set": "text", "value": f"r{k}"}, {"press": "ok"}])
            procs.append((f"E{k}", subprocess.Popen(
                [brivex, "ribbon", "book.xlsx", "--cell", f"Sheet1!E{k}", "--press", "show_tts_dialog", "--answers", a],
                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL)))
        results = []
        for cell, p in procs:
            out, _ = p.communicate(timeout=600)
            results.append((cell, p.returncode, out))
        saved = cells("book.xlsx")[1]
        reported = saved_runs(results)
        for cell, code, out in results:
            if cell not in reported:
                print(f"{cell}: exit {code}: {out}")
        check(f"eight ribbons, trial {trial}: every press saved", [f"E{k}" for k in range(1, 9)], sorted(reported))
        check(f"eight ribbons, trial {trial}: every reported save in the file",
              {c: f'=bt_tts("r{c[1:]}")' for c in reported}, {c: saved.get(c) for c in reported})
    check("many at once: no file left beside the book", [], temporaries() + glob.glob(LOCK_PREFIX + "*"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("brivex")
    parser.add_argument("--rounds", type=int, default=12)
    args = parser.parse_args()
    brivex = os.path.realpath(args.brivex)
    work = tempfile.mkdtemp()
    try:
        os.chdir(work)
        env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", BRIVEX_NO_BROWSER="1",
                   BRIVEX_BOOK_LOCK_WAIT_SECONDS="600")
        env.pop("DISPLAY", None)
        writers_kept_out(brivex, env)
        lock_refused_and_stale(brivex, env)
        many_at_once(brivex, env, args.rounds)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
