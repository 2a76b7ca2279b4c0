#!/usr/bin/env bash
# The program as a desktop citizen, in its real window (morvane_test_hooks runs a script in the page): the page gets
# the configured 1280x800 less the menu bar above it, the window and its dialogs carry the application icon, About
# shows the icon and the version, other commands answer while a file dialog stays open, and exports without a chosen
# folder land in the user's download folder (created when missing, XDG_DOWNLOAD_DIR followed), never in the
# temporary folder that the system wipes.
source "$(dirname "$0")/shell_lib.sh"
exe="$build_dir/test-hooks/Morvane.app/Contents/MacOS/morvane_test_hooks"
enter_sandbox "$@"

new_profile app
profile="$work/app"
home="$profile/home"
reports="$work/reports"
mkdir -p "$reports"
export GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory

clip="$work/clip.mp4"
ffmpeg -v error -f lavfi -i testsrc=size=160x90:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip"

# The collector: POST /<name> stores the body as reports/<name>; POST /has/<name> answers 1 once reports/<name>
# exists (the test's way to tell the page that something happened on the screen).
start_collector <<'EOF'
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        parts = self.path.strip("/").split("/")
        answer = b""
        if parts[0] == "has":
            answer = b"1" if os.path.exists(os.path.join(reports, os.path.basename(parts[-1]))) else b"0"
        else:
            tmp = os.path.join(reports, "." + os.path.basename(parts[-1]))
            with open(tmp, "wb") as f:
                f.write(body)
            os.replace(tmp, os.path.join(reports, os.path.basename(parts[-1])))
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
EOF

script="$work/script.js"
printf 'const cfg = %s;\n' "$(printf '{"collector":"%s","clip":"%s"}' "$collector" "$clip")" >"$script"
cat >>"$script" <<'EOF'
(async () => {
    if (window.__desktopTestRan) return;
    window.__desktopTestRan = true;
    const report = (name, text) => fetch(cfg.collector + '/' + name, {method: 'POST', body: text});
    const has = async name => (await (await fetch(cfg.collector + '/has/' + name, {method: 'POST'})).text()) === '1';
    const invoke = async (name, args) => {
        try {
            return {value: await window.__MORVANE__.invoke(name, args)};
        } catch (e) {
            return {error: String(e)};
        }
    };
    await report('size', window.innerWidth + 'x' + window.innerHeight);

    // A file dialog that the user leaves open...
    const dialog = invoke('plugin:dialog|open', {options: {title: 'Morvane test dialog'}});
    while (!(await has('dialog-open'))) await new Promise(r => setTimeout(r, 100));
    // ...does not hold up the other commands.
    const answers = [await invoke('get_export_path'), await invoke('read_clipboard_text'),
                     await invoke('get_local_video_info', {path: cfg.clip})];
    await report('while-dialog', JSON.stringify(answers));
    await report('dialog-closed', JSON.stringify(await dialog));
})();
EOF
export MORVANE_TEST_SCRIPT="$script"
start_app app
wait_until 120 "the page's size" test -f "$reports/size"
[[ "$(cat "$reports/size")" =~ ^1280x(7[5-9][0-9])$ ]] || fail "the page got $(cat "$reports/size"), not 1280 wide below a menu bar"

# The log names the bundle's yt-dlp and its version.
ytdlp=$(readlink "$(dirname "$exe")/../Resources/bin/yt-dlp")
wait_until 60 "the yt-dlp line" grep -qx "\[START\] yt-dlp $("$ytdlp" --version) ($ytdlp)" "$(log_file app)"

window_id=$(xdotool search --sync --onlyvisible --limit 1 --name '^Morvane$')
# (xprop's output is kept whole: grep -q would end the pipe early and fail it.)
icons=$(xprop -id "$window_id" _NET_WM_ICON)
echo "window icons: $(grep -o 'Icon ([0-9]* x [0-9]*)' <<<"$icons" | tr '\n' ' ')"
for size in "32 x 32" "128 x 128"; do
    grep -q "Icon ($size)" <<<"$icons" || fail "no $size window icon"
done

# The dialog opens and stays open while the page's other commands answer.
dialog_id=$(xdotool search --sync --onlyvisible --limit 1 --name '^Morvane test dialog$')
touch "$reports/dialog-open"
wait_until 30 "the commands issued while the dialog is open" test -f "$reports/while-dialog"
xwininfo -id "$dialog_id" >/dev/null 2>&1 || fail "the dialog closed before the commands answered"
[ ! -f "$reports/dialog-closed" ] || fail "the dialog answered before it was closed"
answers=$(cat "$reports/while-dialog")
echo "while the dialog was open: $answers"
[[ "$answers" == '[{"value":null},{"value":"'*'"},{"value":['*',"h264","aac",90,"'*'"]}]' ]] || fail "answers: $answers"
xdotool windowactivate --sync "$dialog_id" 2>/dev/null || xdotool windowfocus "$dialog_id"
xdotool key --window "$dialog_id" Escape
wait_until 30 "the dialog's answer" test -f "$reports/dialog-closed"
[ "$(cat "$reports/dialog-closed")" = '{"value":null}' ] || fail "dialog answered $(cat "$reports/dialog-closed")"

# About, from the menu bar's keyboard (F10, the last menu, its first item): the icon and the version.
xdotool windowactivate --sync "$window_id" 2>/dev/null || xdotool windowfocus "$window_id"
before=$(visible_windows)
xdotool key F10
wait_until 10 "the first menu to open" popup_changed "$before"
before=$(visible_windows)
xdotool key Left
wait_until 10 "the last menu to take its place" popup_changed "$before"
xdotool key Down Return
about_id=$(xdotool search --sync --onlyvisible --limit 1 --name '^About Morvane$')
about_icons=$(xprop -id "$about_id" _NET_WM_ICON)
grep -q 'Icon (128 x 128)' <<<"$about_icons" || fail "About has no icon"
wait_until 10 "About to be drawn" screen_settled
screenshot about

# Exports without a chosen folder: into ~/Downloads, made for the occasion, and nothing under the temporary folder.
[ ! -e "$home/Downloads" ] || fail "the fresh home already has Downloads"
wait_until 60 "the agent" ping_agent
token=$(cat "$profile/data/com.morvane/agent-token")
export_clip() {
    local name=$1
    local body
    body=$(printf '{"client_export_id":"e-%s","local_path":"%s","mode":"speed","codec":"universal","clips":[{"start":0.5,"end":1.5,"name":"%s"}]}' \
        "$name" "$clip" "$name")
    curl -s -m 10 -o /dev/null -w '%{http_code}' -H "X-Morvane-Token: $token" -H 'Content-Type: application/json' \
        --data "$body" http://127.0.0.1:4000/download-all
}
decodes() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" >/dev/null && ffmpeg -v error -i "$1" -f null -; }
[ "$(export_clip first)" = 202 ] || fail "the export was not accepted"
wait_until 120 "the clip in ~/Downloads" decodes "$home/Downloads/first.mp4"

mkdir -p "$home/.config"
printf '# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR="$HOME/My Clips"\n' >"$home/.config/user-dirs.dirs"
[ "$(export_clip second)" = 202 ] || fail "the second export was not accepted"
wait_until 120 "the clip in the XDG download folder" decodes "$home/My Clips/second.mp4"
[ ! -e "$home/Downloads/second.mp4" ] || fail "the second clip went to ~/Downloads"
left=$(find "$profile/tmp" -type f \( -name '*.mp4' -o -name '*.mov' -o -name '*.mp3' -o -name '*.wav' \) | head)
[ -z "$left" ] || fail "media under the temporary folder: $left"

echo "PASS"
