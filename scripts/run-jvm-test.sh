#!/usr/bin/env bash
# Runs JUnit 5 test classes in a real JVM with JNI checking switched on.
# usage: run-jvm-test.sh JAVA LIBRARY_PATH CLASS_DIR JUNIT_JAR [junit options...]
# Fails when the tests fail or when the JVM reports any JNI misuse.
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
if grep -nE "WARNING in native method|FATAL ERROR in native method|WARNING: JNI|SIGPIPE handler modified" "$log"; then
  echo "run-jvm-test: the JVM reported JNI misuse or a changed signal handler" >&2
  status=1
fi
exit $status
