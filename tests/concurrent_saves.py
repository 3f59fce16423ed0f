"""Where a save of a book goes: several brivex writers of one book at once,
every name of a book, read-only books; no reported save is lost.

Every brivex writer of a book takes the lock ".~brivex-lock.NAME#" beside it
(beside the book a link points to; a name too long for that ends in a
digest of the whole name) from its last look at the file through the
rename. Checked on the user's path, through the program:

1. The lock held here, as another writer holds it: a writer (a dialog, a
   ribbon press, a command, `calc` in place, `calc -o` onto the book or
   onto itself) that has written its new file waits for it; the book
   changed meanwhile (under the lock) is read again and a dialog's formula
   written again there (the ribbon's too), a command's or a calculation's
   work not saved over it (`-o` naming the book read, however spelt, is a
   save in place), and `-o` from another book writes only after the lock
   is let go. The same by the book's own name, through a link in another
   folder, and for a name of 255 bytes.
2. The lock is held across the last look and the rename, and across a
   re-read and the change made again (the writer held there by a test
   seam): a writer started then that may not wait is refused, one that
   may waits, and both saves are in the file.
3. A lock kept past `book.lock_wait_seconds` is an error naming the book,
   nothing saved; a lock file left by a killed holder is taken over; no
   lock file is left beside the book after a run.
4. A read-only book is saved over by no writer: each says so, exits 1,
   and leaves the file as it was; `-o` elsewhere still works.
5. Many at once, many rounds: two loops of `brivex dialog` side by side,
   and eight `brivex ribbon --press` started together; every run that said
   "已保存" has its formula in the final file (read by openpyxl). Eight
   trusted books saved at once all stay on the trust list, and one trusted
   book saved by sixteen writers at once stays trusted (its trust entry is
   written under the book's lock).
6. One book of two names (hard links): the names share one lock, `calc
   -o` of the other name saves in place, and the book stays one file.
7. A read-only book refuses only what would change it (rename's renaming
   run and capture run on it, the book untouched); a book nothing changed
   is not written again.
8. A save that cannot happen (a folder missing, not writable, a path
   through a file, OUT a folder or a FIFO) is told in one line before
   anything acts: a counting peer is asked nothing. A dialog is told at OK
   and stays open with what was chosen.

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
    import openpyxl.chart
except ImportError:
    print("skipped: no openpyxl")
    sys.exit(77)

LOCK_PREFIX = ".~brivex-lock."
# A book name of 255 bytes, the most a name may hold: its lock's name is
# shortened.
LONG_NAME = "甲" * 83 + "a.xlsx"
passed = failed = 0


def check(name, expected, actual):
    global passed, failed
    if expected == actual:
        passed += 1
        return True
    failed += 1
    print(f"FAIL {name}: expected [{expected}] got [{actual}]")
    return False


def new_book(path, formula=None):
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    wb.active["Z9"] = 0
    if formula:
        wb.active["Z8"] = formula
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


def lock_path(book):
    """The lock of `book` as docs/workbook-files.md names it: beside the book
    a link points to, ".~brivex-lock." NAME "#", or, when that is longer than
    the folder's names may be, NAME's head, "~", the first 32 hex digits of
    the SHA-256 of NAME and "#"."""
    real = os.path.realpath(book) if os.path.islink(book) else book
    folder, name = os.path.split(real)
    limit = os.pathconf(folder or ".", "PC_NAME_MAX")
    whole = LOCK_PREFIX + name + "#"
    if len(whole.encode()) <= limit:
        return os.path.join(folder, whole)
    tail = "~" + hashlib.sha256(name.encode()).hexdigest()[:32] + "#"
    head = name.encode()[:limit - len(LOCK_PREFIX) - len(tail)].decode(errors="ignore")
    return os.path.join(folder, LOCK_PREFIX + head + tail)


def lock_files():
    return glob.glob(LOCK_PREFIX + "*") + glob.glob("links/" + LOCK_PREFIX + "*")


class HeldLock:
    """The book's lock, taken as a brivex writer takes it."""

    def __init__(self, book):
        self.path = lock_path(book)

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


def lock_held(book):
    """Whether a writer holds the lock of `book` now (it is not taken here)."""
    try:
        fd = os.open(lock_path(book), os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


class HeldAt:
    """A writer held at one moment of its save (a test seam: it holds until
    the FIFO named in its environment has been opened and closed here).
    `held` tells whether it got there; leaving lets it go on."""

    def __init__(self, fifo, writer):
        self.fifo, self.writer, self.fd = fifo, writer, None

    def __enter__(self):
        def reached():
            try:
                self.fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
                return True
            except OSError:  # no reader yet
                return self.writer.poll() is not None
        wait_for(reached, "the writer at the moment")
        self.held = self.fd is not None
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)


