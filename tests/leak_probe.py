"""Generate the sample model N times (N from the command line), for the leak
probe of scripts/sanitize.sh: under LeakSanitizer a leak per generation shows
as a report that grows with N."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zemlo.mipwright import GurobiCodeGenerator  # noqa: E402

from sample_model import mid_size_model  # noqa: E402

tree, data = mid_size_model()
for _ in range(int(sys.argv[1])):
    GurobiCodeGenerator(tree, data).generate_code()
