#!/usr/bin/env bash
# Builds the program and runs it against the local stand-in service. Without a
# display it runs under Xvfb, signs in with the sample account and saves
# screenshots of the sign-in form and of the main window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"

build="${CATALOGDESK_DEMO_BUILD:-$root/build/demo}"
out="$root/demo-run"
mkdir -p "$out"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCATALOGDESK_TESTS=OFF
cmake --build "$build" --target catalogdesk standin_service -j "$(nproc 2>/dev/null || echo 2)"

bin="$build/bin"
cd "$bin"

# The stand-in picks a free port and writes the program's settings for it.
"$bin/standin_service" --port 0 --write-settings "$bin/settings.json" > "$out/standin.log" 2>&1 &
standin=$!
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$standin" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$bin/settings.json" ] && grep -q listening "$out/standin.log" && break
  sleep 0.1
done
echo "stand-in service: $(head -n 1 "$out/standin.log")"

if [ -n "${DISPLAY:-}" ] && [ -z "${CATALOGDESK_DEMO_HEADLESS:-}" ]; then
  "$bin/catalogdesk"
  exit 0
fi

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp > "$out/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done

start=$(date +%s.%N)
"$bin/catalogdesk" > "$out/catalogdesk.log" 2>&1 &
app=$!

# Wait for the sign-in form (the window title changes when it is shown).
for _ in $(seq 100); do
  xdotool search --name "mart-edition" > /dev/null 2>&1 && break
  sleep 0.05
done
ready=$(date +%s.%N)
awk -v a="$start" -v b="$ready" 'BEGIN { printf "start to sign-in window: %.2f s\n", b - a }'
sleep 0.5
import -window root "$out/signin.png"
echo "screenshot: $out/signin.png"

# Sign in with the sample account: fill both entries and press Enter.
win=$(xdotool search --name "mart-edition" | head -n 1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
geo=$(xdotool getwindowgeometry --shell "$win")
eval "$geo"
xdotool mousemove $((X + 280)) $((Y + 70)) click --repeat 3 1 key ctrl+a type "13800000000"
xdotool mousemove $((X + 280)) $((Y + 110)) click 1 key ctrl+a type "demo1234"
xdotool key Return
sleep "${CATALOGDESK_DEMO_WAIT:-4}"
import -window root "$out/main.png"
echo "screenshot: $out/main.png"

# Queue the first page for download ("全选", "下载"), close the box, then
# start the download list ("开始下载") and count the goods files written.
xdotool mousemove 1135 168 click 1
sleep 0.3
xdotool mousemove 1315 168 click 1
sleep 1
import -window root "$out/queued.png"
echo "screenshot: $out/queued.png"
xdotool key Return
sleep 0.5
xdotool mousemove 94 190 click 1
sleep 0.5
xdotool mousemove 403 73 click 1
sleep 3
echo "goods files written: $(find "$bin/download" -name '*.txt' 2>/dev/null | wc -l)"

# The other pages: the navigation buttons stand at fixed places in the bar.
for page in "190:downloads" "302:settings"; do
  y="${page%%:*}"; name="${page##*:}"
  xdotool mousemove 94 "$y" click 1
  sleep 1
  import -window root "$out/$name.png"
  echo "screenshot: $out/$name.png"
done

# --- History export ---------------------------------------------------------
# Open "历史记录", press "导出所有历史记录" and count the goods files under
# "download" once the export has ended (goods the download list has already
# written are found present and left as they are).
before=$(find "$bin/download" -name '*.txt' 2>/dev/null | wc -l)
xdotool mousemove 94 246 click 1
sleep 0.5
xdotool mousemove 245 73 click 1
for _ in $(seq 300); do
  grep -q "消费停止" "$out/catalogdesk.log" && break
  sleep 0.1
done
sleep 0.5
import -window root "$out/history.png"
echo "screenshot: $out/history.png"
after=$(find "$bin/download" -name '*.txt' 2>/dev/null | wc -l)
echo "history export: $after goods files under download ($((after - before)) new), $(grep -c '^解析错误' "$out/catalogdesk.log") rows skipped"
