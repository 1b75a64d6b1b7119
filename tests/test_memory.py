"""Generating the same mid-size model over and over keeps the process size
flat: 10^4 generations grow the resident set by less than 4 MiB once the
first generations have warmed the interpreter's caches. Run in a child
interpreter, so that nothing else of the test run is measured."""

import os
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent("""
    import gc
    import sys
    sys.path.insert(0, {tests!r})
    from zemlo.mipwright import GurobiCodeGenerator
    from sample_model import mid_size_model

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096

    tree, data = mid_size_model()

    def generate(count):
        for _ in range(count):
            GurobiCodeGenerator(tree, data).generate_code()

    compile(GurobiCodeGenerator(tree, data).generate_code(), "<generated>", "exec")
    generate(1000)
    gc.collect()
    before = rss()
    generate(10000)
    gc.collect()
    print(rss() - before)
""")


def test_ten_thousand_generations_keep_the_process_size_flat():
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", CHILD.format(tests=tests_dir)],
                          capture_output=True, text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    growth = int(proc.stdout.split()[-1])
    assert growth < 4 * 1024 * 1024, f"grew {growth / 2**20:.2f} MiB"


def test_nothing_of_a_generator_stays_alive_after_its_call():
    # the data, the variable map and the generator itself are freed with the
    # caller's last reference, whatever the call kept while it ran
    import gc
    import weakref

    from zemlo.mipwright import GurobiCodeGenerator
    from sample_model import mid_size_model

    class Values(list):
        pass

    tree, data = mid_size_model()
    values = Values([1.5, 2.5])
    data = dict(data, extra=values)
    g = GurobiCodeGenerator(tree, data)
    g.generate_code()
    watched = [weakref.ref(g), weakref.ref(values)]
    del g, data, values
    gc.collect()
    assert [ref() for ref in watched] == [None, None]
