"""Steps shared by the benchmark scripts: the command line, building one benchmark program, running
it over a file, and timing a peer tool.

usage of a script: bench/<script>.py [build-dir] [size-in-MiB]
"""
import json
import os
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1e6


def arguments(default_mib):
    """The build folder (default build/normal) and the data size in MiB from the command line."""
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(TOP, "build", "normal")
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else default_mib
    return build, mib


def build_target(build, target):
    """Configures the build folder when it is new (a fresh clone has none) and builds the target."""
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", TOP, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", target, "-j3"],
                   check=True, stdout=subprocess.DEVNULL)


def build_benchmark(build, target):
    """Builds the benchmark program (configuring the folder when it is new) and returns its path."""
    build_target(build, target)
    return os.path.join(build, "bench", target)


def run_benchmark(program, path, *options):
    """Runs the benchmark program over the file; returns its list of benchmark records."""
    env = dict(os.environ, TARNVALE_BENCH_FILE=path)
    result = subprocess.run([program, "--benchmark_format=json", *options], env=env, check=True,
                            capture_output=True, text=True)
    return json.loads(result.stdout)["benchmarks"]


def best_of_three(command, stdin_path=os.devnull, stdout_path=os.devnull):
    """The shortest of three runs of the command, in seconds."""
    best = None
    for _ in range(3):
        with open(stdin_path, "rb") as source, open(stdout_path, "wb") as sink:
            start = time.perf_counter()
            subprocess.run(command, stdin=source, stdout=sink, check=True)
            elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best
