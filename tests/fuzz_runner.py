"""Crash hunt for the gurobipy generator: runs the cases of `fuzz_cases.py`.
Every case must end in one of the documented exception types or, for a whole
program, in a text that compile() accepts and that no input text reaches as
code; a crash of the interpreter (segfault, abort), a hang, runaway memory or
a C++ error that surfaces as a generic RuntimeError/SystemError is a finding.

    python tests/fuzz_runner.py --seed 1 --count 5000 [--timeout 20]
    python tests/fuzz_runner.py --collect-corpus /tmp/fuzz_corpus.pickle
    python tests/fuzz_runner.py --seed 1 --count 5000 --corpus /tmp/fuzz_corpus.pickle
    python tests/fuzz_runner.py --seed 1 --only 1234 --show   # replay one case

The supervisor runs a worker process that works through the cases of one
seed; before each case the worker writes the case number and a repr of the
case to a progress file, so when the worker dies (signal, abort, watchdog
exit) the supervisor prints the case that killed it and restarts the worker
after it. A watchdog (faulthandler) ends a case that runs longer than
--timeout seconds, and the address space of the worker is capped (--mem-gb;
raise it under AddressSanitizer, which reserves terabytes of shadow memory)
so runaway memory ends as MemoryError or as a reported crash. Every case's
time is measured; the slowest is reported. The last line of the output is a
JSON summary (cases, outcomes by type, findings, the slowest case).

The corpus (optional) is recorded by running the test suite with every
method of the generator wrapped: it holds the model trees, data dictionaries
and method arguments the tests use, which the fuzzer mutates alongside the
trees it builds from its own grammar.

Outputs that are produced are also checked: the generated text must compile,
and no piece of input text that is not a plain identifier may reach it as
code (the payloads carry the marker name ZZPWN; a NAME token ZZPWN in the
tokenized output is reported).
"""

import argparse
import collections
import faulthandler
import io
import json
import os
import pickle
import reprlib
import resource
import subprocess
import sys
import tempfile
import textwrap
import time
import tokenize

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from fuzz_cases import MARK, build_case  # noqa: E402

# ------------------------------------------------------------- checking --


def documented_exception(exc):
    """One of the exception types the generator documents for bad input.
    The general Exception class itself (not a subclass of it that is not
    listed) and ZeroDivisionError are errors of a data-section range
    bound."""
    from zemlo.modelfault import SemanticError
    if type(exc) is Exception:
        return True
    return isinstance(exc, (SemanticError, ValueError, TypeError, KeyError, NotImplementedError,
                            RecursionError, IndexError, AttributeError, OverflowError,
                            ZeroDivisionError))


def suspicious_exception(exc):
    """A generic error that looks like a C++ exception that got out."""
    if type(exc) in (RuntimeError, SystemError):
        return True
    text = ""
    try:
        text = str(exc)
    except Exception:
        pass
    return any(s in text for s in ("std::", "basic_string", "nanobind", "bad_alloc",
                                   "vector::", "unknown exception", "terminate"))


def check_program(code):
    """Problems of a generated program text: does it compile, does input text
    reach it as code."""
    problems = []
    if not isinstance(code, str):
        return ["generate_code returned " + type(code).__name__]
    try:
        compile(code, "<generated>", "exec")
    except SyntaxError as exc:
        problems.append(f"does not compile: {exc.msg} at line {exc.lineno}: "
                        f"{(exc.text or '').strip()[:200]!r}")
    except (ValueError, RecursionError, MemoryError) as exc:
        problems.append(f"does not compile: {type(exc).__name__}: {exc}")
    try:
        for tok in tokenize.generate_tokens(io.StringIO(code).readline):
            if tok.type == tokenize.NAME and tok.string == MARK:
                problems.append(f"INJECTION: input text reached code at line {tok.start[0]}: "
                                f"{tok.line.strip()[:200]!r}")
                break
    except (tokenize.TokenError, SyntaxError, IndentationError):
        pass
    return problems


SHORT = reprlib.Repr()
SHORT.maxlevel = 12
SHORT.maxdict = 12
SHORT.maxlist = 12
SHORT.maxstring = 120
SHORT.maxother = 120


def safe_repr(obj):
    try:
        return SHORT.repr(obj)
    except BaseException as exc:  # noqa: BLE001 - odd objects raise anything
        return f"<repr failed: {type(exc).__name__}>"


# --------------------------------------------------------------- worker --

