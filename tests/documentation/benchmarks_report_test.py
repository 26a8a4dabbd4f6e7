#!/usr/bin/env python3
"""BENCHMARKS.md's report is its run's: the section bench/run.sh writes is,
byte for byte, the report bench/measure.py renders from the raw figures kept
beside it (bench/BENCHMARKS.json), so that every figure of its text is one of
the same run's and none was edited by hand.

Usage: benchmarks_report_test.py SOURCE_DIR"""
import difflib
import os
import sys


def main():
    source = sys.argv[1]
    sys.path.insert(0, os.path.join(source, "bench"))
    import measure

    page_path = os.path.join(source, "BENCHMARKS.md")
    with open(page_path) as f:
        section = measure.report_section(f.read())
    if section is None:
        print("%s: no report section between %r and %r" % (page_path, measure.REPORT_BEGINS, measure.REPORT_ENDS))
        return 1
    figures = measure.figures_of(page_path)
    expected = measure.rendered(figures).strip("\n")
    if section != expected:
        sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), section.splitlines(True),
                                                   figures + " rendered", page_path))
        print("\nBENCHMARKS.md's report differs from the rendering of its figures: run "
              "python3 bench/measure.py --render bench/BENCHMARKS.json --into BENCHMARKS.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
