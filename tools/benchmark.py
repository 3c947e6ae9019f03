#!/usr/bin/env python3
"""Times the upgrade of a large generated installation at "1.10 A11" against
copying the same installation (cp -a, then a flush of the copy to disk), and
checks that the cost per byte stays flat when the users, and separately the
bases, are doubled.

    tools/benchmark.py [--runs N] [--scale F] [--four-times-runs N] [--build DIR] [--work DIR] [--cores LIST]

Last, the cost of a run's look at other processes before its first change:
a dry run of a small installation beside 300 other processes of 30 open
files each, against the same without them.

Where the installations are on a block device, a second table gives the
device's busy time and its write and discard requests during each upgrade
and copy.

--scale shrinks or grows every size (1 = 20,000 users, 500 message and 500
file bases, 2,000 lastread and 2,000 listing records a base). A row has
four times the users and bases, timed --four-times-runs times (5; 0 leaves
it out); the second times the large case with --backup to a directory on
the same file system, the third with --report to a file there;
--bases-factor N adds a row with N times the bases. "syscalls" counts the
system calls of one run (strace -c), "/file" those per file it wrote. --cores runs the upgrades and the copies under
`taskset -c LIST` (the program then works on as many threads as LIST
names processors).

Beside the copy of the installation, each upgrade is compared with a copy
of exactly what it wrote (every file that got a new inode, copied from the
upgraded tree with `cp -a --parents` and flushed), on one process and on
eight, with the processor time (user and system) of each; and with that
copy followed by the removal of the files the upgrade replaced, from a
copy of the installation as it was (where the file system discards freed
blocks at once, freeing the replaced files can cost the device about as
much as writing the new ones).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def generate(sample, root, users, bases, records):
    subprocess.run([sample, root, "--version", "1.10 A11", "--users", str(users), "--msg-bases", str(bases),
                    "--file-bases", str(bases), "--lastreads", str(records), "--listing", str(records)],
                   check=True)


def tree_bytes(root):
    total = 0
    for directory, _, files in os.walk(root):
        for name in files:
            total += os.lstat(os.path.join(directory, name)).st_size
    return total


def timed(argv, cwd=None):
    """Runs argv; returns (seconds, peak resident KiB, processor seconds,
    user and system). GNU time reports the program itself, not the Python
    process it was forked from."""
    report = tempfile.NamedTemporaryFile(prefix="corvak-time.", delete=False).name
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M %U %S"] + argv, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(report) as f:
        kib, user, system = f.read().split()[-3:]
    os.remove(report)
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {done.returncode}")
    return seconds, int(kib), float(user) + float(system)


def device_stat_path(directory):
    """The block device statistics of the disk that holds `directory`, or
    None where there is no such file (tmpfs, some stacked file systems)."""
    st = os.stat(directory)
    path = f"/sys/dev/block/{os.major(st.st_dev)}:{os.minor(st.st_dev)}/stat"
    return path if os.path.exists(path) else None


def device_busy(stat_path):
    """Milliseconds the device has spent with requests in flight, and the
    write and discard requests it has completed (see the kernel's
    Documentation/block/stat.rst)."""
    if stat_path is None:
        return None
    fields = [int(f) for f in open(stat_path).read().split()]
    discards = fields[11] if len(fields) > 11 else 0
    return fields[9], fields[4], discards


def busy_since(stat_path, before):
    after = device_busy(stat_path)
    return None if after is None else tuple(a - b for a, b in zip(after, before))


def traffic(command, source, root, backup):
    """Bytes read and written and system calls made by an upgrade of a copy
    of `source`, from traces (these runs are not timed)."""
    subprocess.run(["cp", "-a", source, root], check=True)
    trace = root + ".trace"
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,write,pread64,pwrite64", "-o", trace] + command,
                   cwd=root, stdout=subprocess.DEVNULL, check=True)
    moved = 0
    with open(trace) as lines:
        for line in lines:
            m = re.search(r"= (\d+)$", line)
            if m and not line.startswith(("read(1,", "write(1,")):
                moved += int(m.group(1))
    os.remove(trace)
    shutil.rmtree(root)
    shutil.rmtree(backup, ignore_errors=True)
    subprocess.run(["cp", "-a", source, root], check=True)
    summary = subprocess.run(["strace", "-f", "-c", "-o", "/dev/stdout"] + command, cwd=root,
                             capture_output=True, text=True)
    calls = 0
    for line in summary.stdout.splitlines():
        if line.strip().endswith("total"):
            calls = int(line.split()[3])
    shutil.rmtree(root)
    shutil.rmtree(backup, ignore_errors=True)
    return moved, calls


def inodes_of(root):
    """Each file below `root`, by its path relative to it, with its inode."""
    inodes = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            inodes[os.path.relpath(path, root)] = os.lstat(path).st_ino
    return inodes


def copy_output(root, files, copy, pinned, threads, free_in=None, freed=()):
    """Times a copy of `files` (relative to `root`) to `copy` with `cp -a
    --parents`, on `threads` processes at once, then a flush of the copy;
    returns (seconds, processor seconds). With `free_in`, the same command
    then removes each of `freed` (relative paths) from that directory, as an
    upgrade in place lets go of the files it replaced, and the flush covers
    it too."""
    shutil.rmtree(copy, ignore_errors=True)
    os.makedirs(copy)
    # The directories first, so that processes copying side by side never
    # race to make one.
    for directory in {os.path.dirname(f) for f in files}:
        os.makedirs(os.path.join(copy, directory), exist_ok=True)
    os.sync()
    chunk = max(1, (len(files) + threads - 1) // threads)
    script = f"xargs -0 -P {threads} -n {chunk} cp -a --parents -t '{copy}'"
    listing = tempfile.NamedTemporaryFile(prefix="corvak-files.", delete=False)
    listing.write(b"\0".join(f.encode() for f in files))
    listing.close()
    script += f" < '{listing.name}'"
    if free_in is not None:
        removals = tempfile.NamedTemporaryFile(prefix="corvak-freed.", delete=False)
        removals.write(b"\0".join(os.path.join(free_in, f).encode() for f in freed))
        removals.close()
        script += f" && xargs -0 rm -f < '{removals.name}'"
    start = time.monotonic()
    _, _, processor = timed(list(pinned) + ["sh", "-c", script], cwd=root)
    subprocess.run(["sync", "-f", copy], check=True)
    seconds = time.monotonic() - start
    os.remove(listing.name)
    if free_in is not None:
        os.remove(removals.name)
    shutil.rmtree(copy)
    return seconds, processor


def measure(sample, upgrade, work, users, bases, records, runs, option=None, pinned=()):
    """`option`: None, "backup" or "report", for a run with --backup or
    --report into `work`, on the same file system as the installation."""
    source = os.path.join(work, "source")
    # A backup or a report, made anew for each run.
    backup = os.path.join(work, "backup")
    report = os.path.join(work, "report.jsonl")
    with_backup = option == "backup"
    extra = {"backup": ["--backup", backup], "report": ["--report", report]}.get(option, [])
    command = list(pinned) + [upgrade] + extra
    shutil.rmtree(source, ignore_errors=True)
    generate(sample, source, users, bases, records)
    size = tree_bytes(source)

    stat_path = device_stat_path(work)
    upgrade_times, copy_times, processor_times, peak = [], [], [], 0
    copy_processor, output_times, output_processor, output8_times = [], [], [], []
    output_freed_times = []
    upgrade_device, copy_device = [], []
    files_written = 0
    for _ in range(runs):
        root = os.path.join(work, "upgrade")
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run(["cp", "-a", source, root], check=True)
        shutil.rmtree(backup, ignore_errors=True)
        inodes = inodes_of(root)
        os.sync()
        before = device_busy(stat_path)
        seconds, kib, processor = timed(command, cwd=root)
        upgrade_device.append(busy_since(stat_path, before))
        upgrade_times.append(seconds)
        processor_times.append(processor)
        peak = max(peak, kib)
        # What the upgrade wrote: every file it replaced or made, which has
        # an inode it did not have before.
        written = [path for path, inode in inodes_of(root).items() if inodes.get(path) != inode]
        files_written = len(written)
        shutil.rmtree(backup, ignore_errors=True)
        copy = os.path.join(work, "copy")
        seconds, processor = copy_output(root, written, copy, pinned, 1)
        output_times.append(seconds)
        output_processor.append(processor)
        output8_times.append(copy_output(root, written, copy, pinned, 8)[0])
        # The same copy, then the removal of the files the upgrade replaced
        # from a copy of the installation as it was: the least an upgrade in
        # place can cost where freeing a file costs the device something
        # (online discard). A backed-up upgrade keeps them in its backup and
        # frees nothing.
        replaced = [] if with_backup else [path for path in written if path in inodes]
        as_it_was = os.path.join(work, "freed")
        shutil.rmtree(as_it_was, ignore_errors=True)
        subprocess.run(["cp", "-a", source, as_it_was], check=True)
        seconds, _ = copy_output(root, written, copy, pinned, 1, as_it_was, replaced)
        output_freed_times.append(seconds)
        shutil.rmtree(as_it_was)
        shutil.rmtree(root)

        shutil.rmtree(copy, ignore_errors=True)
        os.sync()
        before = device_busy(stat_path)
        start = time.monotonic()
        _, _, processor = timed(list(pinned) + ["cp", "-a", source, copy])
        subprocess.run(["sync", "-f", copy], check=True)
        copy_times.append(time.monotonic() - start)
        copy_processor.append(processor)
        copy_device.append(busy_since(stat_path, before))
        shutil.rmtree(copy)

    moved, calls = traffic(command, source, os.path.join(work, "upgrade"), backup)
    shutil.rmtree(source)
    # Each upgrade is timed right before its copy, so their ratio run by run
    # shows how much the machine's own speed moved during the measurement.
    ratios = [u / c for u, c in zip(upgrade_times, copy_times)]
    output_ratios = [u / c for u, c in zip(upgrade_times, output_times)]
    freed_ratios = [u / c for u, c in zip(upgrade_times, output_freed_times)]
    return {
        "size": size,
        "upgrade": statistics.median(upgrade_times),
        "processor": statistics.median(processor_times),
        "copy": statistics.median(copy_times),
        "copy_processor": statistics.median(copy_processor),
        "output": statistics.median(output_times),
        "output_processor": statistics.median(output_processor),
        "output8": statistics.median(output8_times),
        "output_freed": statistics.median(output_freed_times),
        "freed_ratio": statistics.median(freed_ratios),
        "freed_ratios": (min(freed_ratios), max(freed_ratios)),
        "output_ratio": statistics.median(output_ratios),
        "output_ratios": (min(output_ratios), max(output_ratios)),
        "ratios": (min(ratios), max(ratios)),
        "peak_kib": peak,
        "moved": moved,
        "calls": calls,
        "files_written": files_written,
        "upgrade_device": median_device(upgrade_device),
        "copy_device": median_device(copy_device),
    }


def measure_look(sample, upgrade, work, pinned, runs, processes=300, descriptors=30):
    """The time a run takes to look at other processes before its first
    change: the dry run of a small installation, beside `processes` others
    that hold `descriptors` open files each (a busy server), against the
    same without them. Returns both medians in seconds."""
    small = os.path.join(work, "look")
    subprocess.run([sample, small, "--version", "1.12 A37", "--users", "10", "--msg-bases", "2",
                    "--file-bases", "2"], check=True, stdout=subprocess.DEVNULL)

    def dry_runs():
        times = []
        for _ in range(max(runs, 5)):
            start = time.monotonic()
            subprocess.run(list(pinned) + [upgrade, "--check", small], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            times.append(time.monotonic() - start)
        return statistics.median(times)

    alone = dry_runs()
    held = [os.open(os.devnull, os.O_RDONLY) for _ in range(descriptors)]
    others = [subprocess.Popen(["sleep", "600"], pass_fds=held, cwd="/") for _ in range(processes)]
    try:
        beside = dry_runs()
    finally:
        for other in others:
            other.kill()
            other.wait()
        for fd in held:
            os.close(fd)
    shutil.rmtree(small)
    return alone, beside


def median_device(samples):
    """The median of each of busy milliseconds, write and discard requests."""
    if not samples or samples[0] is None:
        return None
    return tuple(int(statistics.median(column)) for column in zip(*samples))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--four-times-runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--work", default=None, help="directory for the installations (default: a new one in /tmp)")
    parser.add_argument("--cores", default=None, help="processors for the upgrades and copies, as taskset -c takes them")
    parser.add_argument("--bases-factor", type=int, default=0,
                        help="adds a row with this many times the bases (0 leaves it out)")
    args = parser.parse_args()
    pinned = ["taskset", "-c", args.cores] if args.cores else []

    sample = os.path.join(args.build, "corvak-sample")
    upgrade = os.path.abspath(os.path.join(args.build, "corvak-upgrade"))
    work = args.work or tempfile.mkdtemp(prefix="corvak-bench.")
    os.makedirs(work, exist_ok=True)

    users, bases, records = int(20000 * args.scale), int(500 * args.scale), int(2000 * args.scale)
    # The backup row right after the one it is compared with, before the
    # larger rows leave the disk busy writing back.
    cases = [("large", users, bases, args.runs, None), ("large, backup", users, bases, args.runs, "backup"),
             ("large, report", users, bases, args.runs, "report"),
             ("users doubled", 2 * users, bases, args.runs, None), ("bases doubled", users, 2 * bases, args.runs, None)]
    if args.four_times_runs > 0:
        cases.append(("four times", 4 * users, 4 * bases, args.four_times_runs, None))
    if args.bases_factor > 0:
        cases.append((f"bases x{args.bases_factor}", users, args.bases_factor * bases, args.runs, None))
    results = []
    for name, u, b, runs, option in cases:
        r = measure(sample, upgrade, work, u, b, records, runs, option, pinned)
        results.append((name, u, b, r))
    look_alone, look_beside = measure_look(sample, upgrade, work, pinned, args.runs)

    print(f"{records} lastread and listing records a base, median of {args.runs} runs"
          + (f" ({args.four_times_runs} at four times)" if args.four_times_runs > 0 else "")
          + (f", on processors {args.cores}" if args.cores else ""))
    print(f"{'case':<14} {'users':>6} {'bases':>5} {'size MB':>8} {'upgrade s':>9} {'cpu s':>6} {'copy s':>7} "
          f"{'ratio':>6} {'per run':>11} {'moved MB':>8} {'ns/byte':>7} {'peak MiB':>8} {'syscalls':>8} {'/file':>5}")
    base_cost = None
    for name, u, b, r in results:
        cost = r["upgrade"] / r["moved"] * 1e9
        base_cost = base_cost or cost
        spread = f"{r['ratios'][0]:.2f}-{r['ratios'][1]:.2f}"
        print(f"{name:<14} {u:>6} {b:>5} {r['size'] / 1e6:>8.1f} {r['upgrade']:>9.3f} {r['processor']:>6.2f} "
              f"{r['copy']:>7.3f} "
              f"{r['upgrade'] / r['copy']:>6.2f} {spread:>11} {r['moved'] / 1e6:>8.1f} {cost:>7.2f} "
              f"{r['peak_kib'] / 1024:>8.1f} {r['calls']:>8} {r['calls'] / max(r['files_written'], 1):>5.1f}")
    # The fair floor: a copy of exactly what the upgrade writes (each file
    # that got a new inode), taken from the upgraded tree with cp -a
    # --parents and flushed; once on one process, once on eight; and once
    # more followed by the removal of the files the upgrade replaced.
    print(f"{'case':<14} {'upgrade s':>9} {'cpu s':>6} {'copy in s':>9} {'cpu s':>6} {'copy out s':>10} "
          f"{'cpu s':>6} {'÷ out':>6} {'per run':>11} {'out ×8 s':>8} {'out+free s':>10} {'÷':>5} {'per run':>11}")
    for name, _, _, r in results:
        spread = f"{r['output_ratios'][0]:.2f}-{r['output_ratios'][1]:.2f}"
        freed_spread = f"{r['freed_ratios'][0]:.2f}-{r['freed_ratios'][1]:.2f}"
        print(f"{name:<14} {r['upgrade']:>9.3f} {r['processor']:>6.2f} {r['copy']:>9.3f} {r['copy_processor']:>6.2f} "
              f"{r['output']:>10.3f} {r['output_processor']:>6.2f} {r['output_ratio']:>6.2f} {spread:>11} "
              f"{r['output8']:>8.3f} {r['output_freed']:>10.3f} {r['freed_ratio']:>5.2f} {freed_spread:>11}")
    if results and results[0][3]["upgrade_device"] is not None:
        # The device the installations are on: how long it had requests in
        # flight during the upgrade and during the copy (medians), and how
        # many writes and discards it was sent. An upgrade whose busy time
        # is close to its run time waits on the device, not on itself.
        print(f"{'case':<14} {'upgrade s':>9} {'busy s':>7} {'writes':>7} {'discards':>8}   "
              f"{'copy s':>7} {'busy s':>7} {'writes':>7} {'discards':>8}")
        for name, _, _, r in results:
            u, c = r["upgrade_device"], r["copy_device"]
            print(f"{name:<14} {r['upgrade']:>9.3f} {u[0] / 1000:>7.3f} {u[1]:>7} {u[2]:>8}   "
                  f"{r['copy']:>7.3f} {c[0] / 1000:>7.3f} {c[1]:>7} {c[2]:>8}")
    for name, _, _, r in results[1:]:
        if name in ("large, backup", "large, report"):
            print(f"{name}: the upgrade takes {r['upgrade'] / results[0][3]['upgrade']:.2f} times as long, and "
                  f"{r['processor'] / results[0][3]['processor']:.2f} times the processor time, as without")
            continue
        cost = r["upgrade"] / r["moved"] * 1e9
        print(f"{name}: time per byte read and written is {cost / base_cost:.2f} times the large case's")
    # Before its first change a run looks at every other process; a busy
    # server's hundreds of processes with dozens of files each are what
    # that costs.
    look = look_beside - look_alone
    print(f"looking at 300 other processes of 30 open files each: {look * 1000:.1f} ms (a dry run of a small "
          f"installation: {look_beside:.3f} s beside them, {look_alone:.3f} s without), "
          f"{look / results[0][3]['upgrade'] * 100:.1f}% of the large upgrade's time")
    if args.work is None:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
