#!/usr/bin/env bash
# Runs the real executable the way CI does: copied into a fresh folder (it keeps its files next
# to itself), with a real window under Xvfb or the windowless audio smoke test.
# Usage: program_cases.sh EXECUTABLE CASE. Exit 77 = skipped (no xvfb-run on this machine).
set -u
exe=$1
case_name=$2
base=${QV_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/program-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/quorvane"
# With the modules beside it, as installed; one case leaves them out.
[ "$case_name" = modules_missing ] || cp "$(dirname "$exe")"/libqv_*.so "$work/"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Width x height from a PNG header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'
}

gui() {
    command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 77; }
    SDL_AUDIODRIVER=dummy timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" "$@"
}

tone() {  # a generated tone of $2 seconds at volume $3 into $1
    ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$2" -af "volume=$3" -ar 44100 -ac 2 "$1" \
        || fail "ffmpeg could not make $1"
}

case "$case_name" in
smoke)
    # An operator's library file next to the program comes back and is written back on exit;
    # one the program cannot read survives the run untouched.
    printf '{"tracks": [{"path": "/music/kept.mp3", "artist": "A"}], "queue": ["/music/kept.mp3"]}' > music-library.json
    out=$(gui ./quorvane --smoke-test 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    [ "$out" = "GUI_SMOKE_OK: rendered 3 frames" ] || fail "stdout: $out"
    [ "$(grep -c '"/music/kept.mp3"' music-library.json)" = 2 ] || fail "library not kept: $(cat music-library.json)"
    grep -q '"artist": "A"' music-library.json || fail "stored fields lost: $(cat music-library.json)"
    printf '{"tracks": [], "tracks": []} not ours' > music-library.json
    cp music-library.json library-before.json
    out=$(gui ./quorvane --smoke-test 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    cmp -s music-library.json library-before.json || fail "unreadable library replaced: $(cat music-library.json)"
    [ ! -e music-library.json.bak ] || fail "a backup was made though nothing changed"
    ;;
workflow)
    # The synthetic tracks of the workflow check never reach the library file next to the program.
    printf '{"tracks": [{"path": "/music/kept.mp3"}], "queue": []}' > music-library.json
    cp music-library.json library-before.json
    out=$(QV_WORKFLOW_TEST= gui ./quorvane --smoke-test 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    expected="WORKFLOW_SMOKE_OK: Shift range, Ctrl selection, ordered batch append, sort preserves selection
GUI_SMOKE_OK: rendered 3 frames"
    [ "$out" = "$expected" ] || fail "stdout: $out"
    cmp -s music-library.json library-before.json || fail "music-library.json was replaced: $(cat music-library.json)"
    ;;
capture_png)
    QV_CAPTURE=shot.png gui ./quorvane 2>err.txt; rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    [ -s shot.png ] || fail "no shot.png"
    [ "$(head -c 8 shot.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "shot.png is not a PNG"
    size=$(png_size shot.png)
    [ "$size" = "960x840" ] || fail "shot is $size, expected the default 960x840"
    ;;
capture_gif)
    QV_CAPTURE=shot.gif gui ./quorvane 2>err.txt; rc=$?
    [ $rc -ne 0 ] || fail "exit 0 for a .gif capture"
    grep -q "save screenshot" err.txt || fail "stderr: $(cat err.txt)"
    [ ! -e shot.gif ] || fail "shot.gif was written"
    ;;
sequence)
    # The real engine on SDL's dummy driver plays the track twice: A, then B by itself, then the end.
    tone tone.wav 3 0.5
    out=$(QV_SEQUENCE_TEST="$PWD/tone.wav" gui ./quorvane 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    [ "$out" = "SEQUENCE_SMOKE_OK: A -> B, queue order, natural final stop" ] || fail "stdout: $out"
    ;;
sequence_timeout)
    # Too long to be played twice in 15 seconds.
    tone long.wav 20 0.5
    out=$(QV_SEQUENCE_TEST=long.wav gui ./quorvane 2>err.txt); rc=$?
    [ $rc -eq 1 ] || fail "exit $rc: $(cat err.txt)"
    grep -qx "sequence timeout" err.txt || fail "stderr: $(cat err.txt)"
    [ -z "$out" ] || fail "stdout: $out"
    ;;
small)
    # Any value counts, even an empty one.
    QV_SMALL= QV_CAPTURE=small.png gui ./quorvane 2>err.txt; rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    size=$(png_size small.png)
    [ "$size" = "760x620" ] || fail "QV_SMALL window is $size"
    ;;
