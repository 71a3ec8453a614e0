#!/usr/bin/python3
# An HTTPS server that speaks HTTP/2 only (ALPN "h2", TLS 1.2 allowed) and
# serves the files below a folder, answering the paths named on its command
# line with a fault instead:
#   h2faultserver.py PORT ROOT CERT KEY [PATH=FAULT ...]
# Faults:
#   serve        the file, 200 with content-length (what every other path gets)
#   no-length    the whole file, 200 without content-length
#   short-body   content-length of the whole file, its first half, END_STREAM
#   long-body    content-length of the first half, the whole file, END_STREAM
#   reset        no content-length, the first half, then RST_STREAM NO_ERROR
# Bodies must fit the client's flow-control window (64 KiB at least). A path
# without a file is answered 404. It prints "listening" once the port
# accepts connections and a line "<path> <status>" for every request.
import os
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.events


def answer(conn, stream_id, path, root, faults):
    relative = os.path.normpath(path.split('?', 1)[0]).lstrip('/')
    file = os.path.join(root, relative)
    if relative.startswith('..') or not os.path.isfile(file):
        body = b'<html>no such file</html>'
        conn.send_headers(stream_id, [(':status', '404'), ('content-length', str(len(body)))])
        conn.send_data(stream_id, body, end_stream=True)
        return 404
    with open(file, 'rb') as f:
        content = f.read()
    half = content[:len(content) // 2]
    fault = faults.get(path, 'serve')
    headers = [(':status', '200'), ('content-type', 'application/octet-stream')]
    if fault == 'serve':
        headers.append(('content-length', str(len(content))))
        body, end = content, 'end'
    elif fault == 'no-length':
        body, end = content, 'end'
    elif fault == 'short-body':
        headers.append(('content-length', str(len(content))))
        body, end = half, 'end'
    elif fault == 'long-body':
        headers.append(('content-length', str(len(half))))
        body, end = content, 'end'
    else:  # reset
        body, end = half, 'reset'
    conn.send_headers(stream_id, headers)
    chunk = conn.max_outbound_frame_size
    for start in range(0, len(body), chunk):
        conn.send_data(stream_id, body[start:start + chunk])
    if end == 'end':
        conn.end_stream(stream_id)
    else:
        conn.reset_stream(stream_id, error_code=0)
    return 200


def serve_connection(sock, root, faults):
    config = h2.config.H2Configuration(client_side=False, header_encoding='utf-8')
    conn = h2.connection.H2Connection(config=config)
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    pending = {}
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    pending[event.stream_id] = dict(event.headers).get(':path', '/')
                if isinstance(event, h2.events.StreamEnded) and event.stream_id in pending:
                    path = pending.pop(event.stream_id)
                    status = answer(conn, event.stream_id, path, root, faults)
                    print(path, status, flush=True)
            sock.sendall(conn.data_to_send())
    except (OSError, h2.exceptions.ProtocolError, ssl.SSLError):
        pass
    finally:
        sock.close()


def main():
    port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    faults = dict(argument.split('=', 1) for argument in sys.argv[5:])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(['h2'])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(16)
    print('listening', flush=True)
    while True:
        client, _ = listener.accept()
        try:
            tls = context.wrap_socket(client, server_side=True)
        except (OSError, ssl.SSLError):
            client.close()
            continue
        threading.Thread(target=serve_connection, args=(tls, root, faults), daemon=True).start()


if __name__ == '__main__':
    main()
