#!/usr/bin/env bash
# Checks scan.sh on small made-up artifact folders: one case per row, each in a fresh build folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

secret=fixture-pw-7c1d   # a made-up value, in the known list of these cases only
token=0f3c9a1e5b7d2468ace013579bdf8642
{
  cat "$here/known.txt"
  printf '\n# made-up password of the scan test\nvalue: %s\n' "$secret"
} >"$work/known.txt"

# Each case writes its fixture into $1 (a build folder) and names what the scan must print.
case_hit_in_log() {
  mkdir -p "$1/test-artifacts/bin.Suite.Case/temp-home-1/home/AppData/Local/Ombrix/Logs"
  printf '{"message":"start"}\n{"message":"Connected","password":"%s"}\n' "$secret" \
    >"$1/test-artifacts/bin.Suite.Case/temp-home-1/home/AppData/Local/Ombrix/Logs/main.log"
  expect_status=1
  expect=("LEAK bin.Suite.Case/temp-home-1/home/AppData/Local/Ombrix/Logs/main.log:2: made-up password of the scan test: fix…(15 chars)"
          "1 hits")
}
case_same_text_in_intended_output() {
  mkdir -p "$1/test-artifacts/bin.Suite.Case"
  printf 'Username: ann\nPassword: %s\n' "$secret" >"$1/test-artifacts/bin.Suite.Case/001-ombrix-auth-credentials.out.intended"
  expect_status=0
  expect=("0 hits (1 more in intended outputs)")
}
case_no_artifacts_folder() {
  mkdir -p "$1"
  expect_status=0
  expect=("secret scan: skipped")
}
case_noted_token_in_base64() {
  mkdir -p "$1/test-artifacts/secrets" "$1/test-artifacts/bin.Suite.Case"
  printf 'fixture token\t%s\nfixture short\ttok-1\n' "$token" >"$1/test-artifacts/secrets/bin.txt"
  printf 'header x: %s\nsaw tok-1\n' "$(printf 'user:%s' "$token" | base64 -w0)" >"$1/test-artifacts/bin.Suite.Case/001-curl.out"
  expect_status=1
  expect=("LEAK bin.Suite.Case/001-curl.out:1: fixture token (base64)" "1 noted values under 8 characters left out" "1 hits")
}
case_private_key_in_rotated_log() {
  mkdir -p "$1/test-artifacts/bin.Suite.Case"
  printf 'line\n{"key":"-----BEGIN EC PRIVATE KEY-----\\nMHc"}\n' | gzip >"$1/test-artifacts/bin.Suite.Case/main-1.log.gz"
  expect_status=1
  expect=("LEAK bin.Suite.Case/main-1.log.gz:2: PEM private key" "1 hits")
}
case_ctest_log_names_the_test() {
  mkdir -p "$1/test-artifacts" "$1/Testing/Temporary"
  printf '1/2 Test: bin.Suite.First\nok\n2/2 Test: bin.Suite.Second\nAuthorization: Bearer %s\n' "$token" \
    >"$1/Testing/Temporary/LastTest.log"
  expect_status=1
  expect=("LEAK ctest/LastTest.log:4 [bin.Suite.Second]: HTTP bearer credential" "1 hits")
}
case_clean_run() {
  mkdir -p "$1/test-artifacts/bin.Suite.Case"
  printf 'Bearer tokens are refreshed\npassword: [redacted]\n' >"$1/test-artifacts/bin.Suite.Case/002-agent.out"
  expect_status=0
  expect=("secret scan: 1 files" "0 hits")
}

failures=0
for c in hit_in_log same_text_in_intended_output no_artifacts_folder noted_token_in_base64 \
  private_key_in_rotated_log ctest_log_names_the_test clean_run; do
  build=$work/$c
  expect_status=0 expect=()
  "case_$c" "$build"
  output=$("$here/scan.sh" "$build" --known "$work/known.txt" 2>&1)
  status=$?
  problems=()
  [ "$status" = "$expect_status" ] || problems+=("exit status $status, expected $expect_status")
  for text in "${expect[@]}"; do
    [[ $output == *"$text"* ]] || problems+=("missing: $text")
  done
  # A hit is shown masked, never as the secret itself.
  [[ $output == *"$secret"* || $output == *"$token"* ]] && problems+=("a secret is printed in clear")
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL $c: ${problems[*]}"
    echo "$output" | sed 's/^/    /'
  else
    echo "ok   $c"
  fi
done
exit $((failures > 0))
