#!/usr/bin/env python3
"""CI's time budget: whether a lane after the README's test command fits the time that is left.

  budget.py decide LANE --cores N --elapsed SECONDS [--hit-rate H] [--ran LANE,...] [--built LANE,...]
                    [--limit SECONDS]

prints "run ESTIMATE" when LANE's estimate fits the time left (or the machine has MUST_RUN_CORES cores
or more, where every lane runs whatever the estimate), else "skip ESTIMATE LEFT"; seconds, whole.
  budget.py table
prints each lane's costs, for the README.

A lane's cost is measured, not guessed: the core-seconds its compiles take with an empty compiler
cache, the core-seconds of the rest that spreads over the cores (tests, links, replays), and the
seconds that no core count shortens (a fixed fuzzing time, daemons, installs). A lane whose build an
earlier run on this machine made (--built: .ci/run keeps a mark beside the compiler cache) finds its
objects in the cache as the plain build found its own, so its compiles shrink by the hit rate so far;
any other lane's compiles count whole. Lanes that share a build (the sanitizer and fuzz lanes) count
its compiles once, in the first of them that runs, and are built when any of them was.
"""

import argparse
import sys
from dataclasses import dataclass

# CI's 90 minutes less a margin for what the estimates miss.
LIMIT_SECONDS = (90 - 8) * 60
# From this many cores on, every lane must run: there the whole run fits with room (README).
MUST_RUN_CORES = 6
# What a measured cost is multiplied by before it is compared: a busy machine, a slower CPU.
SAFETY = 1.25


@dataclass(frozen=True)
class Lane:
    compile: float  # core-seconds of compiles, cache empty
    work: float  # core-seconds of the rest, spread over the cores
    wall: float  # seconds whatever the cores
    shares: str = ""  # a build shared with other lanes, whose compiles are counted once
    # Lanes after this one that it must leave time for: it runs only when they still fit after it.
    yields_to: tuple[str, ...] = ()


# Measured with `taskset` on two cores and on fifteen (Intel Xeon with AVX-512, and AMD Zen 3), cold
# and warm compiler cache; README, "CI's time".
LANES = {
    # The official code's and the native class's outputs at small shapes on two threads each, then the
    # engine's agreements (the plain build's programs): 44 s on two cores of the Zen 5 with both
    # environments made, 192 s with both made first (89 and 64 s from a package cache, mostly downloads
    # and unpacking; 3 January, `taskset -c 0,1` beside other builds). Counted as on a fresh machine.
    # CI's wide model (the 8-bit pack against the official code) then took the lane from 427 to 557 s
    # on two cores of a shared 15-core machine, one of them busy with another program (its own parts
    # 104 s): 30 % of the 44 s, counted as 20 s more.
    "reference": Lane(compile=0, work=10, wall=210),
    "benchmarks": Lane(compile=330, work=60, wall=5),
    "netns": Lane(compile=40, work=20, wall=30),
    "browser": Lane(compile=20, work=10, wall=60),
    # 200 dictations with 60-odd restarts: 571 s and 784 CPU-seconds on ten shared cores of the Zen 3
    # (load 18 to 24), most of it the keys held and the endings waited out, whatever the cores.
    # It yields to the sanitizer, fuzz and thread lanes: on two cores it runs only where they still
    # fit after it.
    "kill-soak": Lane(compile=0, work=790, wall=480, yields_to=("sanitize", "fuzz", "thread", "thread-engine")),
    # faster-whisper tiny greedy and Tamsel's two roads over 40 clips, pinned to two cores whatever the
    # machine has: 330 s on the Zen 3 with its environment, clips and converted model made (31 December,
    # cores 0 and 1 beside a full load), and the environment's install, the model's conversion and the
    # clips on a fresh machine. The benchmarks' build has made its programs.
    "peers": Lane(compile=0, work=30, wall=480, yields_to=("sanitize", "fuzz", "thread", "thread-engine")),
    "sanitize": Lane(compile=3800, work=1400, wall=20, shares="sanitized"),
    "fuzz": Lane(compile=3800, work=450, wall=140, shares="sanitized"),
    # With the runtime's, the link's and the playback tests: their own objects took 1000 core-seconds
    # more to compile and their tests 700 core-seconds more, measured with four jobs on a shared
    # 13-core machine under a load of about 30, so these are upper bounds.
    # The threaded programs beyond the layers' 31 (the platform's, the application's and the player's
    # models and views) added about 1300 core-seconds of compiles and 700 of tests; mx's and the
    # engine's, a lane of their own, about 1250 and 1200 (the helper programs' share of 2550 and 6800
    # test-seconds measured at -j3 and -j4 on ten cores under a load of about 20, scaled as the 31
    # programs' 3830 test-seconds were to their 1300: upper bounds).
    # The whole program's process tests (82 s on two cores, the engine's libraries its own compiles
    # share with the engine's lane) and the checkpoint road's small cases (27 s) came after.
    # The work of both lanes as measured last, on two cores of the Zen 5 with the cache warm (1 January
    # 2027, a fresh clone's `taskset -c 0,1` .ci/run): the thread lane's tests 1822 s, the engine's
    # 1335 s, where the costs above gave 1382 and 808 s estimates (safety included).
    "thread": Lane(compile=5800, work=3700, wall=20),
    # Since then the default pack's dictation past its ring (412 s alone under TSan) and the growing
    # pack's speech test (254 s) came: on fifteen shared cores of the Zen 3 the engine's lane took
    # 1104 s against its 259 s estimate, most of it those two cases' own length, whatever the cores.
    "thread-engine": Lane(compile=1250, work=2900, wall=420),
}