def worker(args):
    corpus = load_corpus(args.corpus)
    if args.mem_gb > 0:
        limit = args.mem_gb * (1 << 30)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    sys.setrecursionlimit(args.recursion)
    progress = open(args.progress, "a", buffering=1)
    findings = open(args.findings, "a", buffering=1)
    stats = collections.Counter()
    stop = args.start + args.count if args.only is None else args.only + 1
    start = args.start if args.only is None else args.only
    slowest = 0.0

    def write_stats():
        progress.write("STATS " + json.dumps(dict(stats)) + "\n")

    def timed(index, text, took):
        # A new slowest case is written at once, so that it survives a
        # worker that dies later.
        nonlocal slowest
        if took > slowest:
            slowest = took
            progress.write("SLOWEST " + json.dumps(
                {"seconds": round(took, 4), "case": index, "text": text[:300]}) + "\n")

    for index in range(start, stop):
        if (index - start) % 50 == 0:
            write_stats()
        try:
            desc, thunk, check = build_case(args.seed, index, corpus)
        except Exception:  # a mutation that trips over its own odd objects
            continue
        text = safe_repr(desc)
        progress.write(f"CASE {args.seed} {index} {text}\n")
        progress.flush()
        if args.show:
            print(text)
        faulthandler.dump_traceback_later(args.timeout, exit=True)
        began = time.perf_counter()
        try:
            out = thunk()
        except KeyboardInterrupt:
            raise
        except BaseException as exc:  # noqa: BLE001 - every Python error is fine
            faulthandler.cancel_dump_traceback_later()
            took = time.perf_counter() - began
            timed(index, text, took)
            name = type(exc).__name__
            msg = ""
            try:
                msg = str(exc)[:80]
            except BaseException:  # noqa: BLE001
                pass
            stats[name] += 1
            if suspicious_exception(exc):
                findings.write(f"SUSPECT seed={args.seed} case={index} {name}: {msg}\n"
                               f"    {text[:600]}\n")
            elif not documented_exception(exc):
                findings.write(f"UNDOCUMENTED seed={args.seed} case={index} {name}: {msg}\n"
                               f"    {text[:600]}\n")
            if args.show:
                print(f"-> {name}: {msg} ({took:.3f} s)")
            continue
        faulthandler.cancel_dump_traceback_later()
        took = time.perf_counter() - began
        timed(index, text, took)
        stats["ok"] += 1
        if check == "program":
            for p in check_program(out):
                stats["bad-program"] += 1
                findings.write(f"PROGRAM seed={args.seed} case={index} {p}\n    {text[:600]}\n")
        if args.show:
            print(f"-> ok ({took:.3f} s)", safe_repr(out)[:300])
    write_stats()
    progress.write("DONE " + " ".join(f"{k}={v}" for k, v in stats.most_common()) + "\n")
    return 0


# ----------------------------------------------------------- supervisor --

def supervise(args):
    progress = args.progress or os.path.join(tempfile.gettempdir(),
                                             f"fuzz_runner_{args.seed}_{os.getpid()}.log")
    findings = args.findings or progress + ".findings"
    open(findings, "w").close()
    start, end = args.start, args.start + args.count
    crashes = []
    totals = collections.Counter()
    cases = 0
    slowest = None
    while start < end:
        open(progress, "w").close()
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--seed", str(args.seed),
               "--start", str(start), "--count", str(end - start), "--progress", progress,
               "--findings", findings, "--timeout", str(args.timeout),
               "--mem-gb", str(args.mem_gb), "--recursion", str(args.recursion)]
        if args.corpus:
            cmd += ["--corpus", args.corpus]
        # The worker imports the package from where this process does.
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(progress) as f:
            lines = f.read().splitlines()
        last = None
        stats = {}
        for line in lines:
            if line.startswith("CASE "):
                last = line
                cases += 1
            elif line.startswith("STATS "):
                stats = json.loads(line[len("STATS "):])
            elif line.startswith("SLOWEST "):
                slow = json.loads(line[len("SLOWEST "):])
                if slowest is None or slow["seconds"] > slowest["seconds"]:
                    slowest = slow
        # (a worker that dies loses the outcomes since its last STATS line)
        totals.update(stats)
        if proc.returncode == 0 and lines and lines[-1].startswith("DONE"):
            break
        if last is None:
            print("worker failed before its first case:", proc.stderr.decode()[-2000:])
            return 2
        _, _, idx, text = last.split(" ", 3)
        idx = int(idx)
        err = proc.stderr.decode(errors="replace")
        kind = ("HANG" if "Timeout" in err else f"CRASH rc={proc.returncode}")
        crashes.append((idx, kind))
        print(f"{kind} seed={args.seed} case={idx}\n    {text[:1500]}\n    stderr tail: "
              f"{textwrap.shorten(err[-1500:], 1500)}")
        start = idx + 1
    with open(findings) as f:
        found = f.read()
    if found:
        print(f"findings ({findings}):")
        print(found[-20000:])
    summary = {
        "seed": args.seed, "cases": cases, "outcomes": dict(totals.most_common()),
        "hangs": sum(1 for _, k in crashes if k == "HANG"),
        "crashes": sum(1 for _, k in crashes if k != "HANG"),
        "findings": sum(1 for line in found.splitlines() if line and not line.startswith(" ")),
        "slowest": slowest,
    }
    print(f"seed {args.seed}: {cases} cases, {len(crashes)} crash(es)/hang(s), "
          f"{summary['findings']} finding(s)")
    if slowest is not None:
        print(f"slowest case: {slowest['case']} in {slowest['seconds']:.3f} s: "
              f"{slowest['text'][:200]}")
    print(json.dumps(summary))
    return 1 if crashes or summary["findings"] else 0


