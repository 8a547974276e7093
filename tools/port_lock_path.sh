#!/usr/bin/env bash
# Prints the path of the lock file that everything starting a service on 127.0.0.1:8080 holds
# while it runs (the integration tests, the browser tests, the benchmarks), so that two of them
# never fight over the port. The port belongs to a network namespace, and so does the lock: runs
# in separate namespaces (unshare -n) do not wait for each other.
set -euo pipefail
namespace=$(stat -L -c %i /proc/self/ns/net 2>/dev/null || echo host)
echo "/tmp/scorekeeper-port-8080-$namespace.lock"
