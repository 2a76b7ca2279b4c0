#!/usr/bin/env bash
# Every command of the real program, invoked by a script that the test program (morvane_test_hooks, the same
# program plus a hook that runs a script in the page) runs in its window: results and exact error texts, the
# agent's answers to the page's requests, and local storage that survives a restart through the process plugin and
# quitting from the menu.
# The script reports to a small collector on loopback; the address handler is a test desktop entry.
source "$(dirname "$0")/shell_lib.sh"
shipped=$exe
exe="$build_dir/test-hooks/Morvane.app/Contents/MacOS/morvane_test_hooks"
enter_sandbox "$@"

# The shipped program carries no hook.
! grep -q MORVANE_TEST_SCRIPT "$shipped" || fail "the shipped program contains the test hook"
grep -q MORVANE_TEST_SCRIPT "$exe" || fail "the test program lacks its hook"

new_profile app
profile="$work/app"
reports="$work/reports"
opened="$work/opened.txt"
mkdir -p "$reports" "$profile/home/Downloads" "$profile/data/applications" "$profile/config" "$work/fixtures/Exports"

# The default handler for web and mail addresses and for folders: records what it is given.
cat >"$work/handler.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> '$opened'
EOF
chmod 700 "$work/handler.sh"
cat >"$profile/data/applications/morvane-test-handler.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test handler
Exec=$work/handler.sh %u
MimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;
EOF
cat >"$profile/config/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/https=morvane-test-handler.desktop
x-scheme-handler/mailto=morvane-test-handler.desktop
inode/directory=morvane-test-handler.desktop
EOF
export XDG_CONFIG_HOME="$profile/config" XDG_CONFIG_DIRS="$profile/config"
export XDG_DATA_DIRS="$profile/data:/usr/local/share:/usr/share" GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory

# Fixtures: a two-second H.264/AAC clip, a folder, a file.
clip="$work/fixtures/clip.mp4"
ffmpeg -v error -f lavfi -i testsrc=size=160x90:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip"
printf x >"$work/fixtures/file.txt"

# The collector: each POST /<name> is stored as reports/<name> (the request's Origin on the first line); POST /run
# answers how many runs of the script have begun.
start_collector <<'EOF'
class Handler(http.server.BaseHTTPRequestHandler):
    runs = 0
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        name = os.path.basename(self.path)
        if name == "run":
            # Counts the script's runs: the first one checks, the one after the restart reports.
            Handler.runs += 1
            answer = str(Handler.runs).encode()
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            return
        tmp = os.path.join(reports, "." + name)
        with open(tmp, "wb") as f:
            f.write(("origin: %s\n" % self.headers.get("Origin")).encode() + body)
        os.replace(tmp, os.path.join(reports, name))
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
    def log_message(self, *args):
        pass
EOF

nonce=$RANDOM$RANDOM
config=$(printf '{"collector":"%s","exports":"%s","file":"%s","gone":"%s","clip":"%s","downloads":"%s","nonce":"%s","version":"%s"}' \
    "$collector" "$work/fixtures/Exports" "$work/fixtures/file.txt" "$work/fixtures/gone" "$clip" \
    "$profile/home/Downloads" "$nonce" "$app_version")
