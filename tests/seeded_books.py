"""What the seeded random-book tests share: running the books side by side,
shrinking the first failing one to a small book that still fails, and
showing it. Each test gives its own book maker, check, smaller books and
text of a book."""
import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile


def shrunk(case, smaller_cases, check, budget):
    """The smallest case reached by taking, while any does, the first of
    smaller_cases(case) that check() still finds failing; at most `budget`
    checks. A check that cannot run (RuntimeError) counts as passing."""
    tries = [budget]

    def fails(c):
        if tries[0] <= 0:
            return False
        tries[0] -= 1
        try:
            return bool(check(c))
        except RuntimeError:
            return False

    changed = True
    while changed and tries[0] > 0:
        changed = False
        for smaller in smaller_cases(case):
            if fails(smaller):
                case, changed = smaller, True
                break
    return case


def run(name, make, check, smaller_cases, show, summary, books=40, budget=60, extra_args=None):
    """The command line of a seeded test: BRIVEX [--books N] [--first S]
    [--jobs J]. make(seed) gives a case; check(brivex, case, work) the lines
    where it fails (none when it passes); summary(seeds, passed, failed) the
    closing line's text. Exit status 1 when a book failed."""
    ap = argparse.ArgumentParser()
    ap.add_argument("brivex")
    ap.add_argument("--books", type=int, default=books)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    if extra_args:
        extra_args(ap)
    args = ap.parse_args()
    brivex = os.path.realpath(args.brivex)
    home = tempfile.mkdtemp(prefix=name + ".")
    os.environ.update(XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                      BRIVEX_NO_BROWSER="1")
    os.environ.pop("DISPLAY", None)
    try:
        seeds = range(args.first, args.first + args.books)
        if getattr(args, "show", False):
            for s in seeds:
                print(show(make(s)))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda s: (s, check(brivex, make(s), os.path.join(home, str(s)))), seeds))
        failed = [(s, d) for s, d in results if d]
        for seed, _ in failed[:1]:
            work = os.path.join(home, f"shrink{seed}")
            small = shrunk(make(seed), smaller_cases, lambda c: check(brivex, c, work), budget)
            print(show(small))
            for line in (check(brivex, small, work) or ["(passes once shrunk)"])[:20]:
                print("  " + line)
        print(summary(seeds, len(results) - len(failed), len(results))
              + (f"; failing seeds: {' '.join(str(s) for s, _ in failed)}" if failed else ""))
        return 1 if failed else 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit("a module of the seeded book tests")
