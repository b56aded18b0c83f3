#!/bin/sh
# Builds InstanceBench from an older commit (6d7913b unless given) and from the working tree,
# runs the two alternately on this machine and prints each figure side by side with its ratio:
# that of the best rounds, and the median of each round's own ratio. "One instance each" is
# one instance a thread with nothing shared: how far the machine itself lets work scale.
#   bench/compare.sh [commit] [rounds]
# The older tree is unpacked into a temporary folder outside the repository and gets this
# tree's bench/InstanceBench.cpp, so that both sides run the same harness.
set -eu

base=${1:-6d7913b}
rounds=${2:-5}
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d "${TMPDIR:-/tmp}/halvo-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

jobs=${HALVO_COMPARE_JOBS:-8}
configure() { # source build
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_TESTS=OFF \
        -DHALVO_TOOLS=OFF >"$2.log" 2>&1 || { cat "$2.log"; exit 1; }
    cmake --build "$2" --target InstanceBench -j "$jobs" >>"$2.log" 2>&1 ||
        { cat "$2.log"; exit 1; }
}

mkdir -p "$work/base"
git -C "$repo" archive "$base" | tar -x -C "$work/base"
cp "$repo/bench/InstanceBench.cpp" "$work/base/bench/"
echo "building $base and the working tree ..."
configure "$work/base" "$work/base-build"
configure "$repo" "$work/current-build"

i=1
while [ "$i" -le "$rounds" ]; do
    for side in base current; do
        "$work/$side-build/bench/InstanceBench" --benchmark_min_time=1 \
            --benchmark_format=json >"$work/$side-$i.json" 2>/dev/null
    done
    echo "round $i of $rounds done"
    i=$((i + 1))
done

python3 - "$work" "$rounds" "$base" <<'EOF'
import json, os, sys

work, rounds, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
cores = os.cpu_count() or 1

def load(side):
    runs = {}
    for i in range(1, rounds + 1):
        with open(f"{work}/{side}-{i}.json") as f:
            for b in json.load(f)["benchmarks"]:
                name = b["name"].split("/")[0]
                if name.startswith(("BM_Instances64", "BM_OneEach")):
                    name += "/" + str(b["threads"])
                runs.setdefault(name, []).append(b)
    return runs

sides = {s: load(s) for s in ("base", "current")}
def rate(side, name):  # frames per second: the best round, the one least disturbed
    return max(b["items_per_second"] for b in sides[side][name])

def paired(name):  # the median of the rounds' own speed-ups: each round runs both sides
    ratios = sorted(c["items_per_second"] / b["items_per_second"]
                    for b, c in zip(sides["base"][name], sides["current"][name]))
    middle = len(ratios) // 2
    return ratios[middle] if len(ratios) % 2 else (ratios[middle - 1] + ratios[middle]) / 2

print(f"\n{rounds} alternating rounds on {cores} cores, best of each. base = {base}, current = working tree")
print("(the last column: the median of each round's own speed-up, which a busy spell during")
print(" one side's best round does not move)")
print(f"{'':28}{'base':>14}{'current':>14}{'speed-up':>10}{'median':>9}")
for name, what in (("BM_Instance", "one instance, best kernel"),
                   ("BM_InstanceFourWide", "one instance, four-wide")):
    b, c = rate("base", name), rate("current", name)
    print(f"{what:28}{1e9 / b:11.1f} ns{1e9 / c:11.1f} ns{c / b:9.2f}x{paired(name):8.2f}x")
def cpu_per_frame(side, name):  # CPU time of all threads per frame, in the best round
    best = max(sides[side][name], key=lambda b: b["items_per_second"])
    frames = best["items_per_second"] * best["real_time"] * best["iterations"] / 1e9
    return best["cpu_time"] * best["iterations"] / frames

for bench, how in (("BM_Instances64", "64 instances, {} thr, any thread"),
                   ("BM_Instances64Own", "64 instances, {} thr, own share"),
                   ("BM_OneEach", "one instance each, {} thr")):
    for threads in (cores, 4):
        name = f"{bench}/{threads}"
        if name not in sides["current"] or name not in sides["base"]:
            continue
        b, c = rate("base", name), rate("current", name)
        what = how.format(threads)
        print(f"{what:28}{b / 1e6:9.1f} Mfr/s{c / 1e6:9.1f} Mfr/s{c / b:9.2f}x{paired(name):8.2f}x")
        for side in ("base", "current"):
            scale = rate(side, name) / (threads * rate(side, "BM_Instance"))
            cost = cpu_per_frame(side, name) / (1e9 / rate(side, "BM_Instance"))
            print(f"{'  scaling, ' + side:28}{scale:14.3f}  (these / ({threads} x one"
                  f" instance)); CPU per frame {cost:.2f} x one instance's")
for side in ("base", "current"):
    size = sides[side]["BM_Instance"][0]["instance_bytes"]
    print(f"{'memory per instance, ' + side:28}{size / 1024:11.0f} KiB")
EOF
