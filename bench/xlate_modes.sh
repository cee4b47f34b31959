#!/usr/bin/env bash
# Whole-process figures of quillfen_xlate, built from the sample jobs:
#  - batch mode over many jobs and serve mode over many request lines: jobs per second and the
#    translator's own peak resident memory. Result files go to a new folder in $TMPDIR (default
#    /tmp; on most machines a disk) and, for batch mode, also to one in $MEMORY_DIR (default
#    /dev/shm, a memory file system), side by side.
#  - serve mode's time per answer (from writing the request line to reading its answer; the answer
#    comes once the job's files are durable), p50, p99 and the slowest, with the result files on
#    the $TMPDIR folder: quiet, and beside an unrelated writer that writes $WRITER_MB (default 200)
#    MB to another file of the same file system every half second, in two ways: rewriting its file
#    in place (its data waits in the page cache for the kernel's periodic write-back, as most
#    programs' writes do) and truncating it first (ext4 then starts writing it back as it is closed,
#    so the disk is busy writing it all the time).
#   bash bench/xlate_modes.sh [translator binary] [job count]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/xlate/quillfen_xlate}
count=${2:-3000}
[ -x "$bin" ] || { echo "no translator at $bin (build it: bash scripts/build.sh build/release)" >&2; exit 2; }
work=$(mktemp -d)
memory_dir=${MEMORY_DIR:-/dev/shm}
memory=
[ -d "$memory_dir" ] && memory=$(mktemp -d -p "$memory_dir")
trap 'rm -rf "$work" ${memory:+"$memory"}' EXIT

python3 - "$root/samples" "$work" "$count" <<'PY'
import json, os, sys
samples, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
base = json.load(open(os.path.join(samples, "jobs.json")))
jobs = []
for i in range(count):
    job = dict(base[i % len(base)])
    job["key"] = f"{job['key']}_{i}"
    job["code"] = os.path.join(samples, job["code"])
    jobs.append(job)
json.dump(jobs, open(os.path.join(work, "jobs.json"), "w"))
with open(os.path.join(work, "requests.txt"), "w") as f:
    for job in jobs:
        f.write(json.dumps({"job": job, "out": os.path.join(work, "serve_out")}) + "\n")
PY

python3 - "$bin" "$work" "$count" "$memory" "${WRITER_MB:-200}" <<'PY'
import json, os, subprocess, sys, time
bin, work, count, memory, writer_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
# The translator's own peak comes from /usr/bin/time, which forks it from its own small process.
# Python's wait4 cannot give it: a child forked from Python starts its high-water mark at Python's
# size, and keeps it across the exec (every mode showed about 14 MiB, as /bin/true does).
timer = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

def kind(folder):
    out = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True).stdout.strip()
    return out or "unknown"

def measure(name, label, args, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    out = open(os.path.join(work, name + ".out"), "w+b")
    err = open(os.path.join(work, name + ".err"), "w+b")
    peak_file = os.path.join(work, name + ".peak")
    command = [bin] + args
    if timer:
        command = [timer, "-q", "-f", "%M", "-o", peak_file] + command
    start = time.perf_counter()
    code = subprocess.run(command, stdin=stdin, stdout=out, stderr=err).returncode
    seconds = time.perf_counter() - start
    out.seek(0)
    err.seek(0)
    if code not in (0, 1):
        sys.exit(f"{name}: exit code {code}: {err.read().decode()[:500]}")
    peak = "peak RSS unknown (no /usr/bin/time)"
    if timer:
        with open(peak_file) as f:
            peak = f"peak RSS {int(f.read().split()[-1]) / 1024:.1f} MiB"
    print(f"{label}: {count} jobs in {seconds:.3f} s, {count / seconds:.0f} jobs/s, {peak}")
    return out.read().decode()

batch = measure("batch", f"batch, files on {kind(work)} ({work})", [os.path.join(work, "jobs.json"), os.path.join(work, "batch_out")])
print("  " + batch.strip())
if memory:
    batch = measure("batch_memory", f"batch, files on {kind(memory)} ({memory})", [os.path.join(work, "jobs.json"), os.path.join(memory, "batch_out")])
    print("  " + batch.strip())
serve = measure("serve", f"serve, files on {kind(work)}", ["--serve"], os.path.join(work, "requests.txt"))
answers = serve.splitlines()
ok = sum(1 for a in answers if a.startswith("ok "))
print(f"  {len(answers)} answers, {ok} ok")

# ---- Serve mode's time per answer, quiet and beside an unrelated writer ----

# Writes writer_mb MB to its own file every half second (buffered writes, as a program saving its
# data does), rewriting it in place ("r+b") or truncating it first ("wb"), until it is ended or two
# minutes have passed.
WRITER = r"""
import os, sys, time
path, megabytes, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
chunk = os.urandom(1 << 20)
end = time.monotonic() + 120
open(path, "ab").close()
while time.monotonic() < end:
    start = time.monotonic()
    with open(path, mode) as f:
        for _ in range(megabytes):
            f.write(chunk)
    time.sleep(max(0.0, 0.5 - (time.monotonic() - start)))
"""

def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p / 100))]

def answer_times(folder):
    lines = []
    with open(os.path.join(work, "requests.txt")) as f:
        for line in f:
            request = json.loads(line)
            request["out"] = folder
            lines.append((json.dumps(request) + "\n").encode())
    child = subprocess.Popen([bin, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    times, failed = [], 0
    for line in lines:
        start = time.perf_counter()
        child.stdin.write(line)
        child.stdin.flush()
        answer = child.stdout.readline()
        times.append(time.perf_counter() - start)
        if not answer.startswith(b"ok "):
            failed += 1
    child.stdin.close()
    child.wait()
    times.sort()
    return times, failed

def report(label, times, failed):
    ms = lambda s: f"{s * 1000:.2f} ms"
    print(f"  {label}: p50 {ms(percentile(times, 50))}, p99 {ms(percentile(times, 99))}, "
          f"slowest {ms(times[-1])} ({len(times)} answers{f', {failed} failed' if failed else ''})")
    return percentile(times, 99)

print(f"serve, time per answer, files on {kind(work)}:")
os.sync()  # what the steps above wrote is not this measurement's
quiet = report("quiet", *answer_times(os.path.join(work, "latency_quiet")))
for mode, how in (("r+b", "in place"), ("wb", "truncating first")):
    unrelated = os.path.join(work, "unrelated.bin")
    writer = subprocess.Popen([sys.executable, "-c", WRITER, unrelated, str(writer_mb), mode])
    try:
        time.sleep(1.5)
        busy = report(f"beside a writer of {writer_mb} MB every 0.5 s, {how}",
                      *answer_times(os.path.join(work, "latency_" + mode.replace("+", ""))))
    finally:
        writer.kill()
        writer.wait()
        os.remove(unrelated)
        os.sync()
    print(f"    p99 / quiet p99: {busy / quiet:.1f}")
PY
