# Shared by the install tests (sourced): a scratch folder, failure bookkeeping, waiting for output,
# and what an install of Duskreel holds.

app_id=com.ferrow.duskreel
failures=0
started=()

work=$(mktemp -d)
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Some are not this shell's children: wait for them to be gone before the display goes.
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_eq() {
  local what=$1 expected=$2 actual=$3
  [ "$expected" = "$actual" ] || fail "$what: expected [$expected], got [$actual]"
}

# Ends the test: the number of failures decides.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "ok"
}

# Waits until a file holds the text (a fixed string) past its first <skip> bytes.
wait_for_text() {
  local file=$1 text=$2 seconds=${3:-30} skip=${4:-0}
  local tries=$((seconds * 10))
  while [ "$tries" -gt 0 ]; do
    tail -c "+$((skip + 1))" "$file" 2>/dev/null | grep -qF -- "$text" && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# The value of a key in a desktop entry's main group.
entry_value() {
  sed -n "/^\[Desktop Entry\]/,/^\[/s/^$2=//p" "$1" | head -n1
}

# The desktop program that a `duskreel` in a bin folder becomes: installed beside it under libexec.
desktop_program_of() {
  realpath -m "$(dirname "$1")/../libexec/duskreel/duskreel"
}

# The processes running this program file that this test started: other tests may run the same
# build's program at the same time, so only those with this test's own configuration folder count.
pids_of() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$1" ] || continue
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-}" &&
      echo "${proc#/proc/}"
  done
  return 0
}

# The files an install puts under its prefix.
installed_files() {
  local size
  echo "bin/duskreel"
  echo "bin/duskreel-service"
  echo "libexec/duskreel/duskreel"
  echo "share/applications/$app_id.desktop"
  echo "share/doc/duskreel/changelog.gz"
  echo "share/doc/duskreel/copyright"
  for size in 16 24 32 48 64 128 256 512; do
    echo "share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  done
  echo "share/icons/hicolor/scalable/apps/$app_id.svg"
  echo "share/man/man1/duskreel-service.1.gz"
  echo "share/man/man1/duskreel.1.gz"
  echo "share/metainfo/$app_id.metainfo.xml"
}

# cmake --install of the build tree into a prefix.
install_into() {
  local build=$1 prefix=$2
  if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    return 1
  fi
}

# A mapped window of the process with this exact title, once one shows up.
wait_for_window() {
  local pid=$1 title=$2 tries=300 window
  while [ "$tries" -gt 0 ]; do
    window=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# A PNG of the window once its page has painted (more than the background's one colour).
screenshot_painted() {
  local window=$1 file=$2 tries=150
  mkdir -p "$(dirname "$file")"
  while [ "$tries" -gt 0 ]; do
    import -window "$window" "$file" 2>/dev/null || true
    [ "$(identify -format '%k' "$file" 2>/dev/null || echo 1)" -gt 1 ] && return 0
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}

# Stores what a user who has been through the first-run introduction has, through the headless
# program on the same folders, so that screenshots show the screens rather than the introduction.
finish_first_run() {
  local headless=$1 out=$work/headless.out
  rm -f "$out"
  "$headless" >"$out" 2>"$work/headless.err" &
  local pid=$!
  wait_for_text "$out" "ready http" 30 || { kill "$pid"; fail "the headless program did not start"; return; }
  local url token
  url=$(sed -n 's/^ready \(http[^ ]*\).*/\1/p' "$out")
  token=${url##*t=}
  curl -sf -X POST -H "X-Ferrow-Token: $token" --data '{"key":"onboarded","value":"1"}' \
    "${url%%/\?*}/ipc/settings_set" >/dev/null || fail "cannot store the first-run setting: $(cat "$work/headless.err")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