def _shares_with(lane: str, others: set[str]) -> bool:
    cost = LANES[lane]
    return lane in others or bool(cost.shares) and any(
        LANES[other].shares == cost.shares for other in others if other in LANES)


def estimate(lane: str, cores: int, hit_rate: float, ran: set[str], built: set[str] = frozenset()) -> float:
    cost = LANES[lane]
    compile = 0.0 if _shares_with(lane, ran) else cost.compile
    if _shares_with(lane, set(built)):
        compile *= 1 - min(max(hit_rate, 0.0), 1.0)
    spread = compile + cost.work
    return SAFETY * (cost.wall + spread / max(cores, 1))


def decide(lane: str, cores: int, elapsed: float, hit_rate: float = 0.0, ran: set[str] = frozenset(),
           built: set[str] = frozenset(), limit: float = LIMIT_SECONDS) -> tuple[bool, int, int]:
    """(run?, estimate, seconds left)."""
    need = estimate(lane, cores, hit_rate, set(ran), set(built))
    left = limit - elapsed
    reserved, after = 0.0, set(ran) | {lane}
    for later in LANES[lane].yields_to:
        reserved += estimate(later, cores, hit_rate, after, set(built))
        after.add(later)
    return (cores >= MUST_RUN_CORES or need + reserved <= left), round(need), round(left)


def main() -> int:
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    d = sub.add_parser("decide")
    d.add_argument("lane", choices=sorted(LANES))
    d.add_argument("--cores", type=int, required=True)
    d.add_argument("--elapsed", type=float, required=True)
    d.add_argument("--hit-rate", type=float, default=0.0)
    d.add_argument("--ran", default="")
    d.add_argument("--built", default="")
    d.add_argument("--limit", type=float, default=LIMIT_SECONDS)
    sub.add_parser("table")
    args = parser.parse_args()
    if args.command == "table":
        print(f"{'lane':<12} {'compile':>8} {'work':>6} {'wall':>5}  (core-s, core-s, s)")
        for name, c in LANES.items():
            print(f"{name:<12} {c.compile:>8.0f} {c.work:>6.0f} {c.wall:>5.0f}{'  shares ' + c.shares if c.shares else ''}")
        return 0
    ran = {name for name in args.ran.split(",") if name}
    built = {name for name in args.built.split(",") if name}
    run, need, left = decide(args.lane, args.cores, args.elapsed, args.hit_rate, ran, built, args.limit)
    print(f"run {need}" if run else f"skip {need} {left}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
