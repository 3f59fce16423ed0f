"""Gives every character of a text that the display's keyboard map lacks a
key of its own, and keeps it there.

    bind_keys.py TEXT

xdotool types a character the map lacks by binding a spare key to it for
the moment of the key press and unbinding it at once; a window that reads
the key a little late (a busy machine) looks it up after the unbinding and
finds nothing, and the character is lost. A character bound here stays
bound (the test displays run with -noreset, so the binding outlives the
last client), and xdotool then presses its key as it presses any other.
Characters already in the map are left alone. A display has few spare
keys (about twenty on Xvfb's map), and xdotool needs one of them for its
own binding: the last RESERVE are never taken, and a text needing more
ends with exit status 1, naming the first character left without a key,
before anything is bound. Talks to libX11 through ctypes: nothing to
install.
"""
import ctypes
import sys

RESERVE = 2  # spare keys left to xdotool


def keysym(ch):
    """The keysym X gives the character: Latin-1 keysyms are the code
    point, any other character is 0x1000000 + the code point."""
    code = ord(ch)
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x1000000 + code


def main():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("bind_keys.py: cannot open the display")
    low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    x.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    count = high.value - low.value + 1
    table = x.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    width = per.value
    rows = [[table[i * width + j] for j in range(width)] for i in range(count)]
    x.XFree(table)
    held = {sym for row in rows for sym in row}
    spare = [low.value + i for i, row in enumerate(rows) if not any(row)]
    wanted = [ch for ch in dict.fromkeys(sys.argv[1]) if ch not in "\t\n" and keysym(ch) not in held]
    if len(wanted) > len(spare) - RESERVE:
        sys.exit(f"bind_keys.py: no spare key left for “{wanted[max(len(spare) - RESERVE, 0)]}”")
    for ch in wanted:
        # The character on the key alone and with Shift held.
        both = min(width, 2)
        syms = (ctypes.c_ulong * width)(*([keysym(ch)] * both + [0] * (width - both)))
        x.XChangeKeyboardMapping(display, spare.pop(), width, syms, 1)
    x.XSync(display, 0)
    x.XCloseDisplay(display)


if __name__ == "__main__":
    main()
