#!/usr/bin/env python3
"""A loopback HTTP(S) server for tests: records every request and answers as a script says.

Usage: loopback_http_server.py PORT_FILE RECORD_FILE SCRIPT_FILE [CERT KEY]

It listens on 127.0.0.1 at a free port, which it writes into PORT_FILE once it listens. Each
request is appended to RECORD_FILE before it is answered, as one line of fields separated by
spaces, each an "x" followed by its bytes in hexadecimal: the method, the path, the body, then the
name and value of each header. SCRIPT_FILE holds a JSON list of actions, read again for every
request; the first action is taken out and used, and the last one stays for good. An action is an
object with any of: "status" (default 200), "body" (text), "headers" ({name: value}), "hang"
(seconds to wait before answering), "close" (true: drop the connection without an answer),
"trickle" (seconds between the answer's body bytes, sent one at a time after the headers) with
"length" (the body's bytes in that mode, default 100).
With CERT and KEY the server speaks TLS only.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

lock = threading.Lock()


def next_action(script_file):
    with lock:
        try:
            with open(script_file, encoding="utf-8") as f:
                actions = json.load(f)
        except (OSError, ValueError):
            actions = []
        if not actions:
            return {}
        action = actions[0]
        if len(actions) > 1:
            temporary = script_file + ".new"
            with open(temporary, "w", encoding="utf-8") as f:
                json.dump(actions[1:], f)
            os.replace(temporary, script_file)
        return action


def make_handler(record_file, script_file):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            fields = [self.command.encode(), self.path.encode(), body]
            for name, value in self.headers.items():
                fields += [name.encode(), value.encode()]
            with lock:
                with open(record_file, "a", encoding="utf-8") as f:
                    f.write(" ".join("x" + field.hex() for field in fields) + "\n")
            action = next_action(script_file)
            if action.get("hang"):
                time.sleep(float(action["hang"]))
            if action.get("close"):
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if action.get("trickle"):
                self.trickle(action)
                return
            answer = action.get("body", "").encode("utf-8")
            self.send_response(int(action.get("status", 200)))
            for name, value in action.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(answer)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(answer)
            self.close_connection = True

        def trickle(self, action):
            length = int(action.get("length", 100))
            self.close_connection = True
            try:
                self.send_response(int(action.get("status", 200)))
                self.send_header("Content-Length", str(length))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                for _ in range(length):
                    time.sleep(float(action["trickle"]))
                    self.wfile.write(b"x")
                    self.wfile.flush()
            except OSError:
                pass

        do_POST = handle_any
        do_GET = handle_any
        do_PUT = handle_any

    return Handler


def main():
    port_file, record_file, script_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(record_file, script_file))
    server.daemon_threads = True
    if len(sys.argv) >= 6:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = port_file + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
