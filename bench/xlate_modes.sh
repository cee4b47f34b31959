#!/usr/bin/env bash
# Whole-process throughput of quillfen_xlate: batch mode over many jobs and serve mode over many
# request lines, built from the sample jobs. Reports jobs per second and peak memory (max RSS).
# Result files go to a new folder in $TMPDIR (default /tmp; on most machines a disk) and, for batch
# mode, also to one in $MEMORY_DIR (default /dev/shm, a memory file system), side by side.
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

python3 - "$bin" "$work" "$count" "$memory" <<'PY'
import os, subprocess, sys, time
bin, work, count, memory = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def kind(folder):
    out = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True).stdout.strip()
    return out or "unknown"

def measure(name, label, args, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    out = open(os.path.join(work, name + ".out"), "w+b")
    err = open(os.path.join(work, name + ".err"), "w+b")
    start = time.perf_counter()
    child = subprocess.Popen([bin] + args, stdin=stdin, stdout=out, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    if code not in (0, 1):
        sys.exit(f"{name}: exit code {code}: {err.read().decode()[:500]}")
    print(f"{label}: {count} jobs in {seconds:.3f} s, {count / seconds:.0f} jobs/s, "
          f"peak RSS {usage.ru_maxrss / 1024:.1f} MiB")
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
PY
