#!/usr/bin/env python3
# A TLS server on 127.0.0.1 with the certificate it is given, for the update check's
# test that an untrusted certificate is refused. Prints its port, then one line per
# event: "connection", "handshake", "request <request line>", "closed" or
# "refused <error>". Exits when its standard input closes (the test program ended) or
# after 20 seconds, whichever comes first.
import os
import socket
import ssl
import sys
import threading

cert, key = sys.argv[1], sys.argv[2]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)


def exit_when_parent_goes():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=exit_when_parent_goes, daemon=True).start()
limit = threading.Timer(20, lambda: os._exit(0))
limit.daemon = True
limit.start()

while True:
    connection, _ = listener.accept()
    connection.settimeout(3)
    print("connection", flush=True)
    try:
        tls = context.wrap_socket(connection, server_side=True)
        print("handshake", flush=True)
        data = tls.recv(4096)
        if data:
            print("request " + data.split(b"\r\n")[0].decode("latin-1"), flush=True)
            body = b'{"latest":"9.9.9"}'
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        else:
            print("closed", flush=True)
    except Exception as error:  # the client's refusal shows up here
        print("refused " + type(error).__name__ + " " + str(error).replace("\n", " "), flush=True)
    finally:
        connection.close()