# --------------------------------------------------------------- corpus --

PLUGIN = r'''
import copy, pickle, os
import pytest

RECORDS = []
PER_METHOD = 200
counts = {}

def _keep(kind, payload):
    try:
        blob = pickle.dumps(copy.deepcopy(payload))
    except Exception:
        return
    RECORDS.append((kind, blob))

def pytest_configure(config):
    from zemlo import mipwright
    G = mipwright.GurobiCodeGenerator
    init = G.__dict__["__init__"]

    def wrapped_init(self, ast, data_dict=None):
        _keep("init", (ast, data_dict))
        self.__dict__["_fuzz_origin"] = (ast, data_dict)
        return init(self, ast, data_dict)
    G.__init__ = wrapped_init

    for name, fn in list(G.__dict__.items()):
        if name.startswith("__") or not callable(fn) or name == "_add_code_line_impl":
            continue
        def make(name, fn):
            def wrapper(self, *args, **kwargs):
                if counts.get(name, 0) < PER_METHOD:
                    counts[name] = counts.get(name, 0) + 1
                    origin = self.__dict__.get("_fuzz_origin", (None, None))
                    _keep("call", (name, args, kwargs, origin[0], origin[1]))
                return fn(self, *args, **kwargs)
            return wrapper
        setattr(G, name, make(name, fn))

def pytest_unconfigure(config):
    with open(os.environ["FUZZ_CORPUS_OUT"], "wb") as f:
        pickle.dump(RECORDS, f)
'''


def collect_corpus(out):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "fuzz_corpus_plugin.py"), "w") as f:
            f.write(PLUGIN)
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([tmp] + [p for p in sys.path if p])
        env["FUZZ_CORPUS_OUT"] = os.path.abspath(out)
        subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", "--no-header", "-p",
                        "fuzz_corpus_plugin", "-p", "no:cacheprovider",
                        "--ignore", os.path.join(HERE, "test_fuzz.py"), HERE],
                       env=env, stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        print(len(pickle.load(f)), "corpus records written to", out)


def load_corpus(path):
    if not path:
        return []
    with open(path, "rb") as f:
        records = pickle.load(f)
    out = []
    for kind, blob in records:
        try:
            payload = pickle.loads(blob)
        except Exception:
            continue
        if kind == "init" and (not isinstance(payload, tuple) or payload[0] is None):
            continue
        if kind == "call" and payload[3] is None:
            continue
        out.append((kind, payload))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--start", type=int, default=0)
    p.add_argument("--only", type=int, help="run one case in this process")
    p.add_argument("--show", action="store_true", help="print each case and its outcome")
    p.add_argument("--timeout", type=float, default=20.0, help="seconds per case")
    p.add_argument("--mem-gb", type=int, default=4,
                   help="address-space cap of the worker in GiB (0: none, as AddressSanitizer "
                        "needs)")
    p.add_argument("--recursion", type=int, default=1000)
    p.add_argument("--corpus")
    p.add_argument("--collect-corpus", metavar="OUT")
    p.add_argument("--progress")
    p.add_argument("--findings")
    p.add_argument("--worker", action="store_true")
    args = p.parse_args()
    if args.collect_corpus:
        collect_corpus(args.collect_corpus)
        return 0
    if args.only is not None:
        args.progress = args.progress or os.devnull
        args.findings = args.findings or "/dev/stdout"
        return worker(args)
    if args.worker:
        return worker(args)
    return supervise(args)


if __name__ == "__main__":
    sys.exit(main())
