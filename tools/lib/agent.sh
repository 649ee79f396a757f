# A headless agent signed in to the development control plane, everything on loopback; for the
# demo and the benchmarks. Sourced after common.sh, never run; HOME and XDG_RUNTIME_DIR must
# already point at temporary folders.
#   start_devplane BUILD STATE LOG [ombrix-devplane options...]
#       the control plane on a free loopback port, approving sign-ins at once; points every
#       deployment setting at loopback (OMBRIX_WEB_URL may be set again after). DEVPLANE_PID.
#   start_headless_agent BUILD LOG
#       the agent, ready on its socket, with a browser opener that does nothing on PATH, so that
#       `ombrix auth login --yes` signs in. AGENT_PID.
#   listening_port        reads `ombrix connect` output, prints the local proxy's port
#   signed_in_agent BUILD WORK
#       both of the above with WORK/state.yaml, no sign-in page, and `ombrix auth login` done;
#       their processes join PIDS. AGENT_PID.

start_devplane() {
  local build=$1 state=$2 log=$3 port
  shift 3
  port=$(free_port)
  "$build/ombrix-devplane" --state "$state" --listen "127.0.0.1:$port" --auto-approve "$@" >"$log" 2>&1 &
  DEVPLANE_PID=$!
  wait_for "curl -s -o /dev/null http://127.0.0.1:$port/"
  export OMBRIX_API_URL=http://127.0.0.1:$port OMBRIX_WEB_URL=http://127.0.0.1:9 OMBRIX_ASSETS_URL=http://127.0.0.1:9 \
    OMBRIX_HOME_URL=http://127.0.0.1:9 OMBRIX_PROBE_ADDR=127.0.0.1:9
}

start_headless_agent() {
  local build=$1 log=$2 bin="$HOME/.local/bin-stubs"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  "$build/ombrix" agent --headless >"$log" 2>&1 &
  AGENT_PID=$!
  wait_for "test -S $XDG_RUNTIME_DIR/OmbrixDesktopApp"
  # No desktop browser here: the control plane approves at once.
  mkdir -p "$bin" && printf '#!/bin/sh\nexit 0\n' >"$bin/xdg-open" && chmod +x "$bin/xdg-open"
  export PATH=$bin:$PATH
}

listening_port() { sed -n 's/.*Listening on 127.0.0.1:\([0-9]*\).*/\1/p'; }

signed_in_agent() {
  local build=$1 work=$2
  # No sign-in page: its fixed port may be held by another run.
  start_devplane "$build" "$work/state.yaml" /dev/null --web-listen ""
  PIDS+=($DEVPLANE_PID)
  start_headless_agent "$build" /dev/null
  PIDS+=($AGENT_PID)
  "$build/ombrix" auth login --yes >/dev/null
}
