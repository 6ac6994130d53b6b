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

# ---- Batch submission on "过虑设置" ----------------------------------------
# Submits the folder that holds most of the goods files the download list
# wrote. The folder chooser gets an ASCII link to it, since xdotool types
# Chinese folder names unreliably.
batch_src=$(find "$bin/download" -name '*.txt' -printf '%h\n' 2>/dev/null | sort | uniq -c | sort -rn | head -n 1 | sed 's/^ *[0-9]* //')
if [ -n "$batch_src" ]; then
  batch_dir="$out/batch-goods"
  rm -f "$batch_dir"
  ln -s "$batch_src" "$batch_dir"
  posted_before=$(grep -c 'POST /api/jxJobsApi/save' "$out/standin.log" || true)
  xdotool mousemove 94 302 click 1
  sleep 1
  xdotool mousemove "${CATALOGDESK_DEMO_BATCH_X:-777}" "${CATALOGDESK_DEMO_BATCH_Y:-92}" click 1
  sleep 1.5
  xdotool type --delay 20 "$batch_dir"
  sleep 0.5
  xdotool key Return
  sleep 0.5
  # The first Return may only take the completion of the typed path.
  xdotool search --name "选择包含TXT文件的文件夹" > /dev/null 2>&1 && xdotool key Return
  sleep 3
  import -window root "$out/batch.png"
  echo "screenshot: $out/batch.png"
  posted=$(( $(grep -c 'POST /api/jxJobsApi/save' "$out/standin.log" || true) - posted_before ))
  submitted=$(grep -c 'POST /api/user/uploadSaveNoScore' "$out/standin.log" || true)
  echo "batch submission of $(find "$batch_src" -maxdepth 1 -iname '*.txt' | wc -l) goods files: $posted posted to the job store, $submitted submitted to the service (goods the download list recorded are not submitted again)"
  xdotool key Return
else
  echo "batch submission skipped: the download list wrote no goods files"
fi
