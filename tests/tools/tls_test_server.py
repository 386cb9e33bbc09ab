#!/usr/bin/env python3
"""A one-connection HTTPS server on 127.0.0.1 for the HTTP client's certificate test.

usage: tls_test_server.py CERT KEY
Prints the port it listens on, accepts one connection, and answers any request that completes the
TLS handshake with "200 OK" and the body "trusted". A client that checks certificates must refuse the
handshake, since the certificate is signed by nobody it knows.
"""
import socket
import ssl
import sys


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    connection.settimeout(10)
    try:
        with context.wrap_socket(connection, server_side=True) as secure:
            request = b""
            while b"\r\n\r\n" not in request:
                data = secure.recv(4096)
                if not data:
                    return
                request += data
            secure.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\ntrusted")
    except (ssl.SSLError, OSError):
        pass
    finally:
        listener.close()


if __name__ == "__main__":
    main()
