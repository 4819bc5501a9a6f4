#!/bin/sh
# Runs the probe and prints its output and exit status for the test's expressions.
"$1" "$2" 2>&1
echo "exit=$?"