def edit_elsewhere(book, address, value):
    """Another writer's change: a cell set, saved to a temporary name and
    renamed over the book."""
    wb = openpyxl.load_workbook(book)
    wb["Sheet1"][address] = value
    temp = os.path.join(os.path.dirname(book), "other-writer.tmp")
    wb.save(temp)
    os.replace(temp, book)


def temporaries():
    return glob.glob(".brivex-tmp-*") + glob.glob("links/.brivex-tmp-*")


def run(env, argv):
    return subprocess.run(argv, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)


def start(env, argv):
    return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            stdin=subprocess.DEVNULL)


def writers_kept_out(brivex, env):
    tts = answers("tts.json", [{"set": "text", "value": "held"}, {"press": "ok"}])
    new_book("source.xlsx")
    os.makedirs("links", exist_ok=True)
    if os.path.lexists("links/alias.xlsx"):
        os.unlink("links/alias.xlsx")
    os.symlink("../book.xlsx", "links/alias.xlsx")
    # The book by its name, through a link in another folder (the lock is
    # the linked book's, not one beside the link), and by a name of 255
    # bytes (whose lock's name would be too long whole).
    for book, spellings in (("book.xlsx", ["./book.xlsx", os.path.abspath("book.xlsx"), "links/alias.xlsx"]),
                            ("links/alias.xlsx", ["book.xlsx"]),
                            (LONG_NAME, ["./" + LONG_NAME])):
        real = os.path.realpath(book)
        changed = f"{book} changed on disk while it was calculated: not saved (calculate it again)"
        cases = [
            # name, argv, exit code, a line it prints, the cells of Sheet1 after (Z1 is the other writer's)
            ("dialog", [brivex, "dialog", "tts", book, "--cell", "Sheet1!A1", "--answers", tts], 0,
             "文件已在别处更改，已重新读取", {"A1": '=bt_tts("held")', "Z1": "elsewhere", "Z9": 0}),
            ("ribbon dialog", [brivex, "ribbon", book, "--cell", "Sheet1!B1", "--press", "show_tts_dialog",
                               "--answers", tts], 0,
             f'文件已在别处更改，已重新读取；Sheet1!B1: =bt_tts("held")；已保存 {book}',
             {"B1": '=bt_tts("held")', "Z1": "elsewhere", "Z9": 0}),
            # A command's work is not made again: nothing saved over the change.
            ("command", [brivex, "command", "create_index_sheet", book], 1,
             f"brivex: command create_index_sheet: {book} changed on disk while the command ran; "
             "its changes were not saved (run it again)", {"Z1": "elsewhere", "Z9": 0}),
            # Neither is a calculation's, in place or with -o naming the book
            # read however it is spelt.
            ("calc", [brivex, "calc", book], 1, "brivex: " + changed, {"Z1": "elsewhere", "Z9": 0}),
        ] + [(f"calc -o {o}", [brivex, "calc", book, "-o", o], 1, "brivex: " + changed,
              {"Z1": "elsewhere", "Z9": 0}) for o in spellings] + [
            # -o from another book writes a new book over the old: after the
            # lock is let go.
            ("calc -o from another book", [brivex, "calc", "source.xlsx", "-o", book], 0,
             f"calculated 0 formulas, 0 errors; saved {book}", {"Z9": 0}),
        ]
        for name, argv, code, line, want in cases:
            name = f"{book[:12]}: {name}"
            new_book(real)
            with HeldLock(book):
                p = start(env, argv)
                # Its new file written: it has looked at the book, and waits
                # for the lock before the rename.
                wait_for(lambda: temporaries() or p.poll() is not None, f"{name}: its new file")
                check(f"{name}: waits for the lock held", None, p.poll())
                edit_elsewhere(real, "Z1", "elsewhere")
                check(f"{name}: still kept out", None, p.poll())
            out, _ = p.communicate(timeout=600)
            check(f"{name}: exit", code, p.returncode)
            check(f"{name}: says", True, line in out.splitlines() or print(out))  # prints what it said instead
            check(f"{name}: the book after", want, cells(real)[1])
            check(f"{name}: no file left beside the book", [], temporaries() + lock_files())
    os.unlink(LONG_NAME)


