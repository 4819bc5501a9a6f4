"""Counts the tests of a ctest JUnit report (ctest --output-junit) that were skipped for want of the
PDF corpus: skipped tests whose GoogleTest skip message names the corpus."""
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest prints "FILE:LINE: Skipped", the message, then "[  SKIPPED ] NAME".
SKIP_MESSAGE = re.compile(r": Skipped\n(.*?)\[  SKIPPED \]", re.S)


def corpus_skips(report_path):
    count = 0
    for case in ElementTree.parse(report_path).getroot().iter("testcase"):
        if case.get("status") != "notrun":
            continue
        messages = SKIP_MESSAGE.findall(case.findtext("system-out") or "")
        count += any("corpus" in message for message in messages)
    return count


if __name__ == "__main__":
    print(corpus_skips(sys.argv[1]))
