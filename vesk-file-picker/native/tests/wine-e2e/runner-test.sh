#!/usr/bin/env bash
# Tests run-wine-dialogs.sh itself, with fake-wine/wine in place of Wine: a case
# whose dialog never appears must fail as soon as the program reports it, and
# the next case's dialog must still be answered (it waits 10 s, half the time
# the driver waits for a dialog to appear). Run it through wine-run.sh --host.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-runner-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

out=$(PATH="$here/fake-wine:$PATH" "$here/run-wine-dialogs.sh" \
  --program "$work/program.exe" --library "$work/library.dll" --screenshots "$work" 2>&1)
status=$?
printf '%s\n' "$out"

failed=0
check() {
  if ! grep -qxF "$1" <<<"$out"; then
    echo "runner-test: no line '$1'"
    failed=1
  fi
}
check "run-wine-dialogs: the dialog 'Vesk never shown' never appeared"
check "FAIL never shown: no window titled as the dialog was seen"
check "ok shown"
if [ "$status" != 1 ]; then
  echo "runner-test: the runner's exit status is $status, not 1"
  failed=1
fi
[ $failed = 0 ] && echo "runner-test: passed"
exit $failed