script="$work/script.js"
printf 'const cfg = %s;\n' "$config" >"$script"
cat >>"$script" <<'EOF'
(async () => {
    const report = (name, text) => fetch(cfg.collector + '/' + name, {method: 'POST', body: text});
    const invoke = async (name, args) => {
        try {
            return {value: await window.__MORVANE__.invoke(name, args)};
        } catch (e) {
            return {error: e};
        }
    };
    const run = await (await fetch(cfg.collector + '/run', {method: 'POST', body: ''})).text();
    if (run !== '1') {
        // Later runs: what the earlier ones stored, then a value of this run for the next one.
        const first = localStorage.getItem('morvane-e2e'), later = localStorage.getItem('morvane-e2e-later');
        localStorage.setItem('morvane-e2e-later', cfg.nonce + '-' + run);
        await report('run' + run, 'first=' + first + '\nlater=' + later + '\n');
        return;
    }
    const lines = [];
    const expect = (name, got, want) => {
        const g = JSON.stringify(got), w = JSON.stringify(want);
        lines.push(g === w ? 'ok ' + name : 'FAIL ' + name + ': got ' + g + ', want ' + w);
    };
    try {
        const token = await invoke('agent_token');
        expect('agent_token', /^[0-9a-f]{48}$/.test(token.value), true);
        lines.push('token ' + token.value);

        expect('no export folder yet', await invoke('get_export_path'), {value: null});
        expect('export folder stored', await invoke('set_export_path', {path: '  ' + cfg.exports + '\n'}),
               {value: null});
        expect('export folder read back', await invoke('get_export_path'), {value: cfg.exports});
        expect('a file is no folder', await invoke('set_export_path', {path: cfg.file}),
               {error: 'path is not a directory'});
        expect('a missing folder', await invoke('set_export_path', {path: cfg.gone}),
               {error: 'path is not a directory'});
        expect('refusals keep the folder', await invoke('get_export_path'), {value: cfg.exports});
        expect('missing argument', await invoke('set_export_path', {}),
               {error: 'invalid args `path` for command `set_export_path`: command set_export_path missing ' +
                       'required key path'});
        expect('export folder cleared', await invoke('clear_export_path'), {value: null});
        expect('no export folder after clearing', await invoke('get_export_path'), {value: null});
        expect('clearing twice', await invoke('clear_export_path'), {value: null});

        expect('open_export_folder with spaces', await invoke('open_export_folder', {path: '  '}),
               {error: 'path is empty'});
        expect('open_export_folder', await invoke('open_export_folder', {path: ' ' + cfg.exports + ' '}),
               {value: null});
        expect('clipboard', typeof (await invoke('read_clipboard_text')).value, 'string');
        expect('default export folder', await invoke('get_default_export_dir'), {value: cfg.downloads});
        expect('support mail', await invoke('open_support_email', {subject: null, context: null}), {value: null});

        const info = await invoke('get_local_video_info', {path: cfg.clip});
        expect('local video codecs', [info.value?.[1], info.value?.[2]], ['h264', 'aac']);
        expect('local video duration', Math.abs(info.value?.[0] - 2) < 0.1, true);
        expect('local video on a folder', await invoke('get_local_video_info', {path: cfg.exports}),
               {error: 'not a file'});

        expect('unknown command', await invoke('nope'), {error: 'command nope not found'});
        expect('plugin command outside the allow-list', await invoke('plugin:window|set_position', {}),
               {error: 'command plugin:window|set_position not found'});
        expect('file reading plugin', await invoke('plugin:fs|read_text_file', {path: '/etc/passwd'}),
               {error: 'command plugin:fs|read_text_file not found'});
        expect('version', await invoke('plugin:app|version'), {value: cfg.version});
        expect('name', await invoke('plugin:app|name'), {value: 'Morvane'});
        expect('identifier', await invoke('plugin:app|identifier'), {value: 'com.morvane'});
        expect('web engine version', /^\d+\.\d+\.\d+$/.test((await invoke('plugin:app|shell_version')).value), true);
        expect('opener refuses a file address', await invoke('plugin:shell|open', {path: 'file:///etc/passwd'}),
               {error: 'the opener does not open file:///etc/passwd: only mail, telephone and web addresses are ' +
                       'allowed'});
        expect('opener opens a web address', await invoke('plugin:shell|open', {path: 'https://morvane.app/download'}),
               {value: null});
        // Mistyped options are refused before any dialog opens: the dialog plugin answers.
        expect('dialog plugin', await invoke('plugin:dialog|open', {options: 5}),
               {error: 'invalid args `options` for command `plugin:dialog|open`: invalid type: expected a map'});
        // Offline, the check fails with a text of its own; the updater plugin answers.
        expect('updater plugin', typeof (await invoke('plugin:updater|check')).error, 'string');

        const agent = 'http://localhost:4000';
        const ping = await fetch(agent + '/ping');
        expect('agent ping', [ping.status, await ping.text()], [200, '{"status":"ok"}']);
        const guarded = await fetch(agent + '/yt-preview-cache', {headers: {'X-Morvane-Token': token.value}});
        expect('agent accepts the page', [guarded.status, await guarded.text()], [400, '{"error":"missing_url"}']);
        const bare = await fetch(agent + '/yt-preview-cache');
        expect('agent wants the token', bare.status, 401);
    } catch (e) {
        lines.push('FAIL script: ' + e);
    }
    localStorage.setItem('morvane-e2e', cfg.nonce);
    lines.push('done');
    await report('checks', lines.join('\n') + '\n');
    const restart = await invoke('plugin:process|restart');
    await report('restart-failed', JSON.stringify(restart) + '\n');
})();
EOF

