#!/usr/bin/env bash
# libreoffice.sh PROFILE ARG...: LibreOffice, headless, on files a test
# wrote; every test that starts LibreOffice (scripts and C++ tests alike)
# starts it here. PROFILE is a folder of the test's own (made when missing)
# that holds LibreOffice's profile and is its HOME; ARG... are LibreOffice's
# arguments (--convert-to ... FILE...). What LibreOffice prints, both
# streams, comes out on standard output, and its exit status is this one's.
#
# On a busy machine LibreOffice now and then dies by a signal while it
# starts (an abort before it has said a word about any file). Such a run is
# made once more, with a fresh profile, and this script says so on standard
# error. A run that has reported on one of the files ("convert FILE ...", or
# "Error: ..." when a file could not be read) is never repeated: what it
# did with the test's files stands, and a file it could not read fails at
# once. BRIVEX_TEST_SOFFICE names another program to run in LibreOffice's
# place (the test of this script).
set -u
profile="$(realpath -m "$1")"  # LibreOffice takes the profile as a file:// address
shift
program="${BRIVEX_TEST_SOFFICE:-/usr/bin/soffice}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# start FOLDER: one run of LibreOffice with its profile in FOLDER; what it
# printed in $log, its exit status returned.
start() {
  local home="$1"
  shift
  mkdir -p "$home"
  HOME="$home" "$program" --headless --norestore "-env:UserInstallation=file://$home" "$@" > "$log" 2>&1
}
start "$profile" "$@"
rc=$?
# A signal ends a program with 128 + its number: LibreOffice's launcher
# passes on the end of the office process that way too.
if (( rc > 128 && rc <= 128 + 64 )) && ! grep -qE '^(convert |Error:)' "$log"; then
  {
    echo "libreoffice.sh: LibreOffice ended by signal $((rc - 128)) before it read a file; what it printed:"
    sed 's/^/  | /' "$log"
    echo "libreoffice.sh: starting it once more with a fresh profile"
  } >&2
  again="$profile-again"
  rm -rf "$again"
  start "$again" "$@"
  rc=$?
fi
cat "$log"
exit "$rc"
