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

# Every run starts from a fresh state: no store, cache, goods files or key of
# an earlier run, so the figures below count this run's work only.
rm -rf "$bin/cache.db" "$bin/cache.db-wal" "$bin/cache.db-shm" "$bin/my_cache" "$bin/download" "$bin/pdd" \
  "$bin/tb" "$bin/filter_words.txt" "$bin/nav.json" "$bin/pdd_category.json" "$bin/settings.json" "$out"/*.png
export XDG_CONFIG_HOME="$out/config"
rm -rf "$XDG_CONFIG_HOME"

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
xdotool mousemove 1135 197 click 1
sleep 0.3
xdotool mousemove 1315 197 click 1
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

# --- Summary workbook ("商品处理") ------------------------------------------
# The page's button, then the folder chooser: the download folder's goods
# files (through an ASCII link, as xdotool types) become one workbook.
xdotool mousemove 94 358 click 1
sleep 1
import -window root "$out/workbook-page.png"
echo "screenshot: $out/workbook-page.png"
ln -sfn "$bin/download/默认" "$out/goods-files"
rm -f "$bin/download/默认/所有商品数据汇总.xlsx"
xdotool mousemove "${CATALOGDESK_DEMO_WORKBOOK_X:-777}" "${CATALOGDESK_DEMO_WORKBOOK_Y:-95}" click 1
sleep 1.5
import -window root "$out/workbook-chooser.png"
xdotool key ctrl+a type --delay 10 "$out/goods-files"
xdotool key Return
for _ in $(seq 150); do
  [ -s "$bin/download/默认/所有商品数据汇总.xlsx" ] && break
  sleep 0.1
done
sleep 1
import -window root "$out/workbook.png"
echo "screenshot: $out/workbook.png"
xdotool key Return
if [ -s "$bin/download/默认/所有商品数据汇总.xlsx" ]; then
  echo "workbook: $bin/download/默认/所有商品数据汇总.xlsx ($(stat -c %s "$bin/download/默认/所有商品数据汇总.xlsx") bytes)," \
       "copies in download/txt: $(find "$bin/download/txt" -name '*.txt' 2>/dev/null | wc -l)"
else
  echo "workbook: not made (see $out/workbook.png)"
fi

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

# ---- Self-update (only with CATALOGDESK_DEMO_UPDATE=1) ----------------------
# A copy of the program in demo-run/update-app is offered version 4 by a second
# stand-in, whose package holds a version-4 build (the modular packaging). The
# demo accepts the offer; the restart script waits for the old program to end,
# copies the package over the copy and starts it again as mart-edition4.
if [ -n "${CATALOGDESK_DEMO_UPDATE:-}" ]; then
  v4="${build}-v4"
  cmake -S "$root" -B "$v4" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCATALOGDESK_TESTS=OFF -DCATALOGDESK_MODULAR=ON
  cmake --build "$v4" --target catalogdesk -j "$(nproc 2>/dev/null || echo 2)"
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  app=""
  appdir="$out/update-app"
  rm -rf "$appdir" && mkdir -p "$appdir"
  cp "$bin/catalogdesk" "$appdir/" && cp -R "$bin/image" "$appdir/"
  # Stripped copies keep the package small.
  stage="$out/update-package"
  rm -rf "$stage" && mkdir -p "$stage"
  pkg=()
  for f in "$v4/bin/catalogdesk" "$v4"/bin/*.so; do
    [ -e "$f" ] || continue
    strip -s -o "$stage/$(basename "$f")" "$f" 2>/dev/null || cp "$f" "$stage/"
    pkg+=(--package-file "$(basename "$f")=$stage/$(basename "$f")")
  done
  "$bin/standin_service" --port 0 --published-version 4 "${pkg[@]}" --write-settings "$appdir/settings.json" \
    > "$out/standin-update.log" 2>&1 &
  standin2=$!
  trap 'cleanup; kill "$standin2" 2>/dev/null || true' EXIT
  for _ in $(seq 600); do grep -q listening "$out/standin-update.log" && break; sleep 0.1; done
  (cd "$appdir" && exec ./catalogdesk > "$out/update-old.log" 2>&1) &
  app=$!
  for _ in $(seq 100); do xdotool search --name "更新提示" > /dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
  import -window root "$out/update-offer.png"
  echo "screenshot: $out/update-offer.png"
  xdotool key Return   # "是": download, unpack, copy, restart
  for _ in $(seq 300); do xdotool search --name "mart-edition4" > /dev/null 2>&1 && break; sleep 0.1; done
  sleep 1
  import -window root "$out/update-restarted.png"
  echo "screenshot: $out/update-restarted.png"
  wait "$app" 2>/dev/null || true
  app=""
  if newwin=$(xdotool search --name "mart-edition4" | head -n 1) && [ -n "$newwin" ]; then
    echo "restarted as: $(xdotool getwindowname "$newwin")"
    app=$(xdotool getwindowpid "$newwin" 2>/dev/null || true)
  else
    echo "the program did not start again as version 4 (see $out/update-old.log)"
  fi
fi
