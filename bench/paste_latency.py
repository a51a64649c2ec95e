"""The timed loop of paste_latency.sh: the entry program's window holds the
focus; each dictation is started with the chord, hears the speech, and is
stopped with the chord; the stop is timed to the entry's next change."""
import atexit
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

# The paste's own waits around the chord, which no speed-up may remove: the
# clipboard settling before the chord and the target's read after it.
FIXED_WAITS_MS = 45

log_path, press, wav, entry_program, count = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
# With PASTE_LATENCY_LOG=FILE the program's log is kept there, however the run ends.
if os.environ.get("PASTE_LATENCY_LOG"):
    atexit.register(lambda: shutil.copy(log_path, os.environ["PASTE_LATENCY_LOG"]))
DECODE = re.compile(r"transcribe: \d+ chars in (\d+) ms")


def log_text():
    with open(log_path, encoding="utf-8", errors="replace") as f:
        return f.read()


def await_log(pattern, after, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        text = log_text()
        if text.count(pattern) > after:
            return True
        time.sleep(0.02)
    return False


def chord():
    subprocess.run([press, "Control_L", "Shift_L", "u"], check=True)


entry = subprocess.Popen([entry_program], env=dict(os.environ, ZELMAPP_TEST_ENTRY_WINDOW="1"),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
fd = entry.stdout.fileno()
os.set_blocking(fd, False)
pending = b""


def read_entry(until, want):
    """Reads the entry's reports until `want` is in what came, or time runs
    out; answers the moment the last read brought it."""
    global pending
    while time.monotonic() < until:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            chunk = b""
        if chunk:
            pending += chunk
            if want(pending):
                return time.monotonic()
        else:
            time.sleep(0.0005)
    return None


if read_entry(time.monotonic() + 30, lambda b: b"R" in b) is None:
    sys.exit("the entry never had the focus")

extra, totals, decodes = [], [], []
# With PASTE_LATENCY_STAMPS=FILE, each dictation's wall-clock times of the
# stop chord and of the text's arrival go there, to line up with the log.
stamps = open(os.environ["PASTE_LATENCY_STAMPS"], "w") if os.environ.get("PASTE_LATENCY_STAMPS") else None
for n in range(count):
    listening = log_text().count("state: idle → listening")
    chord()
    if not await_log("state: idle → listening", listening, 10):
        sys.exit("the chord started no dictation")
    subprocess.run(["paplay", "-d", "feed", wav], check=True)
    decoded = len(DECODE.findall(log_text()))
    idle = log_text().count("→ idle")
    pending = b""
    # Timed from before the chord tool starts, so its own start counts
    # against the program rather than for it.
    stopped = time.monotonic()
    stopped_wall = time.time()
    chord()
    arrived = read_entry(stopped + 60, lambda b: b"zelm types these words" in b)
    if arrived is None:
        sys.exit(f"dictation {n + 1}: the words never arrived")
    if stamps:
        print(f"{n + 1} {stopped_wall:.6f} {stopped_wall + arrived - stopped:.6f}", file=stamps, flush=True)
    if not await_log("→ idle", idle, 60):
        sys.exit(f"dictation {n + 1}: the program did not come back to rest")
    found = DECODE.findall(log_text())
    if len(found) <= decoded:
        sys.exit(f"dictation {n + 1}: the log names no decode time")
    decode_ms = int(found[-1])
    total_ms = (arrived - stopped) * 1000
    totals.append(total_ms)
    decodes.append(decode_ms)
    extra.append(total_ms - decode_ms - FIXED_WAITS_MS)
    time.sleep(0.5)

entry.kill()


def spread(name, values):
    values = sorted(values)
    p90 = statistics.quantiles(values, n=10)[-1] if len(values) > 1 else values[0]
    print(f"{name:44s} min {values[0]:8.1f}  median {statistics.median(values):8.1f}  p90 {p90:8.1f}  "
          f"max {values[-1]:8.1f} ms")


print(f"{count} pasted dictations")
spread("stop chord to the text in the entry", totals)
spread("  of which the decode", decodes)
spread("  beyond the decode", [t - d for t, d in zip(totals, decodes)])
spread("  beyond the decode and the fixed waits", extra)
