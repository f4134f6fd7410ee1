#!/bin/sh
# Runs a test program in a network namespace of its own with only lo up
# (needs root): nothing it sends, a reverse look-up of an address it shows
# included, can leave the machine.
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