def lock_across_look_and_rename(brivex, env):
    """The lock is held from the last look through the rename, and across a
    re-read and the change made again: seen by a writer started at those
    moments that may not wait (refused, the book as it was) and by one that
    waits (its save in the file too). The writers reach the book through a
    link."""
    def tts(cell, text):
        return [brivex, "dialog", "tts", "links/alias.xlsx", "--cell", f"Sheet1!{cell}", "--answers",
                answers(f"{text}.json", [{"set": "text", "value": text}, {"press": "ok"}])]

    # The new files beside the book while the waiting writer waits: the
    # first's (written, not yet renamed) and its own; at a re-read the
    # first has none yet.
    for moment, fifo_variable, new_files in (("the last look", "BRIVEX_TEST_SAVE_LOOKED_FIFO", 2),
                                             ("a re-read", "BRIVEX_TEST_SAVE_REREAD_FIFO", 1)):
        new_book("book.xlsx")
        fifo = os.path.abspath("moment.fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        want = {"A1": '=bt_tts("first")', "A3": '=bt_tts("waiting")', "Z9": 0}
        if moment == "a re-read":
            # The first finds the book changed at its last look: it reads
            # it again and writes its formula again.
            with HeldLock("book.xlsx"):
                first = start(dict(env, **{fifo_variable: fifo}), tts("A1", "first"))
                wait_for(lambda: temporaries() or first.poll() is not None, "the first writer's new file")
                edit_elsewhere("book.xlsx", "Z1", "elsewhere")
            want["Z1"] = "elsewhere"
        else:
            first = start(dict(env, **{fifo_variable: fifo}), tts("A1", "first"))
        with HeldAt(fifo, first) as at:
            check(f"{moment}: the first writer gets there", True, at.held)
            check(f"{moment}: the first writer holds the lock", True, lock_held("book.xlsx"))
            before = digest("book.xlsx")
            r = run(dict(env, BRIVEX_BOOK_LOCK_WAIT_SECONDS="0"), tts("A2", "refused"))
            check(f"{moment}: a writer that may not wait is refused", (1, True, before),
                  (r.returncode, "brivex dialog: 保存失败: 工作簿 links/alias.xlsx 正由另一个 brivex 保存，0 秒内未能取得"
                   "它的锁 .~brivex-lock.book.xlsx#（设置 book.lock_wait_seconds）；未保存" in r.stderr.splitlines(),
                   digest("book.xlsx")))
            waiting = start(env, tts("A3", "waiting"))
            # It has written its new file, and waits.
            wait_for(lambda: len(temporaries()) >= new_files or waiting.poll() is not None,
                     "the waiting writer's new file")
            check(f"{moment}: a writer that may wait waits", None, waiting.poll())
        outs = [p.communicate(timeout=600)[0] for p in (first, waiting)]
        check(f"{moment}: both saved", [0, 0], [first.returncode, waiting.returncode] if
              first.returncode == waiting.returncode == 0 else print(outs))
        check(f"{moment}: both formulas in the file", want, cells("book.xlsx")[1])
        check(f"{moment}: no file left", [], temporaries() + lock_files())
        os.unlink(fifo)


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
    check("killed holder: its lock file removed", [], lock_files())


def read_only_books(brivex, env):
    """A book nobody may write (no write permission) is saved over by no
    writer: each says so and nothing else (it asks nothing, calculates and
    runs nothing first), exits 1, and leaves it as it was, also reached
    through a link; -o elsewhere still works."""
    tts = answers("tts.json", [{"set": "text", "value": "ro"}, {"press": "ok"}])
    new_book("source.xlsx")
    refused = "工作簿 {} 是只读文件；未保存"
    cases = [
        # name, argv, the book refused, every line it prints (a dialog's box
        # shows the refusal, and the dialog stays open until the answers end)
        ("dialog", [brivex, "dialog", "tts", "ro.xlsx", "--cell", "Sheet1!A1", "--answers", tts], "ro.xlsx",
         ["[错误] 插入公式失败: " + refused.format("ro.xlsx"), "brivex dialog: 答案文件的步骤结束时对话框仍然打开，已将其关闭",
          "brivex dialog: " + refused.format("ro.xlsx")]),
        ("ribbon dialog", [brivex, "ribbon", "ro.xlsx", "--press", "show_tts_dialog", "--answers", tts], "ro.xlsx",
         ["[错误] 插入公式失败: " + refused.format("ro.xlsx"), refused.format("ro.xlsx"),
          "brivex ribbon: " + refused.format("ro.xlsx")]),
        ("ribbon command", [brivex, "ribbon", "ro.xlsx", "--press", "create_index_sheet"], "ro.xlsx",
         ["[brivexpy] " + refused.format("ro.xlsx"), refused.format("ro.xlsx"),
          "brivex ribbon: " + refused.format("ro.xlsx")]),
        ("command", [brivex, "command", "create_index_sheet", "ro.xlsx"], "ro.xlsx",
         ["brivex: " + refused.format("ro.xlsx")]),
        ("calc", [brivex, "calc", "ro.xlsx"], "ro.xlsx", ["brivex: " + refused.format("ro.xlsx")]),
        ("calc through a link", [brivex, "calc", "links/ro.xlsx"], "ro.xlsx",
         ["brivex: " + refused.format("links/ro.xlsx")]),
        ("calc -o the book", [brivex, "calc", "ro.xlsx", "-o", "./ro.xlsx"], "ro.xlsx",
         ["brivex: " + refused.format("./ro.xlsx")]),
        ("calc -o onto it", [brivex, "calc", "source.xlsx", "-o", "ro.xlsx"], "ro.xlsx",
         ["brivex: " + refused.format("ro.xlsx")]),
        ("demo", [brivex, "demo", "rodemo"], "rodemo/demo.xlsx", ["brivex: " + refused.format("rodemo/demo.xlsx")]),
    ]
    os.makedirs("links", exist_ok=True)
    os.makedirs("rodemo", exist_ok=True)
    if not os.path.lexists("links/ro.xlsx"):
        os.symlink("../ro.xlsx", "links/ro.xlsx")
    for name, argv, book, lines in cases:
        # A cell that reaches out: a calculation would ask about it first.
        new_book(book, '=bt_tts("x")')
        new_book("source.xlsx", '=bt_tts("x")')
        os.chmod(book, 0o444)
        before = digest(book)
        r = run(env, argv)
        check(f"read-only, {name}: exit", 1, r.returncode)
        check(f"read-only, {name}: says", sorted(lines), sorted((r.stdout + r.stderr).splitlines()))
        check(f"read-only, {name}: the book as it was", (before, 0o444), (digest(book), os.stat(book).st_mode & 0o777))
        check(f"read-only, {name}: no file left", [], temporaries() + lock_files())
        os.chmod(book, 0o644)
    new_book("source.xlsx")
    new_book("ro.xlsx")
    os.chmod("ro.xlsx", 0o444)
    r = run(env, [brivex, "calc", "ro.xlsx", "-o", "copy.xlsx"])
    check("read-only: -o elsewhere saved", (0, "calculated 0 formulas, 0 errors; saved copy.xlsx", {"Z9": 0}),
          (r.returncode, r.stdout.strip(), cells("copy.xlsx")[1] if os.path.exists("copy.xlsx") else r.stderr))
    os.chmod("ro.xlsx", 0o644)


def long_names(brivex, env):
    """A book of a 255-byte name is saved by every writer (its lock's name
    is shortened, not the book's)."""
    tts = answers("tts.json", [{"set": "text", "value": "long"}, {"press": "ok"}])
    new_book(LONG_NAME)
    for name, argv, want in (
            ("dialog", [brivex, "dialog", "tts", LONG_NAME, "--cell", "Sheet1!A1", "--answers", tts],
             {"A1": '=bt_tts("long")'}),
            ("ribbon dialog", [brivex, "ribbon", LONG_NAME, "--cell", "Sheet1!A2", "--press", "show_tts_dialog",
                               "--answers", tts], {"A2": '=bt_tts("long")'}),
            ("command", [brivex, "command", "create_index_sheet", LONG_NAME], "目录"),
            ("calc", [brivex, "calc", LONG_NAME], None),
            ("calc -o", [brivex, "calc", "source.xlsx", "-o", LONG_NAME], None)):
        r = run(env, argv)
        check(f"long name, {name}: saved", 0, r.returncode)
        if r.returncode:
            print(r.stdout, r.stderr)
        sheets, found = cells(LONG_NAME)
        if isinstance(want, str):
            check(f"long name, {name}: its sheet", True, want in sheets)
        elif want:
            check(f"long name, {name}: in the file", want, {c: found.get(c) for c in want})
    check("long name: no file left", [], temporaries() + lock_files())
    os.unlink(LONG_NAME)


def trusted_books_at_once(brivex, env, trials):
    """Eight trusted books saved at once: each stays on the trust list with
    the content saved (the list is rewritten under its lock, re-read first)."""
    trust_list = os.path.join(env["XDG_DATA_HOME"], "brivexpy", "trusted-workbooks.json")
    books = [os.path.realpath(f"trusted{k}.xlsx") for k in range(1, 9)]
    for trial in range(1, trials + 1):
        for b in books:
            new_book(b)
        os.makedirs(os.path.dirname(trust_list), exist_ok=True)
        with open(trust_list, "w") as f:
            json.dump({"workbooks": [{"path": b, "sha256": digest(b)} for b in books]}, f)
        procs = [start(env, [brivex, "calc", b]) for b in books]
        codes = [p.wait(timeout=600) for p in procs]
        with open(trust_list) as f:
            listed = {(e["path"], e["sha256"]) for e in json.load(f)["workbooks"]}
        check(f"trusted at once, trial {trial}: saved", [0] * 8, codes)
        check(f"trusted at once, trial {trial}: none dropped from the list", [],
              [os.path.basename(b) for b in books if (b, digest(b)) not in listed])
    check("trusted at once: no lock file left", [], glob.glob(os.path.join(os.path.dirname(trust_list), LOCK_PREFIX + "*")))


def value_of(path, address):
    """The saved value of Sheet1's cell, as a reader of values sees it."""
    return openpyxl.load_workbook(path, data_only=True)["Sheet1"][address].value


def one_file(a, b):
    return os.path.exists(a) and os.path.exists(b) and os.path.samefile(a, b)


def hard_links(brivex, env):
    """One book of two names (hard links h.xlsx and t.xlsx) is one book:
    `calc h.xlsx -o t.xlsx` saves it in place, both names naming it after;
    a writer through one name and one through the other take one lock, and
    neither saves over the other's save: a dialog through t.xlsx saving
    while the calculation through h.xlsx waits makes the calculation find
    the book changed (not saved), and a calculation saving while the
    dialog waits makes the dialog read it again and write its formula on
    the calculated book."""
    fifo = os.path.abspath("links.fifo")

    def fresh():
        for name in ("h.xlsx", "t.xlsx", fifo):
            if os.path.lexists(name):
                os.unlink(name)
        new_book("h.xlsx", "=Z9+5")
        os.link("h.xlsx", "t.xlsx")
        os.mkfifo(fifo)

    dialog = [brivex, "dialog", "tts", "t.xlsx", "--cell", "Sheet1!A1", "--answers",
              answers("links.json", [{"set": "text", "value": "linked"}, {"press": "ok"}])]
    calc = [brivex, "calc", "h.xlsx", "-o", "t.xlsx"]

    fresh()
    r = run(env, calc)
    check("hard links: calc -o the other name", (0, "calculated 1 formulas, 0 errors; saved t.xlsx", 5, True),
          (r.returncode, r.stdout.strip() or r.stderr, value_of("t.xlsx", "Z8"), one_file("h.xlsx", "t.xlsx")))

    def second_waits(name, first_argv, second_argv):
        """`first_argv` held at its last look, the book's lock held, and
        `second_argv` started then, which waits; both let go: their exit
        codes and outputs."""
        fresh()
        first = start(dict(env, BRIVEX_TEST_SAVE_LOOKED_FIFO=fifo), first_argv)
        with HeldAt(fifo, first) as at:
            check(f"hard links, {name}: the first holds the lock", True, at.held)
            second = start(env, second_argv)
            wait_for(lambda: len(temporaries()) >= 2 or second.poll() is not None, "the second writer's new file")
            check(f"hard links, {name}: the second waits", None, second.poll())
        outs = [p.communicate(timeout=600)[0] for p in (first, second)]
        return [first.returncode, second.returncode], outs

    # A dialog saves through t.xlsx while the calculation through h.xlsx,
    # which read the book before, waits: it finds the book changed.
    codes, outs = second_waits("dialog first", dialog, calc)
    check("hard links, dialog first: the dialog saved, the calculation did not", ([0, 1], True),
          (codes, "brivex: h.xlsx changed on disk while it was calculated: not saved (calculate it again)"
           in outs[1].splitlines() or outs))
    check("hard links, dialog first: the dialog's formula, one file",
          ('=bt_tts("linked")', True), (cells("t.xlsx")[1].get("A1"), one_file("h.xlsx", "t.xlsx")))

    # The calculation saves while the dialog waits: the dialog finds the
    # book calculated and writes its formula there.
    codes, outs = second_waits("calculation first", calc, dialog)
    check("hard links, calculation first: both saved", [0, 0], codes if codes == [0, 0] else outs)
    check("hard links, calculation first: both in the one file", ('=bt_tts("linked")', 5, True),
          (cells("h.xlsx")[1].get("A1"), value_of("h.xlsx", "Z8"), one_file("h.xlsx", "t.xlsx")))
    check("hard links: no file left", [], temporaries() + lock_files())
    for name in ("h.xlsx", "t.xlsx", fifo):
        os.unlink(name)


def one_trusted_book_many_writers(brivex, env, trials):
    """Sixteen writers of one trusted book at once (each its dialog, its own
    cell): the book stays trusted with the content of the last save (its
    trust entry is written under the book's lock, before the next writer
    reads the book)."""
    trust_list = os.path.join(env["XDG_DATA_HOME"], "brivexpy", "trusted-workbooks.json")
    book = os.path.realpath("shared.xlsx")
    for trial in range(1, trials + 1):
        new_book(book)
        os.makedirs(os.path.dirname(trust_list), exist_ok=True)
        with open(trust_list, "w") as f:
            json.dump({"workbooks": [{"path": book, "sha256": digest(book)}]}, f)
        procs = [start(env, [brivex, "dialog", "tts", book, "--cell", f"Sheet1!A{k}", "--answers",
                             answers(f"shared{k}.json", [{"set": "text", "value": f"s{k}"}, {"press": "ok"}])])
                 for k in range(1, 17)]
        codes = [p.wait(timeout=600) for p in procs]
        with open(trust_list) as f:
            listed = {(e["path"], e["sha256"]) for e in json.load(f)["workbooks"]}
        check(f"one trusted book, trial {trial}: all saved", [0] * 16, codes)
        check(f"one trusted book, trial {trial}: every formula in it", 16, len(cells(book)[1]) - 1)
        check(f"one trusted book, trial {trial}: still trusted", True, (book, digest(book)) in listed)


def read_only_outside_work(brivex, env):
    """A read-only book refuses only what would change it: the run of
    `rename` on its sheet "重命名" renames files and `capture` writes a
    picture, through `brivex command` and the ribbon, and the book is left
    as it was (not written again). A book nothing changed is not written
    again by a calculation either."""
    os.makedirs("files", exist_ok=True)
    for name in os.listdir("files"):
        os.unlink(os.path.join("files", name))
    with open("files/a.txt", "w") as f:
        f.write("a")
    new_book("ro.xlsx")
    r = run(env, [brivex, "command", "rename", "ro.xlsx", "--answers",
                  answers("pick.json", {"pick_folder": [os.path.abspath("files")]})])
    wb = openpyxl.load_workbook("ro.xlsx")
    if not check("read-only, rename: the listing made first", (0, True), (r.returncode, "重命名" in wb.sheetnames)):
        return
    sheet = wb["重命名"]
    for row in sheet.iter_rows(min_row=2):
        if row[1].value == "a":
            row[2].value = "b"
    wb.active = wb.sheetnames.index("重命名")
    wb.save("ro.xlsx")
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    for row in [["a", 1], ["b", 2]]:
        wb.active.append(row)
    chart = openpyxl.chart.BarChart()
    chart.add_data(openpyxl.chart.Reference(wb.active, min_col=2, min_row=1, max_row=2))
    wb.active.add_chart(chart, "D2")
    wb.save("charts.xlsx")
    shot = answers("shot.json", {"pick_save_file": [os.path.abspath("shot.png")]})
    cases = [
        # name, argv, what it did outside the book
        ("command rename", [brivex, "command", "rename", "ro.xlsx"], lambda: os.listdir("files") == ["b.txt"]),
        ("ribbon rename", [brivex, "ribbon", "ro.xlsx", "--press", "rename"], lambda: os.listdir("files") == ["b.txt"]),
        ("command capture", [brivex, "command", "capture", "charts.xlsx", "--answers", shot],
         lambda: os.path.getsize("shot.png") > 0),
        ("ribbon capture", [brivex, "ribbon", "charts.xlsx", "--press", "capture", "--answers", shot],
         lambda: os.path.getsize("shot.png") > 0),
    ]
    for name, argv, done in cases:
        book = argv[3] if argv[1] == "command" else argv[2]
        if os.path.exists("files/b.txt"):
            os.rename("files/b.txt", "files/a.txt")
        if os.path.exists("shot.png"):
            os.unlink("shot.png")
        os.chmod(book, 0o444)
        before = (digest(book), os.stat(book).st_ino)
        r = run(env, argv)
        check(f"read-only, {name}: runs", (0, True), (r.returncode, done()) if r.returncode == 0 and done()
              else (r.returncode, r.stdout + r.stderr))
        check(f"read-only, {name}: the book as it was", before, (digest(book), os.stat(book).st_ino))
        os.chmod(book, 0o644)
    # The listing run of rename makes a sheet: refused before it asks.
    new_book("list.xlsx")
    os.chmod("list.xlsx", 0o444)
    r = run(env, [brivex, "command", "rename", "list.xlsx", "--answers", "pick.json"])
    check("read-only, rename's listing run refused", (1, "brivex: 工作簿 list.xlsx 是只读文件；未保存\n"),
          (r.returncode, r.stdout + r.stderr))
    os.chmod("list.xlsx", 0o644)
    check("read-only, outside the book: no file left", [], temporaries() + lock_files())

    # Calculated again with nothing changed: the file is the one saved.
    new_book("same.xlsx", "=Z9+1")
    r = run(env, [brivex, "calc", "same.xlsx"])
    saved = (digest("same.xlsx"), os.stat("same.xlsx").st_ino)
    r = run(env, [brivex, "calc", "same.xlsx"])
    check("nothing changed: calculated, not written again", (0, saved),
          (r.returncode, (digest("same.xlsx"), os.stat("same.xlsx").st_ino)))


def as_user_who_may_not_write(folder):
    """The argv prefix under which `folder` (made read-only: mode 555) may
    not be written: none for a user, a drop to nobody for the superuser
    (who writes any folder), with the work folder opened to nobody; None
    when the superuser cannot drop (no setpriv)."""
    os.chmod(folder, 0o555)
    if os.geteuid() != 0:
        return []
    if not shutil.which("setpriv"):
        return None
    os.chmod(".", 0o755)
    os.makedirs("nobody-home", exist_ok=True)
    os.chmod("nobody-home", 0o777)
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + os.path.abspath("nobody-home"),
            "XDG_DATA_HOME=" + os.path.abspath("nobody-home"), "XDG_CONFIG_HOME=" + os.path.abspath("nobody-home")]


