#!/usr/bin/python3
"""The gateway's small TCP service for the end-to-end tests (standard library only).

    gateway_service.py PORT ADDRESS...

Listens on PORT of every ADDRESS and answers each connection with one line,
"hello <the client's address as seen here>", then closes it: a test sees
both that the service answered and which way the client came (its tunnel
address or its outer one). Prints "ready" once listening and
"served ADDRESS PEER" for every answer.
"""
import socket
import sys
import threading


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve(server, address):
    while True:
        peer, (peer_address, _) = server.accept()
        with peer:
            peer.settimeout(5)
            try:
                peer.sendall(("hello %s\n" % peer_address).encode())
            except OSError:
                continue
        say("served %s %s" % (address, peer_address))


def main():
    port = int(sys.argv[1])
    threads = []
    for address in sys.argv[2:]:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((address, port))
        server.listen(16)
        thread = threading.Thread(target=serve, args=(server, address), daemon=True)
        thread.start()
        threads.append(thread)
    say("ready")
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
