#!/usr/bin/env python3
"""End-to-end patch benchmark: ebh-updater on a large fixture game beside the codec work it cannot avoid.

usage: bench/update_peers.py [--build DIR] [--before DIR] [--size-mib N] [--pairs N] [--work DIR]

Builds nothing itself: DIR (default build/normal, as scripts/demo leaves it) must hold
ebh-updater-testkeys, fixture-game and the demo's key file. Writes a fixture game of about N MiB (default 1024) whose
patch rebuilds large archives and patches large files, then times, in alternating pairs (default 5),
one unattended run of the program on a fresh copy of the game and its codec floor:
  - pigz -dc -p8 over a gzip stream of the plain bytes the install must inflate: every member of the
    patch archive, and the old versions (in the game's archives) of the files the install changes;
  - pigz -6 -p8 over the plain bytes it must deflate: the members of the archives it writes whose
    content is new (not stored as they are by their extension), each content once;
  - cp of the files the run wrote (their new versions, on the same disk), each synced to it as the
    program syncs its own.
Each pair prints "patch / codec-floor time: R", "patch / cp time: R" and "peak RSS: N MiB" with the
machine's load average and the processor time the program took; the last line holds the medians of
the pairs. With --before DIR (a build folder of another version, with ebh-updater-testkeys) each pair
also runs that build's program on its own fresh copy of the game, alternating with this one (which
goes first changes from pair to pair), against the same floor, and prints its figures beside.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "tools"))
import ruzfix  # noqa: E402

# Members the archive target stores as they are: compressed already.
STORED_EXTENSIONS = (".ruz", ".avi", ".zip", ".mp3", ".smk", ".bik")
PATCH_ARCHIVE = "ebh-patch.RUZ"


def tree_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def parse_tree(lines):
    """Plain files {path: digest} and archive members {(archive, member): digest} of a tree list."""
    files, members = {}, {}
    for line in lines:
        kind, rest = line[0], line[2:]
        if kind == "F":
            digest, path = rest.split(" ", 1)
            files[path] = digest
        elif kind == "M":
            digest, place = rest.split(" ", 1)
            archive, member = place.split(" : ", 1)
            members[(archive, member)] = digest
        elif kind == "D":
            archive, member = rest.split(" : ", 1)
            members[(archive, member)] = None
    return files, members


def written_files(before, expected):
    """Paths of the game (plain files and archives) whose content the install changed or added."""
    def by_path(lines):
        entries = {}
        for line in lines:
            kind, rest = line[0], line[2:]
            if kind == "F":
                digest, path = rest.split(" ", 1)
                entries[path] = entries.get(path, "") + digest
            elif kind in "MD":
                path = rest.split(" ", 1)[1].split(" : ")[0] if kind == "M" else rest.split(" : ")[0]
                entries[path] = entries.get(path, "") + line
            elif kind == "P":
                entries[rest] = "present"
        return entries
    old, new = by_path(before), by_path(expected)
    return sorted(path for path, content in new.items() if old.get(path) != content and content != "present")


def host_path(game, path):
    return os.path.join(game, *path.split("\\"))


class Archives:
    """Members of the game's archives by path; only the archive read last is kept in memory, so
    members are best read archive by archive."""

    def __init__(self, game):
        self.game, self.path, self.reader = game, None, None

    def read(self, archive, member):
        if archive != self.path:
            self.path, self.reader = None, None
            with open(host_path(self.game, archive), "rb") as f:
                self.reader = ruzfix.ArchiveReader(f.read(), verify=False)
            self.path = archive
        return self.reader.read(member)


def write_codec_sets(pristine, patched, work):
    """Writes the inflate set (gzip) and the deflate set (plain) of the install; their plain sizes."""
    before_lines = tree_lines(os.path.join(pristine, "before.txt"))
    expected_lines = tree_lines(os.path.join(pristine, "expected.txt"))
    before_files, before_members = parse_tree(before_lines)
    expected_files, expected_members = parse_tree(expected_lines)
    written = set(written_files(before_lines, expected_lines))

    old = Archives(os.path.join(pristine, "game"))
    new = Archives(patched)
    inflate_path, deflate_path = os.path.join(work, "inflate.bin"), os.path.join(work, "deflate.bin")
    inflate_size = deflate_size = 0
    seen = set()
    # The patch archive's members are all read; so is an old version of each file the install
    # changes, once for each content (a source read twice is counted once).
    changed = {path.rsplit("\\", 1)[-1].lower() for path in written if (path in expected_files)}
    deflated = set()
    with open(deflate_path, "wb") as deflate:
        for (archive, member), digest in sorted(expected_members.items()):
            if archive not in written or digest is None or before_members.get((archive, member)) == digest:
                continue
            changed.add(member.rsplit("\\", 1)[-1].lower())
            # A content written into two archives needs one deflate: the second can be a stored copy.
            if not member.lower().endswith(STORED_EXTENSIONS) and digest not in deflated:
                deflated.add(digest)
                data = new.read(archive, member)
                deflate.write(data)
                deflate_size += len(data)
    with open(inflate_path, "wb") as inflate:
        for (archive, member), digest in sorted(before_members.items()):
            if digest is None or digest in seen:
                continue
            if archive != PATCH_ARCHIVE and member.rsplit("\\", 1)[-1].lower() not in changed:
                continue
            if archive != PATCH_ARCHIVE and any(
                    (a, member) in expected_members and expected_members[(a, member)] == digest for a in written):
                continue  # carried over unchanged: copied as stored
            seen.add(digest)
            data = old.read(archive, member)
            inflate.write(data)
            inflate_size += len(data)
    with open(inflate_path + ".gz", "wb") as out:
        subprocess.run(["pigz", "-6", "-p8", "-c", inflate_path], stdout=out, check=True)
    os.remove(inflate_path)
    return inflate_path + ".gz", inflate_size, deflate_path, deflate_size


def load():
    return os.getloadavg()[0]


def timed(command, **options):
    started = time.monotonic()
    subprocess.run(command, check=True, **options)
    return time.monotonic() - started


def run_program(updater, work, game):
    """One unattended run: its time and peak RSS (MiB)."""
    # Its temporary folder is the run's own: the one-installer lock of another run on this machine
    # must not stop it.
    temporary = os.path.join(work, "tmp")
    os.makedirs(temporary, exist_ok=True)
    environment = dict(os.environ, TARNVALE_DRIVE_C=os.path.join(work, "drive-c"), TMPDIR=temporary)
    # The program runs under a small watcher of its own, so that the peak RSS is the program's alone.
    watcher = ("import resource, subprocess, sys, time\n"
               "started = time.monotonic()\n"
               "status = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,"
               " stderr=open('errors.txt', 'wb')).returncode\n"
               "usage = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
               "print(status, time.monotonic() - started, usage.ru_maxrss, usage.ru_utime + usage.ru_stime)\n")
    run = subprocess.run([sys.executable, "-c", watcher, updater, f"--path={game}/ebh-updater", "--skippostlaunch=1"],
                         env=environment, cwd=work, capture_output=True, text=True, check=True)
    status, patch_time, peak_kib, cpu_time = run.stdout.split()
    if status != "0":
        with open(os.path.join(work, "errors.txt"), errors="replace") as errors:
            sys.exit("ebh-updater failed:\n" + errors.read()[-2000:])
    return float(patch_time), int(peak_kib) / 1024, float(cpu_time)


def copy_time(sources, copies):
    """cp of the files, each synced to the disk as the program syncs its own: a plain sync would also
    wait for whatever else the machine has not written yet."""
    shutil.rmtree(copies, ignore_errors=True)
    os.makedirs(copies)
    targets = [os.path.join(copies, str(index)) for index in range(len(sources))]
    started = time.monotonic()
    for source, target in zip(sources, targets):
        subprocess.run(["cp", source, target], check=True)
    subprocess.run(["sync", "--", *targets], check=True)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "normal"))
    parser.add_argument("--before", default=None, help="the build folder of a version to alternate with")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--work", default=None, help="folder for the game (default: a temporary one)")
    args = parser.parse_args()
    # The program runs in the work folder: relative build and work folders must not depend on that.
    args.build = os.path.abspath(args.build)
    args.work = os.path.abspath(args.work) if args.work else None
    updater = os.path.join(args.build, "tests", "ebh-updater-testkeys")
    tool = os.path.join(args.build, "tests", "fixture-game")
    keys = os.path.join(args.build, "demo-signature-keys.txt")
    for needed in (updater, tool, keys):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: run scripts/demo first")
    # The programs of each pair, by name: this build's, and the other version's with --before.
    programs = {"this": updater}
    if args.before:
        programs["before"] = os.path.join(os.path.abspath(args.before), "tests", "ebh-updater-testkeys")
        if not os.path.exists(programs["before"]):
            sys.exit(f"{programs['before']} is missing: build ebh-updater-testkeys there first")
    if shutil.which("pigz") is None:
        sys.exit("pigz is missing: run scripts/setup first")

    work = tempfile.mkdtemp(dir=args.work)
    try:
        pristine, run = os.path.join(work, "pristine"), os.path.join(work, "run")
        subprocess.run([tool, "write", pristine, "--keys", keys, "--size-mib", str(args.size_mib)], check=True)
        game = os.path.join(run, "game")
        before = tree_lines(os.path.join(pristine, "before.txt"))
        expected = tree_lines(os.path.join(pristine, "expected.txt"))
        written = written_files(before, expected)
        sources = [host_path(game, path) for path in written]
        inflate = deflate = None
        ratios = {name: {"codec": [], "cp": [], "rss": []} for name in programs}
        for pair in range(args.pairs):
            runs = {}
            order = list(programs) if pair % 2 == 0 else list(reversed(programs))
            for name in order:
                shutil.rmtree(run, ignore_errors=True)
                subprocess.run(["cp", "-a", pristine, run], check=True)
                load_before = load()
                patch_time, peak_mib, cpu_time = run_program(programs[name], run, game)
                subprocess.run([tool, "check", game, os.path.join(run, "expected.txt")], check=True)
                runs[name] = (patch_time, peak_mib, cpu_time, load_before, load())
                if inflate is None:
                    inflate, inflate_size, deflate, deflate_size = write_codec_sets(pristine, game, work)
                    total = sum(os.path.getsize(source) for source in sources)
                    print(f"files written: {len(written)}, {total / 2**20:.0f} MiB; inflated "
                          f"{inflate_size / 2**20:.0f} MiB, deflated {deflate_size / 2**20:.0f} MiB")
            inflate_time = timed(["pigz", "-dc", "-p8", inflate], stdout=subprocess.DEVNULL)
            deflate_time = timed(["pigz", "-6", "-p8", "-c", deflate], stdout=subprocess.DEVNULL)
            cp_time = copy_time(sources, os.path.join(work, "copies"))
            floor = inflate_time + deflate_time + cp_time
            print(f"pair {pair + 1} (load {load():.1f}): floor {floor:.2f} s (inflate {inflate_time:.2f}, "
                  f"deflate {deflate_time:.2f}, cp {cp_time:.2f})")
            for name in order:
                patch_time, peak_mib, cpu_time, load_before, load_after = runs[name]
                label = "" if len(programs) == 1 else f"{name}: "
                print(f"  {label}patch {patch_time:.2f} s (load {load_before:.1f} / {load_after:.1f}; "
                      f"{cpu_time:.1f} processor-seconds, {cpu_time / patch_time:.1f} processors busy)")
                print(f"  {label}patch / codec-floor time: {patch_time / floor:.2f}")
                print(f"  {label}patch / cp time: {patch_time / cp_time:.2f}")
                print(f"  {label}peak RSS: {peak_mib:.0f} MiB")
                ratios[name]["codec"].append(patch_time / floor)
                ratios[name]["cp"].append(patch_time / cp_time)
                ratios[name]["rss"].append(peak_mib)
        for name in programs:
            label = "" if len(programs) == 1 else f" ({name})"
            print(f"medians of {args.pairs} pairs{label} (load {load():.1f}): "
                  f"patch / codec-floor time: {statistics.median(ratios[name]['codec']):.2f}, "
                  f"patch / cp time: {statistics.median(ratios[name]['cp']):.2f}, "
                  f"peak RSS: {statistics.median(ratios[name]['rss']):.0f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