def saves_that_cannot_happen(brivex, env):
    """A save that cannot happen is known before anything acts: `calc BOOK
    -o OUT` whose OUT's folder is missing, is a path through a file, whose
    OUT is a folder or a FIFO, or whose folder may not be written, and
    `calc` in place in a folder that may not be written, say so in one line,
    exit 1 and ask nothing of a counting peer (a chat request the book
    makes); the same book saved elsewhere asks once. A dialog on a book in a
    folder that may not be written is told at OK and stays open with what
    the person chose: a second OK once the folder may be written saves
    that."""
    here = os.path.dirname(os.path.realpath(__file__))
    peer = subprocess.Popen([sys.executable, os.path.join(here, "counting_peer.py"), "peer.port", "peer.log"])
    try:
        wait_for(lambda: os.path.exists("peer.port"), "the counting peer")
        with open("peer.port") as f:
            peer_env = dict(env, BRIVEX_LLM_BASE_URL=f"http://127.0.0.1:{f.read().strip()}/v1",
                            BRIVEX_LLM_API_KEY="k", BRIVEX_LLM_MODEL="m")

        def requests():
            if not os.path.exists("peer.log"):
                return 0
            with open("peer.log") as f:
                return len(f.readlines())

        os.makedirs("out/shut", exist_ok=True)
        os.makedirs("out/folder.xlsx", exist_ok=True)
        if not os.path.exists("out/fifo.xlsx"):
            os.mkfifo("out/fifo.xlsx")
        with open("out/file.txt", "w") as f:
            f.write("a file")
        os.makedirs("shut", exist_ok=True)
        for book in ("asks.xlsx", "shut/asks.xlsx"):
            new_book(book, '=bt_LLM("问")')
        os.chmod("shut/asks.xlsx", 0o666)  # the book may be written, its folder not
        prefix = as_user_who_may_not_write("shut")
        os.chmod("out/shut", 0o555)
        absolute = os.path.abspath
        cases = [
            # name, argv prefix, book, -o, the line it says (None: saved, one request)
            ("saved elsewhere", [], "asks.xlsx", ["-o", "out/saved.xlsx"], None),
            ("folder missing", [], "asks.xlsx", ["-o", "out/missing/book.xlsx"],
             f"工作簿 out/missing/book.xlsx 无法保存：文件夹 {absolute('out/missing')} 不存在；未保存"),
            ("a path through a file", [], "asks.xlsx", ["-o", "out/file.txt/book.xlsx"],
             f"工作簿 out/file.txt/book.xlsx 无法保存：{absolute('out/file.txt')} 不是文件夹；未保存"),
            ("a folder", [], "asks.xlsx", ["-o", "out/folder.xlsx"],
             "工作簿 out/folder.xlsx 无法保存：这是一个文件夹；未保存"),
            ("a FIFO", [], "asks.xlsx", ["-o", "out/fifo.xlsx"], "工作簿 out/fifo.xlsx 无法保存：这不是普通文件；未保存"),
        ]
        if prefix is None:
            print("skipped the folders that may not be written: running as the superuser without setpriv")
        else:
            cases += [
                ("in place, folder not writable", prefix, "shut/asks.xlsx", [],
                 f"工作簿 shut/asks.xlsx 无法保存：文件夹 {absolute('shut')} 不可写入（没有写入权限）；未保存"),
                ("-o into a folder not writable", prefix, "asks.xlsx", ["-o", "out/shut/book.xlsx"],
                 f"工作簿 out/shut/book.xlsx 无法保存：文件夹 {absolute('out/shut')} 不可写入（没有写入权限）；未保存"),
            ]
        for name, pre, book, out, line in cases:
            asked = requests()
            before = digest(book)
            r = run(peer_env, pre + [brivex, "calc", book, "--trust"] + out)
            said = (r.stdout + r.stderr).splitlines()
            if line is None:
                check(f"cannot save, {name}: saved, asked once", (0, 1), (r.returncode, requests() - asked))
            else:
                check(f"cannot save, {name}: one line, exit 1", (1, ["brivex: " + line]), (r.returncode, said))
                check(f"cannot save, {name}: nothing asked of the peer", 0, requests() - asked)
            check(f"cannot save, {name}: the book as it was", before, digest(book))
        check("cannot save: no file left", [], glob.glob("out/.brivex-tmp-*") + glob.glob("shut/.brivex-tmp-*"))

        if prefix is not None:
            # The dialog: OK refused, the window open with the text typed;
            # the folder opened meanwhile, a second OK saves it.
            new_book("shut/dialog.xlsx")
            os.chmod("shut", 0o755)
            os.chmod("shut/dialog.xlsx", 0o666)
            os.chmod("shut", 0o555)
            fifo = os.path.abspath("step.fifo")
            if os.path.exists(fifo):
                os.unlink(fifo)
            os.mkfifo(fifo, 0o666)
            os.chmod(fifo, 0o666)
            steps = answers("kept.json", [{"set": "text", "value": "kept"}, {"press": "ok"}, {"press": "ok"}])
            p = start(dict(env, BRIVEX_TEST_STEP_FIFO=fifo),
                      prefix + [brivex, "dialog", "tts", "shut/dialog.xlsx", "--cell", "Sheet1!A1", "--answers", steps])
            def holding():
                try:
                    return any(os.readlink(f"/proc/{p.pid}/fd/{fd}") == fifo for fd in os.listdir(f"/proc/{p.pid}/fd"))
                except OSError:
                    return False

            for step in range(4):  # before each of the three steps, and at the end
                with HeldAt(fifo, p) as at:
                    check(f"dialog, folder not writable: step {step + 1} reached", True, at.held)
                    # Its open of the FIFO done: this writer lets go of this
                    # hold and no other.
                    wait_for(lambda: holding() or p.poll() is not None, "the hold")
                    if step == 2:  # the first OK refused (its insertion runs before the next step)
                        os.chmod("shut", 0o777)
                wait_for(lambda: not holding() or p.poll() is not None, "the step to go on")
            out, _ = p.communicate(timeout=600)
            refusal = ("[错误] 插入公式失败: 工作簿 shut/dialog.xlsx 无法保存：文件夹 "
                       f"{absolute('shut')} 不可写入（没有写入权限）；未保存")
            said = [line for line in out.splitlines() if line.startswith("[错误]") or not line.startswith("[")]
            check("dialog, folder not writable: told at OK, saved at the second",
                  (0, [refusal, "已保存 shut/dialog.xlsx", 'Sheet1!A1: =bt_tts("kept")']), (p.returncode, said))
            check("dialog, folder not writable: the formula of the text typed before", '=bt_tts("kept")',
                  cells("shut/dialog.xlsx")[1].get("A1"))
            os.unlink(fifo)
        os.chmod("shut", 0o755)
        os.chmod("out/shut", 0o755)
    finally:
        peer.kill()
        peer.wait()


