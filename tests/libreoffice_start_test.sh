#!/usr/bin/env bash
# The one start of LibreOffice every test shares (libreoffice.sh), against a
# stand-in that behaves as LibreOffice does when it goes wrong: one that
# dies by a signal while it starts is started once more with a fresh
# profile, and the script says so; one that dies after it has reported on a
# file, or could not read one, or ends with an error of its own, is not
# started again. Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The stand-in: notes each start (its profile argument) in starts.txt, then
# does what $STANDIN says for that start, the first word for the first start
# and the second for any later one: ok (prints a conversion), abort (dies by
# SIGABRT at once), kill (SIGKILL), read-abort (reports a conversion, then
# aborts), unread-abort (cannot read a file, then aborts), fail (exit 1).
cat > standin.sh <<'SH'
#!/usr/bin/env bash
ulimit -c 0
for a in "$@"; do [[ $a == -env:UserInstallation=* ]] && echo "${a#-env:UserInstallation=file://} HOME=$HOME" >> starts.txt; done
read -r -a modes <<< "$STANDIN"
n=$(wc -l < starts.txt)
mode="${modes[$(( n > 1 ? 1 : 0 ))]}"
case "$mode" in
  ok) echo "convert /w/a.xlsx -> /w/a.csv using filter : csv" ;;
  abort) echo "Warning: failed to launch javaldx"; kill -ABRT $$ ;;
  kill) kill -KILL $$ ;;
  read-abort) echo "convert /w/a.xlsx -> /w/a.csv using filter : csv"; kill -ABRT $$ ;;
  unread-abort) echo "Error: source file could not be loaded" >&2; kill -ABRT $$ ;;
  fail) echo "bad option" >&2; exit 1 ;;
esac
SH
chmod +x standin.sh
export BRIVEX_TEST_SOFFICE="$work/standin.sh"

# modes | exit | starts | said it started again | the conversion printed
while IFS='|' read -r modes code starts said printed; do
  [[ -z "$modes" ]] && continue
  rm -rf starts.txt profile profile-again
  touch starts.txt
  out="$(STANDIN="$modes" libreoffice profile --convert-to csv a.xlsx 2>err.txt)"
  rc=$?
  check "$modes" "$code|$starts|$said|$printed" \
    "$rc|$(wc -l < starts.txt)|$(grep -c 'starting it once more with a fresh profile' err.txt)|$(grep -c '^convert ' <<< "$out")"
done <<'CASES'
ok ok|0|1|0|1
abort ok|0|2|1|1
kill ok|0|2|1|1
abort abort|134|2|1|0
read-abort ok|134|1|0|1
unread-abort ok|134|1|0|0
fail ok|1|1|0|0
CASES

# The second start has a profile of its own, made fresh; the notice names
# the signal and shows what the first start printed.
rm -rf starts.txt profile profile-again
touch starts.txt
mkdir -p profile-again && touch profile-again/left-over
STANDIN="abort ok" libreoffice profile --convert-to csv a.xlsx > /dev/null 2> err.txt
check "profiles: the first, then a fresh one; HOME with them" \
  "$work/profile HOME=$work/profile|$work/profile-again HOME=$work/profile-again|no" \
  "$(paste -sd '|' starts.txt)|$([[ -e profile-again/left-over ]] && echo yes || echo no)"
check "the notice names the signal and what was printed" "1|1" \
  "$(grep -c 'ended by signal 6 before it read a file' err.txt)|$(grep -c '| Warning: failed to launch javaldx' err.txt)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
