#!/bin/sh
# Runs the probe with its arguments and prints its output and exit status for the test's expressions.
"$@" 2>&1
echo "exit=$?"