def trust_written_under_the_lock(brivex, env):
    """The trust entry of a save is written before the book's lock is let
    go: while the first writer of a trusted book waits for the trust list
    (its lock held here), a second writer waits for the book; let go, both
    saves are in the book and it is trusted as it is."""
    trust_list = os.path.join(env["XDG_DATA_HOME"], "brivexpy", "trusted-workbooks.json")
    book = os.path.realpath("shared.xlsx")
    new_book(book)
    with open(trust_list, "w") as f:
        json.dump({"workbooks": [{"path": book, "sha256": digest(book)}]}, f)
    read = digest(book)

    def tts(cell):
        return [brivex, "dialog", "tts", book, "--cell", f"Sheet1!{cell}", "--answers",
                answers(f"under{cell}.json", [{"set": "text", "value": cell}, {"press": "ok"}])]

    with HeldLock(trust_list):
        first = start(env, tts("A1"))
        # Saved: it waits for the trust list now, the book's lock held.
        wait_for(lambda: digest(book) != read or first.poll() is not None, "the first save")
        second = start(env, tts("A2"))
        wait_for(lambda: temporaries() or second.poll() is not None, "the second writer's new file")
        check("trust under the lock: the second writer waits", None, second.poll())
    codes = [p.wait(timeout=600) for p in (first, second)]
    with open(trust_list) as f:
        listed = {(e["path"], e["sha256"]) for e in json.load(f)["workbooks"]}
    check("trust under the lock: both saved, trusted", ([0, 0], {"A1": '=bt_tts("A1")', "A2": '=bt_tts("A2")'}, True),
          (codes, {c: v for c, v in cells(book)[1].items() if c != "Z9"}, (book, digest(book)) in listed))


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
    check("many at once: no file left beside the book", [], temporaries() + lock_files())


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
        lock_across_look_and_rename(brivex, env)
        lock_refused_and_stale(brivex, env)
        read_only_books(brivex, env)
        long_names(brivex, env)
        many_at_once(brivex, env, args.rounds)
        trusted_books_at_once(brivex, env, max(2, args.rounds // 3))
        hard_links(brivex, env)
        read_only_outside_work(brivex, env)
        saves_that_cannot_happen(brivex, env)
        one_trusted_book_many_writers(brivex, env, max(2, args.rounds // 4))
        trust_written_under_the_lock(brivex, env)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
