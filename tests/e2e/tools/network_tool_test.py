#!/usr/bin/python3
"""omvpn-e2e-network as a caller uses it: it makes the network and names it
in key=value lines, a program run through its client wrapper is in the
client namespace, and once its standard input ends it kills what was left
there and removes the namespaces and its folder.

    network_tool_test.py TOOL CLIENT_FETCH

Needs root; exit code 77 (skipped) without it.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

tool, client_fetch = sys.argv[1], sys.argv[2]


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def until(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()


def namespaces():
    listed = subprocess.run(["/usr/sbin/ip", "netns", "list"], capture_output=True, text=True, timeout=10)
    return {line.split()[0] for line in listed.stdout.splitlines() if line.split()}


def read_values(network, seconds):
    values, pending = {}, b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([network.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(network.stdout.fileno(), 4096)
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line = line.decode()
            if line == "ready":
                return values
            key, _, value = line.partition("=")
            values[key] = value
    fail("no ready line within %d s; got %r" % (seconds, values))


def main():
    if os.geteuid() != 0:
        print("skipped: the network needs root")
        return 77
    with tempfile.TemporaryDirectory(prefix="omvpn-e2e-tool-%d." % os.getpid()) as root:
        os.chmod(root, 0o755)
        network = subprocess.Popen([tool, "--root", root, "--time-limit", "120"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=open(os.path.join(root, "tool.err"), "w"))
        leftover = None
        try:
            values = read_values(network, 90)
            for key in ("client_namespace", "gateway_namespace", "client_wrapper", "backend_url", "backend_ca",
                        "site_id", "service_address", "service_port", "resolv_conf"):
                if not values.get(key):
                    fail("no %s in %r" % (key, values))
            made = {values["client_namespace"], values["gateway_namespace"]}
            if not made <= namespaces():
                fail("namespaces %r not among %r" % (made, namespaces()))
            if not os.path.isfile(values["backend_ca"]):
                fail("no CA file " + values["backend_ca"])
            if values["resolv_conf"] != os.path.join(root, "etc/resolv.conf"):
                fail("the client's resolv.conf is not the root's: " + values["resolv_conf"])
            wrapper = values["client_wrapper"].split(" ")
            # The outer service answers the client's own address: the
            # wrapper runs programs in the client namespace.
            fetched = subprocess.run(wrapper + ["/usr/bin/python3", client_fetch, "198.18.0.3",
                                                values["service_port"], "5"],
                                     capture_output=True, text=True, timeout=20)
            if fetched.stdout.strip() != "hello " + values["client_address"]:
                fail("fetch through the wrapper: %r %r" % (fetched.stdout, fetched.stderr))
            # Something the caller leaves running in the client namespace.
            leftover = subprocess.Popen(wrapper + ["/bin/sleep", "300"], start_new_session=True)
            if not until(lambda: subprocess.run(["/usr/sbin/ip", "netns", "pids", values["client_namespace"]],
                                                capture_output=True, text=True,
                                                timeout=10).stdout.split().count(str(leftover.pid)) == 1, 10):
                fail("the leftover is not in the client namespace")

            network.stdin.close()
            try:
                code = network.wait(timeout=60)
            except subprocess.TimeoutExpired:
                fail("the tool did not end within 60 s of its input's end")
            if code != 0:
                fail("the tool ended with %d" % code)
            if made & namespaces():
                fail("namespaces left: %r" % (made & namespaces()))
            if not until(lambda: leftover.poll() is not None, 10):
                fail("the process left in the client namespace still runs")
            if os.path.exists(values["backend_ca"]):
                fail("the network's folder is still there: " + values["backend_ca"])
            print("ok: made and named %s, removed with what ran inside" % ", ".join(sorted(made)))
            return 0
        finally:
            if network.poll() is None:
                network.terminate()
                try:
                    network.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    network.kill()
                    network.wait(timeout=10)
            if leftover and leftover.poll() is None:
                leftover.kill()
                leftover.wait(timeout=10)
            with open(os.path.join(root, "tool.err")) as err:
                sys.stdout.write(err.read())


sys.exit(main())
