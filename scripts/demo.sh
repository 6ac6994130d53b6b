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

# --- Link parsing: paste links on "多多链接" and "淘宝链接" and parse them ---
# The import dialog is 400 x 400 and centred on the 1366 x 768 screen, so its
# text area and "确认导入" stand at fixed places; the page's buttons stand in
# its top row. Each run ends with the header balance lowered by what was parsed.
link_run() {   # nav_y name links...
  local nav_y="$1" name="$2"
  shift 2
  xdotool mousemove 94 "$nav_y" click 1
  sleep 1
  xdotool mousemove 236 73 click 1          # "导入链接"
  sleep 1
  xdotool mousemove 683 300 click 1         # the text area of the dialog
  for link in "$@"; do xdotool type --delay 2 "$link"; xdotool key Return; done
  import -window root "$out/${name}-import.png"
  echo "screenshot: $out/${name}-import.png"
  xdotool mousemove 638 555 click 1         # "确认导入"
  sleep 1.5
  xdotool key Return                        # closes "导入成功"
  sleep 0.5
  xdotool mousemove 316 73 click 1          # "开始解析"
  sleep 4
  import -window root "$out/${name}-parsed.png"
  echo "screenshot: $out/${name}-parsed.png"
}
pdd_host="$(sed -n 's/.*"pdd_mobile_host": "\([^"]*\)".*/\1/p' "$bin/settings.json")"
link_run 414 duolink "http://$pdd_host/goods.html?goods_id=602100000000" \
  "https://mobile.yangkeduo.com/goods.html?goodsId=602100001117&from=share" "goods_id=602100002234"
echo "Pinduoduo goods files: $(find "$bin/pdd" -name '*.txt' 2>/dev/null | wc -l)"
link_run 470 taolink "https://item.taobao.com/item.htm?id=501" "https://item.taobao.com/item.htm?spm=a1&id=505" \
  "https://detail.tmall.com/item.htm?id=507" "https://item.taobao.com/item.htm?id=509"
echo "Taobao goods files: $(find "$bin/tb" -name '*.txt' 2>/dev/null | wc -l)"
# --- end of link parsing ---
