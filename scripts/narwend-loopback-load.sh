#!/bin/sh
# narwend for load runs that open many connections from one address (the side-by-side fan-out
# and memory runs connect up to 201 clients from 127.0.0.1), with every other option as given.
# Use: NARWEND=scripts/narwend-loopback-load.sh ../shared/perf/fanout.sh
here=$(dirname "$0")
exe=${NARWEND_EXE:-$here/../build-release/narwend}
exec "$exe" --max-connections-per-address 1000 "$@"