export MORVANE_TEST_SCRIPT="$script"
start_app app
wait_until 120 "the script's report" test -f "$reports/checks"
cat "$reports/checks"
grep -q '^FAIL' "$reports/checks" && fail "checks failed"
grep -qx 'done' "$reports/checks" || fail "the script did not finish"
[ "$(head -n 1 "$reports/checks")" = "origin: morvane://morvane.localhost" ] ||
    fail "the page's requests carry $(head -n 1 "$reports/checks")"

# The page's token is the one the token file holds for scripts.
[ "$(sed -n 's/^token //p' "$reports/checks")" = "$(cat "$profile/data/com.morvane/agent-token")" ] ||
    fail "the page's token differs from the token file"

# The handler received the folder (trimmed), the support mail and the web address; nothing else was opened.
wait_until 30 "the handler" grep -qx 'https://morvane.app/download' "$opened"
grep -qx "$work/fixtures/Exports" "$opened" || fail "export folder: $(cat "$opened")"
grep -q "^mailto:support@morvane.app?subject=Morvane%20support%20%28Morvane%20$app_version%29&body=Hi%20Morvane" "$opened" ||
    fail "support mail: $(cat "$opened")"
[ "$(wc -l <"$opened")" = 3 ] || fail "opened: $(cat "$opened")"
[ ! -e "$profile/data/com.morvane/export_path.txt" ] || fail "export_path.txt left after clearing"

# The restart replaced the process (same pid, a second banner) and the page still holds its local storage.
wait_until 120 "the report after the restart" test -f "$reports/run2"
[ ! -e "$reports/restart-failed" ] || fail "restart: $(cat "$reports/restart-failed")"
[ "$(sed -n 2,3p "$reports/run2")" = "first=$nonce"$'\n'"later=null" ] || fail "after restart: $(cat "$reports/run2")"
[ "$(grep -c '^Velomarin started\.$' "$profile/stdout")" = 2 ] || fail "expected two banners: $(cat "$profile/stdout")"
kill -0 "${app_pid[app]}" || fail "the program ended"

# The agent refuses the page's guarded route to any other Origin, with a valid token.
wait_until 60 "the agent after the restart" ping_agent
token=$(cat "$profile/data/com.morvane/agent-token")
answer=$(curl -s -m 5 -w ' %{http_code}' -H "X-Morvane-Token: $token" -H 'Origin: https://evil.example' \
    http://127.0.0.1:4000/yt-preview-cache)
[ "$answer" = "forbidden_origin 403" ] || fail "foreign Origin answered: $answer"

# Quitting from the menu's shortcut ends the program with status 0; the next start finds what the page stored
# just before.
window_id=$(xwininfo -root -tree | awk '/"Morvane": \(/ { print $1; exit }')
xdotool windowfocus "$window_id"
xdotool key ctrl+q
wait_until 60 "the program to quit" sh -c "! kill -0 ${app_pid[app]} 2>/dev/null"
status=0
wait "${app_pid[app]}" || status=$?
[ "$status" = 0 ] || fail "quitting ended with status $status"
unset "app_pid[app]"
start_app app
wait_until 120 "the report after starting again" test -f "$reports/run3"
[ "$(sed -n 2,3p "$reports/run3")" = "first=$nonce"$'\n'"later=$nonce-2" ] || fail "after quitting: $(cat "$reports/run3")"

echo "PASS"