no_display)
    # No display: DISPLAY unset, then naming a display no server runs. Both a normal start and
    # the smoke test fail with the shell's text instead of running with an invisible window.
    n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    for display in unset ":$n"; do
        for args in "" "--smoke-test"; do
            if [ "$display" = unset ]; then
                out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy \
                      timeout 60 ./quorvane $args 2>err.txt); rc=$?
            else
                out=$(env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY="$display" SDL_AUDIODRIVER=dummy \
                      timeout 60 ./quorvane $args 2>err.txt); rc=$?
            fi
            [ $rc -eq 1 ] || fail "display $display, args '$args': exit $rc"
            [ -z "$out" ] || fail "display $display, args '$args': stdout: $out"
            grep -q '^Error: no display' err.txt || fail "display $display, args '$args': stderr: $(cat err.txt)"
        done
    done
    # Asked for on purpose, the screenless driver runs.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
          timeout 60 ./quorvane --smoke-test 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "SDL_VIDEODRIVER=offscreen: exit $rc: $(cat err.txt)"
    [ "$out" = "GUI_SMOKE_OK: rendered 3 frames" ] || fail "SDL_VIDEODRIVER=offscreen: stdout: $out"
    ;;
no_helper_left)
    # Without a session bus the program starts none: nothing it started outlives it. Only the
    # program carries the mark, so every process that still does was started by it.
    command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 77; }
    mark="qv-helper-$$-$RANDOM"
    env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR SDL_AUDIODRIVER=dummy \
        timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
            QV_HELPER_MARK="$1" ./quorvane --smoke-test >out.txt 2>err.txt
            echo $? >rc.txt
            for environ in /proc/[0-9]*/environ; do
                pid=${environ#/proc/}
                pid=${pid%/environ}
                if tr "\0" "\n" <"$environ" 2>/dev/null | grep -qxF "QV_HELPER_MARK=$1"; then
                    echo "$pid $(tr "\0" " " <"/proc/$pid/cmdline" 2>/dev/null)" >>survivors.txt
                    kill "$pid" 2>/dev/null
                fi
            done
        ' bash "$mark"
    [ "$(cat rc.txt 2>/dev/null)" = 0 ] || fail "exit $(cat rc.txt 2>/dev/null): $(cat err.txt 2>/dev/null)"
    [ ! -s survivors.txt ] || fail "processes outlived the program: $(cat survivors.txt)"
    ;;
modules_missing)
    # Without its modules the program still starts and draws; playing a file says why it cannot.
    printf '{"tracks": [{"path": "/music/kept.mp3"}], "queue": ["/music/kept.mp3"]}' > music-library.json
    out=$(gui ./quorvane --smoke-test 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    [ "$out" = "GUI_SMOKE_OK: rendered 3 frames" ] || fail "stdout: $out"
    tone tone.wav 2 0.5
    out=$(SDL_AUDIODRIVER=dummy timeout 30 ./quorvane --audio-smoke tone.wav 2>err.txt); rc=$?
    [ $rc -eq 1 ] || fail "audio smoke: exit $rc"
    [ -z "$out" ] || fail "audio smoke: stdout: $out"
    grep -q "^音声デコーダーを読み込めません（libqv_media.so: " err.txt || fail "audio smoke: stderr: $(cat err.txt)"
    ;;
audio_ok)
    tone tone.wav 2 0.5
    out=$(SDL_AUDIODRIVER=dummy timeout 30 ./quorvane --audio-smoke tone.wav 2>err.txt); rc=$?
    [ $rc -eq 0 ] || fail "exit $rc: $(cat err.txt)"
    [ "$out" = "AUDIO_SMOKE_OK: muted monitor, decoded samples, EOF" ] || fail "stdout: $out"
    # The flag may stand anywhere; the argument after its first occurrence is the file.
    out=$(SDL_AUDIODRIVER=dummy timeout 30 ./quorvane --x --audio-smoke tone.wav --audio-smoke nothing.wav 2>err.txt) \
        || fail "later flag: $(cat err.txt)"
    [ ! -e music-library.json ] || fail "the smoke test wrote a file"
    ;;
audio_missing)
    out=$(SDL_AUDIODRIVER=dummy timeout 30 ./quorvane --audio-smoke no-such-file.wav 2>err.txt); rc=$?
    [ $rc -eq 1 ] || fail "exit $rc"
    [ -s err.txt ] || fail "no failure text"
    [ -z "$out" ] || fail "stdout: $out"
    ;;
audio_silence)
    tone silence.wav 2 0
    SDL_AUDIODRIVER=dummy timeout 30 ./quorvane --audio-smoke silence.wav 2>err.txt; rc=$?
    [ $rc -eq 1 ] || fail "exit $rc"
    grep -q "音声信号未検出" err.txt || fail "stderr: $(cat err.txt)"
    ;;
audio_bad_driver)
    tone tone.wav 2 0.5
    SDL_AUDIODRIVER=nosuchdriver timeout 30 ./quorvane --audio-smoke tone.wav 2>err.txt; rc=$?
    [ $rc -eq 1 ] || fail "exit $rc"
    [ -s err.txt ] || fail "no failure text"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
