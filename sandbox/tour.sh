#!/usr/bin/env bash
# A guided tour of pvxctl against pvx-sandbox, on this machine only.
#   sandbox/tour.sh BINDIR      (BINDIR holds pvxctl and pvx-sandbox)
# Starts the sandbox on a free port with its state in a temporary directory, points pvxctl at it
# through a temporary HOME, walks through the main job, and stops the sandbox again.
set -euo pipefail
bin=$(realpath "${1:?usage: sandbox/tour.sh BINDIR}")
for program in pvxctl pvx-sandbox; do
  [[ -x $bin/$program ]] || { echo "tour: $bin/$program not found" >&2; exit 1; }
done

work=$(mktemp -d)
sandbox_pid=""
stop_sandbox() {
  if [[ -n $sandbox_pid ]]; then
    kill -INT "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    sandbox_pid=""
  fi
}
trap 'stop_sandbox; rm -rf "$work"' EXIT

export HOME=$work/home PVX_PLUGIN_DIR=$work/plugins
mkdir -p "$HOME"

# Starts the sandbox with the given extra options and waits until it listens.
start_sandbox() {
  rm -f "$work/port"
  "$bin/pvx-sandbox" --listen 127.0.0.1:0 --port-file "$work/port" --state "$work/state.json" \
    --plugins "$work/registry" --message-interval 2 "$@" >"$work/sandbox.log" 2>&1 &
  sandbox_pid=$!
  for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
  [[ -s $work/port ]] || { cat "$work/sandbox.log"; exit 1; }
}

bold="" plain=""
if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; fi
step() { printf '\n%s== %s%s\n' "$bold" "$1" "$plain"; [[ -z ${2:-} ]] || printf '%s\n' "$2"; }
# The command line as one would type it: words with spaces or wildcards in single quotes.
show() {
  local line='$ pvxctl' word
  for word in "$@"; do
    if [[ $word =~ [[:space:]*?\"\'\$] ]]; then line+=" '${word//\'/\'\\\'\'}'"; else line+=" $word"; fi
  done
  printf '\n%s\n' "$line"
}
# Shows a command and runs it.
run() {
  show "$@"
  "$bin/pvxctl" "$@"
}
# The same for a command that must be refused; the refusal is shown and the tour goes on.
run_refused() {
  show "$@"
  if "$bin/pvxctl" "$@" 2>"$work/refusal"; then
    echo "tour: expected this command to be refused" >&2
    exit 1
  fi
  printf '(refused as it should be: %s)\n' "$(tail -n 1 "$work/refusal")"
}
id_of() { sed -n 's/^ID: *//p' | head -n 1; }

start_sandbox
url="http://127.0.0.1:$(cat "$work/port")"
export PVX_REGISTRY_URL=$url
step "A sandbox platform" \
  "pvx-sandbox serves the dashboard, the agent link and a plugin registry on $url,
with a sample fleet. pvxctl finds it through its credentials file, which login writes."
sed -n '/Dashboard/,/Signing key/p' "$work/sandbox.log"

step "Log in" "The key is checked against the server before it is stored."
run login sandbox-key --server "$url"

step "Agents and their labels"
run agents list
run agents show agt-7f3a9c21
run agents label add agt-7f3a9c21 owner platform-team
run agents label list agt-7f3a9c21

step "Transfers" "A transfer runs on an agent; the sandbox moves it from pending to completed."
created=$(run transfers create --agent agt-2d9e6f10 --source /data/exports/customers.csv \
  --dest sftp://ingest.partner.example/in/ --retention 90d --encryption aes256)
echo "$created"
transfer=$(id_of <<<"$created")
run transfers list --limit 5
run transfers show "$transfer"

step "Send a file" "send turns a local file into a transfer for the chosen agent."
printf 'invoice,amount\n2025-0417,1200.00\n' >"$work/invoices.csv"
sent=$(run send "$work/invoices.csv" --to sftp://erp.corp.example/import/ --agent agt-7f3a9c21)
echo "$sent"
sleep 2
run transfers status "$(id_of <<<"$sent")"

step "Jobs from a template" "A template's {placeholders} are filled from --var and its defaults."
run templates show tpl-1d2c3b4a
job=$(run jobs create --template tpl-1d2c3b4a --agent agt-2d9e6f10 --name "billing backup" \
  --schedule "30 1 * * *" --var database=billing)
echo "$job"
run jobs show "$(id_of <<<"$job")"
run_refused jobs create --template tpl-1d2c3b4a --agent agt-2d9e6f10 --name broken \
  --schedule "30 1 * * *"

step "File-watch triggers"
run trigger list
run trigger show trg-51a7e0c3

step "The audit log" "Every change above was recorded in a SHA-256 hash chain."
run audit log list --limit 6
run audit verify
run audit chain status

step "A tampered audit log" \
  "Restart the sandbox on the same state file with --tamper 12: entry 12 is edited behind the
chain's back, as someone with database access might."
stop_sandbox
start_sandbox --tamper 12
url="http://127.0.0.1:$(cat "$work/port")"
export PVX_REGISTRY_URL=$url
"$bin/pvxctl" config set server-url "$url" >/dev/null
show audit verify
if "$bin/pvxctl" audit verify; then
  echo "tour: the tampered chain should not verify" >&2
  exit 1
fi
echo "(exit status 1: the chain is broken at entry 12)"

step "Plugins" "Packages are checked against their published SHA-256 before they are unpacked."
run plugin search notifier
run plugin install csv-export
run_refused plugin install s3-archiver
run plugin install slack-notifier --no-verify
run plugin list

step "The agent link" "connect acts as an agent until interrupted; here for four seconds."
show connect
"$bin/pvxctl" connect 2>&1 &
link=$!
sleep 4
kill -INT "$link"
wait "$link" || true

step "Done" "Stopping the sandbox."
stop_sandbox
tail -n 1 "$work/sandbox.log"
