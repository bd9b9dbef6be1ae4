#!/usr/bin/env bash
# Runs JUnit 5 test classes in a real JVM with JNI checking switched on.
# usage: run-jvm-test.sh JAVA LIBRARY_PATH CLASS_DIR JUNIT_JAR [junit options...]
# Fails when the tests fail or when the JVM reports any JNI misuse.
#
# The JVM's periodic signal-handler check ("Warning: SIGxxx handler modified!")
# is not read here: it samples the handlers every 50 ms and so also catches a
# change that is undone within a fraction of a millisecond (GLib ignores SIGPIPE
# while it sets up its socket type, and the file-dialog library puts the
# handler back). The tests that can cause such a change compare every signal's
# disposition before and after each test themselves (KeepsSignalDispositions).
set -u
java=$1 libpath=$2 classes=$3 junit=$4
shift 4
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni -XX:+DisplayVMOutputToStderr \
  -Djava.library.path="$libpath" \
  -jar "$junit" --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests \
  --class-path "$classes" "$@" >"$log" 2>&1
status=$?
cat "$log"
if grep -nE "WARNING in native method|FATAL ERROR in native method|WARNING: JNI" "$log"; then
  echo "run-jvm-test: the JVM reported JNI misuse" >&2
  status=1
fi
exit $status
