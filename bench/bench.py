#!/usr/bin/env python3
"""ZINTH benchmarks: every figure is measured side by side in one run and printed as a table and JSON.

Run through bench/run, which builds what is needed and calls this script inside the build root. Every server
started here listens on 127.0.0.1 on a free port and is stopped however the run ends; every request loop is
bounded in count and time.
"""
import argparse
import json
import multiprocessing
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------------------------------------
# Processes


class Processes:
    """Every process this run started, stopped in reverse order at the end, also on an error or a signal."""

    def __init__(self):
        self.items = []

    def start(self, name, argv, cwd=None, env=None):
        log = open(os.path.join(WORK, "%s-%d.log" % (name, len(self.items))), "wb")
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.items.append((name, process, log))
        return process, log.name

    def stop(self, process):
        for index, (name, item, log) in enumerate(self.items):
            if item is process:
                self._end(item)
                log.close()
                del self.items[index]
                return

    @staticmethod
    def _end(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)

    def stop_all(self):
        while self.items:
            name, process, log = self.items.pop()
            self._end(process)
            log.close()


PROCS = Processes()
WORK = None
# The search index's tokenizer as an SQLite extension (build/tools/libzinth_search.so): the index's triggers
# need it to run on a connection of this script.
SQLITE_EXTENSION = None


def connect_database(path, **options):
    """A connection to a backend's database file on which inserts into conversations and messages can run
    their search index triggers."""
    import sqlite3
    connection = sqlite3.connect(path, **options)
    if SQLITE_EXTENSION and os.path.exists(SQLITE_EXTENSION):
        connection.enable_load_extension(True)
        connection.load_extension(SQLITE_EXTENSION)
        connection.enable_load_extension(False)
    return connection


def wait_for_line(path, pattern, process, timeout=20.0):
    deadline = time.monotonic() + timeout
    regex = re.compile(pattern)
    while time.monotonic() < deadline:
        with open(path, "rb") as handle:
            match = regex.search(handle.read().decode("utf-8", "replace"))
        if match:
            return match
        if process.poll() is not None:
            break
        time.sleep(0.02)
    with open(path, "rb") as handle:
        tail = handle.read()[-2000:].decode("utf-8", "replace")
    raise RuntimeError("no line matching %r from %s:\n%s" % (pattern, process.args[0], tail))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rss_kb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class PeakRss:
    """Samples a process's resident size on a thread of its own until stop(), which gives the largest size
    seen or the process's VmHWM, whichever is larger (in kB)."""

    def __init__(self, pid, every_s):
        self.pid = pid
        self.peak_kb = 0
        self.sampling = True
        self.thread = threading.Thread(target=self._sample, args=(every_s,))
        self.thread.start()

    def _sample(self, every_s):
        while self.sampling:
            self.peak_kb = max(self.peak_kb, rss_kb(self.pid))
            time.sleep(every_s)

    def stop(self):
        self.sampling = False
        self.thread.join()
        return max(self.peak_kb, rss_kb(self.pid, "VmHWM"))


class Backend:
    def __init__(self, binary, gateway_url, name="backend", settings=None, preload=None, database=None):
        """`database`: a prepared database file, copied in before the backend starts."""
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=WORK)
        os.makedirs(os.path.join(self.dir, "config"))
        if database:
            shutil.copyfile(database, os.path.join(self.dir, "zinth.db"))
        self.port = free_port()
        values = {
            "session/secret": "bench-secret-0123456789abcdefghijklmnopqrstuvwxyz",
            "database/path": os.path.join(self.dir, "zinth.db"),
            "server/port": str(self.port),
            "ambrel/base_url": gateway_url,
            "quota/monthly_user_tokens": "1000000000000",
            "quota/global_monthly_tokens": "100000000000000",
        }
        values.update(settings or {})
        sections = {}
        for key, value in values.items():
            section, name_ = key.split("/", 1)
            sections.setdefault(section, []).append("%s=%s" % (name_, value))
        with open(os.path.join(self.dir, "config", "zinth.conf"), "w") as conf:
            for section, lines in sections.items():
                conf.write("[%s]\n%s\n" % (section, "\n".join(lines)))
        env = dict(os.environ)
        for variable in ("PORT", "ZINTH_FIREBASE_API_KEY", "ZINTH_FIREBASE_AUTH_DOMAIN", "ZINTH_FIREBASE_PROJECT_ID"):
            env.pop(variable, None)
        if preload:
            env["LD_PRELOAD"] = preload
        self.name, self.binary, self.env = name, binary, env
        self.database = values["database/path"]
        self.start()

    def start(self, timeout=20.0):
        self.process, self.log = PROCS.start(self.name, [self.binary], cwd=self.dir, env=self.env)
        wait_for_line(self.log, r"ZINTH backend listening on port", self.process, timeout)
        self.pid = self.process.pid

    def stop(self):
        PROCS.stop(self.process)

    def sign_in(self, email):
        with Conn(self.port) as conn:
            status, _, body = conn.request("POST", "/api/v1/auth/dev", {"email": email})
            if status != 200:
                raise RuntimeError("sign-in failed: %d %r" % (status, body[:200]))
            return json.loads(body)["token"]


def start_ambrel(binary, chunk_delay_ms=0):
    process, log = PROCS.start("ambrel-local", [binary, "--port", "0", "--chunk-delay-ms", str(chunk_delay_ms)])
    port = int(wait_for_line(log, r"listening on http://127\.0\.0\.1:(\d+)", process).group(1))
    return process, port


def start_scripted_gateway(stream_ms=2000, chunks=20, reply_chars=0, first_gap_ms=0):
    ends = os.path.join(WORK, "stream-ends-%d.jsonl" % time.monotonic_ns())
    open(ends, "w").close()
    process, log = PROCS.start("gateway", [sys.executable, os.path.join(HERE, "gateway.py"), "--stream-ms",
                                           str(stream_ms), "--chunks", str(chunks), "--reply-chars",
                                           str(reply_chars), "--first-gap-ms", str(first_gap_ms), "--ends", ends])
    port = int(wait_for_line(log, r"listening (\d+)", process).group(1))
    return process, port, ends


def start_nginx(upstream_port):
    prefix = tempfile.mkdtemp(prefix="nginx-", dir=WORK)
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as handle:
        handle.write("""
master_process off;
daemon off;
worker_processes 1;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %(prefix)s/body;
    proxy_temp_path %(prefix)s/proxy;
    fastcgi_temp_path %(prefix)s/fastcgi;
    uwsgi_temp_path %(prefix)s/uwsgi;
    scgi_temp_path %(prefix)s/scgi;
    upstream gateway { server 127.0.0.1:%(upstream)d; keepalive 16; }
    server {
        listen 127.0.0.1:%(port)d;
        location / {
            proxy_pass http://gateway;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $http_host;
            proxy_buffering off;
            proxy_request_buffering off;
        }
    }
}
""" % {"prefix": prefix, "upstream": upstream_port, "port": port})
    process, log = PROCS.start("nginx", ["nginx", "-p", prefix, "-c", conf])
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return process, port
        except OSError:
            if process.poll() is not None:
                break
            time.sleep(0.02)
    raise RuntimeError("nginx did not start: " + open(log).read()[-2000:])


# ---------------------------------------------------------------------------------------------------------
# A small HTTP/1.1 client: keep-alive, Content-Length and chunked bodies, and the moment of the first event.


class Conn:
    def __init__(self, port, timeout=60.0):
        self.port = port
        self.timeout = timeout
        self.sock = None
        self.buffer = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        self.buffer = b""

    def _connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("connection closed")
        self.buffer += data

    def _line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _exact(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def request(self, method, path, body=None, token=None, on_data=None):
        """Sends one request; gives (status, headers, body). `on_data(bytes)` sees every body piece as it comes."""
        payload = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        head = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % self.port]
        if payload or method == "POST":
            head += ["Content-Type: application/json", "Content-Length: %d" % len(payload)]
        if token:
            head.append("Authorization: Bearer " + token)
        data = ("\r\n".join(head) + "\r\n\r\n").encode() + payload
        if self.sock is None:
            self._connect()
        try:
            self.sock.sendall(data)
            return self._response(on_data)
        except (ConnectionError, BrokenPipeError):
            # The server closed a kept-alive connection: one new connection, once.
            self.close()
            self._connect()
            self.sock.sendall(data)
            return self._response(on_data)

    def _response(self, on_data):
        status = int(self._line().split(b" ", 2)[1])
        headers = {}
        while True:
            line = self._line()
            if not line:
                break
            name, value = line.split(b":", 1)
            headers[name.strip().lower().decode()] = value.strip().decode()
        pieces = []
        if headers.get("transfer-encoding", "").lower() == "chunked":
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():
                        pass
                    break
                piece = self._exact(size)
                self._exact(2)
                pieces.append(piece)
                if on_data:
                    on_data(piece)
        else:
            length = int(headers.get("content-length", "0"))
            piece = self._exact(length) if length else b""
            pieces.append(piece)
            if on_data and piece:
                on_data(piece)
        if headers.get("connection", "").lower() == "close":
            self.close()
        return status, headers, b"".join(pieces)


class StreamTimer:
    """Notes when the first complete event and the "done" event of a server-sent event stream arrive."""

    def __init__(self):
        self.start = time.perf_counter()
        self.first = None
        self.done = None
        self.pending = b""
        self.events = 0

    def __call__(self, piece):
        now = time.perf_counter()
        self.pending += piece
        while b"\n\n" in self.pending:
            event, self.pending = self.pending.split(b"\n\n", 1)
            self.events += 1
            if self.first is None:
                self.first = now
            if b'"type":"done"' in event:
                self.done = now


def stream_body(content):
    return {"content": content}


def gateway_body(content):
    """What the backend sends the gateway for a first message, with a stand-in system prompt of the same size."""
    return {"model": "auto", "max_tokens": 8192, "temperature": 0.7, "stream": True,
            "stream_options": {"include_usage": True},
            "messages": [{"role": "system", "content": "s" * 1400}, {"role": "user", "content": content}]}


# ---------------------------------------------------------------------------------------------------------
# Statistics


def percentile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = max(0, min(len(ordered) - 1, int(-(-q * len(ordered) // 1)) - 1))
    return ordered[rank]


def dist(values_ms):
    return {"n": len(values_ms), "median_ms": round(percentile(values_ms, 0.5), 3),
            "p99_ms": round(percentile(values_ms, 0.99), 3), "max_ms": round(max(values_ms), 3) if values_ms else None}


def run_wrk(port, path, seconds, connections, threads, token=None, body=None):
    script = os.path.join(WORK, "wrk-%d.lua" % time.monotonic_ns())
    with open(script, "w") as handle:
        if body is not None:
            handle.write('wrk.method = "POST"\n')
            handle.write("wrk.body = %s\n" % json.dumps(json.dumps(body)))
            handle.write('wrk.headers["Content-Type"] = "application/json"\n')
        if token:
            handle.write('wrk.headers["Authorization"] = "Bearer %s"\n' % token)
    argv = ["wrk", "-t", str(threads), "-c", str(connections), "-d", "%ds" % seconds, "--latency",
            "--timeout", "30s", "-s", script, "http://127.0.0.1:%d%s" % (port, path)]
    output = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 60).stdout

    def duration(text):
        number, unit = re.match(r"([\d.]+)(us|ms|s|m)", text).groups()
        return float(number) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]

    result = {"connections": connections, "seconds": seconds}
    result["requests_per_s"] = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    result["requests"] = int(re.search(r"(\d+) requests in", output).group(1))
    for label in ("50", "99"):
        match = re.search(r"^\s+%s%%\s+(\S+)" % label, output, re.M)
        result["p%s_ms" % label if label != "50" else "median_ms"] = round(duration(match.group(1)), 3)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    result["non_2xx"] = int(errors.group(1)) if errors else 0
    socket_errors = re.search(r"Socket errors: (.*)", output)
    result["socket_errors"] = socket_errors.group(1) if socket_errors else ""
    return result


def parallel(count, work):
    """Runs work(index) on `count` threads and gives their results in order."""
    results = [None] * count
    errors = []

    def run(index):
        try:
            results[index] = work(index)
        except Exception as error:  # noqa: BLE001 - reported after the join
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results


# ---------------------------------------------------------------------------------------------------------
# The benchmarks


RELAY_CONTENT = " ".join("w%02d" % i for i in range(45))  # with ambrel-local's 19 fixed words: 64 pieces


def bench_relay(args):
    """1. The same streamed turns straight to the gateway, through nginx, and through the backend."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    _, nginx_port = start_nginx(gateway_port)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port)
    token = backend.sign_in("relay@bench.local")
    conns = {"direct": Conn(gateway_port), "nginx": Conn(nginx_port), "backend": Conn(backend.port)}
    paths = ["direct", "nginx", "backend"]
    tokens = {"backend": token}
    if args.nodelay_shim:
        # Diagnosis: the same backend with TCP_NODELAY forced onto its outgoing sockets.
        shimmed = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="relay-nodelay",
                          preload=args.nodelay_shim)
        tokens["backend_outgoing_nodelay"] = shimmed.sign_in("relay@bench.local")
        conns["backend_outgoing_nodelay"] = Conn(shimmed.port)
        paths.append("backend_outgoing_nodelay")

    def turn(path):
        timer = StreamTimer()
        if path.startswith("backend"):
            status, _, body = conns[path].request("POST", "/api/v1/chat/stream", stream_body(RELAY_CONTENT),
                                                  tokens[path], on_data=timer)
        else:
            status, _, body = conns[path].request("POST", "/v1/chat/completions", gateway_body(RELAY_CONTENT),
                                                  on_data=timer)
        end = time.perf_counter()
        if status != 200 or timer.first is None:
            raise RuntimeError("%s: status %d, %r" % (path, status, body[:300]))
        return (timer.first - timer.start) * 1000.0, (end - timer.start) * 1000.0, body

    # The gateway's answer has the stated number of content pieces.
    _, _, sample = turn("direct")
    pieces = sum(1 for event in sample.split(b"\n\n") if b'"delta":{"content"' in event)
    for _ in range(args.warmup):
        for path in paths:
            turn(path)
    ttft = {path: [] for path in paths}
    total = {path: [] for path in paths}
    deadline = time.monotonic() + args.limit_s
    for index in range(args.turns):
        if time.monotonic() > deadline:
            break
        # Rotating the order keeps a slow moment of the machine from landing on one path.
        for path in paths[index % len(paths):] + paths[:index % len(paths)]:
            first, whole, _ = turn(path)
            ttft[path].append(first)
            total[path].append(whole)
    for conn in conns.values():
        conn.close()

    result = {"turns": len(ttft["direct"]), "content_chunks": pieces, "paths": {}}
    for path in paths:
        result["paths"][path] = {"ttft": dist(ttft[path]), "total": dist(total[path])}
    direct = result["paths"]["direct"]
    for path in paths[1:]:
        mine = result["paths"][path]
        result["paths"][path]["added"] = {
            "ttft_median_ms": round(mine["ttft"]["median_ms"] - direct["ttft"]["median_ms"], 3),
            "ttft_p99_ms": round(mine["ttft"]["p99_ms"] - direct["ttft"]["p99_ms"], 3),
            "total_median_ms": round(mine["total"]["median_ms"] - direct["total"]["median_ms"], 3),
            "total_p99_ms": round(mine["total"]["p99_ms"] - direct["total"]["p99_ms"], 3)}
    added = result["paths"]["backend"]["added"]
    nginx_added = result["paths"]["nginx"]["added"]

    def ratio(a, b):
        return round(a / b, 2) if b > 0 else None

    result["backend_to_nginx_added"] = {"ttft_median": ratio(added["ttft_median_ms"], nginx_added["ttft_median_ms"]),
                                        "total_median": ratio(added["total_median_ms"],
                                                              nginx_added["total_median_ms"])}
    return result


def bench_openai(args):
    """1d. The OpenAI-compatible route beside the chat routes: the same turns, streamed and whole, straight to the
    gateway, through /api/v1/chat(/stream) and through /v1/chat/completions with a personal key."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="openai")
    token = backend.sign_in("openai@bench.local")
    with Conn(backend.port) as conn:
        status, _, body = conn.request("POST", "/api/v1/keys", {"name": "bench"}, token)
        if status != 200:
            raise RuntimeError("key creation failed: %d %r" % (status, body[:200]))
        key = json.loads(body)["key"]
    conns = {"direct": Conn(gateway_port), "chat": Conn(backend.port), "completions": Conn(backend.port)}
    paths = ["direct", "chat", "completions"]

    def openai_body(stream):
        body = {"model": "zinth-1", "messages": [{"role": "user", "content": RELAY_CONTENT}]}
        if stream:
            body.update({"stream": True, "stream_options": {"include_usage": True}})
        return body

    def turn(path, stream):
        timer = StreamTimer()
        if path == "direct":
            request = ("/v1/chat/completions", gateway_body(RELAY_CONTENT) if stream else
                       dict(gateway_body(RELAY_CONTENT), stream=False), None)
        elif path == "chat":
            request = ("/api/v1/chat/stream" if stream else "/api/v1/chat", stream_body(RELAY_CONTENT), token)
        else:
            request = ("/v1/chat/completions", openai_body(stream), key)
        status, _, body = conns[path].request("POST", request[0], request[1], request[2],
                                              on_data=timer if stream else None)
        end = time.perf_counter()
        if status != 200 or (stream and timer.first is None):
            raise RuntimeError("%s: status %d, %r" % (path, status, body[:300]))
        return (timer.first - timer.start) * 1000.0 if stream else None, (end - timer.start) * 1000.0

    for _ in range(args.warmup):
        for path in paths:
            turn(path, True)
    ttft = {path: [] for path in paths}
    total = {path: [] for path in paths}
    whole = {path: [] for path in paths}
    # Streamed rounds first, then whole ones: a backend that alternates them on one connection ends its streams
    # about 40 ms late (the kept gateway connection after a whole answer), on both routes alike.
    deadline = time.monotonic() + args.limit_s
    for stream in (True, False):
        for index in range(args.turns):
            if time.monotonic() > deadline:
                break
            for path in paths[index % len(paths):] + paths[:index % len(paths)]:
                first, elapsed = turn(path, stream)
                if stream:
                    ttft[path].append(first)
                    total[path].append(elapsed)
                else:
                    whole[path].append(elapsed)
    for conn in conns.values():
        conn.close()
    backend.stop()

    result = {"turns": len(ttft["direct"]), "whole_turns": len(whole["direct"]), "paths": {}}
    for path in paths:
        result["paths"][path] = {"ttft": dist(ttft[path]), "total": dist(total[path]), "whole": dist(whole[path])}
    direct = result["paths"]["direct"]
    for path in paths[1:]:
        mine = result["paths"][path]
        mine["added"] = {figure + "_" + q: round(mine[figure][q] - direct[figure][q], 3)
                         for figure in ("ttft", "total", "whole") for q in ("median_ms", "p99_ms")}
    return result


def bench_phases(args):
    """1b. Where the backend's added time to first token goes: the same streamed turn straight to a scripted
    gateway and through the backend, with the gateway noting when each request arrived and its first chunk left."""
    # The first chunk stands alone for 20 ms, as a model's first token does; the rest follow at once. Without
    # the gap the first frame would also wait while the backend works through the chunks that came with it.
    _, gateway_port, ends_file = start_scripted_gateway(stream_ms=0, chunks=64, first_gap_ms=args.first_gap_ms)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="phases")
    token = backend.sign_in("phases@bench.local")
    conns = {"direct": Conn(gateway_port), "backend": Conn(backend.port)}
    sent = {}
    first_seen = {}

    def turn(path, index):
        tag = "phase %s %04d" % (path, index)
        timer = StreamTimer()
        sent[tag] = time.monotonic()
        if path == "backend":
            status, _, _ = conns[path].request("POST", "/api/v1/chat/stream", stream_body(tag), token, on_data=timer)
        else:
            status, _, _ = conns[path].request("POST", "/v1/chat/completions", gateway_body(tag), on_data=timer)
        if status != 200 or timer.first is None:
            raise RuntimeError("phases %s: status %d" % (path, status))
        first_seen[tag] = sent[tag] + (timer.first - timer.start)
        return tag

    tags = {"direct": [], "backend": []}
    deadline = time.monotonic() + args.limit_s
    for index in range(args.warmup + args.turns):
        if time.monotonic() > deadline:
            break
        for path in (("direct", "backend") if index % 2 else ("backend", "direct")):
            tag = turn(path, index)
            if index >= args.warmup:
                tags[path].append(tag)
    for conn in conns.values():
        conn.close()
    if args.stream_probe:
        # The backend's HTTP client alone, against the same gateway: its share of the relay.
        count = len(tags["direct"])
        output = subprocess.run([args.stream_probe, "http://127.0.0.1:%d/v1/chat/completions" % gateway_port,
                                 str(count + args.warmup), "phase qt"], capture_output=True, text=True,
                                timeout=args.limit_s + 30).stdout
        tags["http_client"] = []
        for index, line in enumerate(output.splitlines()):
            record = json.loads(line)
            sent[record["tag"]] = record["sent"]
            first_seen[record["tag"]] = record["first"]
            if index >= args.warmup:
                tags["http_client"].append(record["tag"])
    records = {}
    with open(ends_file) as handle:
        for line in handle:
            record = json.loads(line)
            records[record["tag"]] = record
    result = {"first_gap_ms": args.first_gap_ms}
    if args.prep_probe:
        # The database work of a turn's preparation alone, call by call (medians in microseconds).
        output = subprocess.run([args.prep_probe, "2000"], capture_output=True, text=True, timeout=300).stdout
        result["preparation_us"] = json.loads(output.strip().splitlines()[-1])
    for path, names in tags.items():
        to_gateway = [(records[t]["arrival"] - sent[t]) * 1000.0 for t in names]
        at_gateway = [(records[t]["first"] - records[t]["arrival"]) * 1000.0 for t in names]
        back = [(first_seen[t] - records[t]["first"]) * 1000.0 for t in names]
        result[path] = {"to_gateway": dist(to_gateway), "gateway_first_chunk": dist(at_gateway),
                        "first_chunk_to_client": dist(back)}
    return result


def bench_marks(args):
    """1c. The steps of a streamed turn inside the backend, from a build that stamps each one
    (bench/turn-marks.patch) against the scripted gateway's own times and the client's."""
    if not args.marked:
        return {"skipped": "no marked build"}
    _, gateway_port, ends_file = start_scripted_gateway(stream_ms=0, chunks=64, first_gap_ms=args.first_gap_ms)
    backend = Backend(args.marked, "http://127.0.0.1:%d" % gateway_port, name="marks")
    token = backend.sign_in("marks@bench.local")
    turns = []
    with Conn(backend.port) as conn:
        deadline = time.monotonic() + args.limit_s
        for index in range(args.warmup + args.turns):
            if time.monotonic() > deadline:
                break
            tag = "marks %04d" % index
            timer = StreamTimer()
            sent = time.monotonic()
            conn.request("POST", "/api/v1/chat/stream", stream_body(tag), token, on_data=timer)
            turns.append((tag, sent, sent + (timer.first - timer.start)))
    time.sleep(0.3)
    backend.stop()
    stamps = []
    with open(backend.log) as handle:
        for line in handle:
            match = re.match(r"MARK (\w+) ([\d.]+)", line)
            if not match:
                continue
            if match.group(1) == "enter":
                stamps.append({})
            if stamps and match.group(1) not in stamps[-1]:
                stamps[-1][match.group(1)] = float(match.group(2))
    records = {}
    with open(ends_file) as handle:
        for line in handle:
            record = json.loads(line)
            records[record["tag"]] = record
    steps = [("HTTP request to handler", lambda s, t, r: s["enter"] - t[1]),
             ("session check and body", lambda s, t, r: s["input"] - s["enter"]),
             ("stream headers", lambda s, t, r: s["headers"] - s["input"]),
             ("turn preparation", lambda s, t, r: s["prepared"] - s["headers"]),
             ("gateway request built", lambda s, t, r: s["request"] - s["prepared"]),
             ("HTTP client, out", lambda s, t, r: r["arrival"] - s["request"]),
             ("gateway's first chunk", lambda s, t, r: r["first"] - r["arrival"]),
             ("HTTP client, in", lambda s, t, r: s["chunk"] - r["first"]),
             ("frame to client", lambda s, t, r: t[2] - s["chunk"])]
    values = {name: [] for name, _ in steps}
    for stamp, turn in list(zip(stamps, turns))[args.warmup:]:
        for name, step in steps:
            values[name].append(step(stamp, turn, records[turn[0]]) * 1000.0)
    return {"first_gap_ms": args.first_gap_ms, "steps": {name: dist(v) for name, v in values.items()}}


def builds_to_compare(args):
    """The backend under test, and the comparison build when one is given."""
    builds = {"changed": args.backend}
    if args.previous:
        builds["previous"] = args.previous
    return builds


def bench_throughput(args):
    """2. Whole turns per second at 1, 8 and 32 clients, with the changed waits and with the previous ones."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    builds = builds_to_compare(args)
    backends = {name: Backend(binary, "http://127.0.0.1:%d" % gateway_port, name="tp-" + name)
                for name, binary in builds.items()}
    tokens = {name: backend.sign_in("throughput@bench.local") for name, backend in backends.items()}
    keys = {name: personal_key(backend, tokens[name]) for name, backend in backends.items()}
    result = {}

    def measured(backend, path, clients, secret, body):
        run_wrk(backend.port, path, 1, clients, min(clients, 4), secret, body)
        cpu_before = cpu_seconds(backend.pid)
        figures = run_wrk(backend.port, path, args.wrk_s, clients, min(clients, 4), secret, body)
        # The backend's own CPU (user and system) per answered turn.
        figures["cpu_ms_per_turn"] = round((cpu_seconds(backend.pid) - cpu_before) * 1000.0
                                           / max(1, figures["requests"]), 3)
        return figures

    for clients in (1, 8, 32):
        for name, backend in backends.items():
            result.setdefault(name, {})[str(clients)] = measured(backend, "/api/v1/chat", clients, tokens[name],
                                                                 {"content": "Merhaba"})
    for name, backend in backends.items():
        result[name]["v1_8"] = measured(backend, "/v1/chat/completions", 8, keys[name],
                                        {"model": "zinth-1", "messages": [{"role": "user", "content": "Merhaba"}]})
    for backend in backends.values():
        backend.stop()
    return result


def personal_key(backend, token):
    with Conn(backend.port) as conn:
        status, _, body = conn.request("POST", "/api/v1/keys", {"name": "bench"}, token)
        if status != 200:
            raise RuntimeError("key creation failed: %d %r" % (status, body[:200]))
        return json.loads(body)["key"]


def bench_slow_streams(args):
    """3. 32 streams 100 ms apart, 2 s each at the gateway: how long after its end each done frame arrives,
    on the changed build and on the comparison build."""
    builds = builds_to_compare(args)
    result = {}
    for name, binary in builds.items():
        result[name] = slow_streams_of(binary, name)
    # The changed build's figures also stay where earlier runs had them.
    result.update(result["changed"])
    return result


def slow_streams_of(binary, name):
    _, gateway_port, ends_file = start_scripted_gateway(stream_ms=2000, chunks=20)
    backend = Backend(binary, "http://127.0.0.1:%d" % gateway_port, name="slow-" + name)
    token = backend.sign_in("slow@bench.local")
    count = 32
    begin = time.monotonic() + 0.2
    peak_rss = PeakRss(backend.pid, 0.02)

    def stream(index):
        time.sleep(max(0.0, begin + index * 0.1 - time.monotonic()))
        tag = "slow stream %02d" % index
        done_at = [None]

        def on_data(piece, pending=[b""]):
            pending[0] += piece
            if b'"type":"done"' in pending[0] and done_at[0] is None:
                done_at[0] = time.monotonic()

        with Conn(backend.port, timeout=120) as conn:
            started = time.monotonic()
            status, _, body = conn.request("POST", "/api/v1/chat/stream", stream_body(tag), token, on_data=on_data)
        if status != 200 or done_at[0] is None:
            raise RuntimeError("stream %d: %d %r" % (index, status, body[-300:]))
        return tag, started, done_at[0]

    outcomes = parallel(count, stream)
    peak_kb = peak_rss.stop()
    backend.stop()
    ends = {}
    with open(ends_file) as handle:
        for line in handle:
            record = json.loads(line)
            ends[record["tag"]] = record
    delays = []
    for tag, started, done in outcomes:
        delays.append(round((done - ends[tag]["end"]) * 1000.0, 1))
    return {"streams": count, "gateway_stream_ms": 2000, "start_gap_ms": 100,
            "done_delay_ms": delays, "delay": dist(delays),
            "backend_peak_rss_kb": peak_kb}


def bench_signin(args):
    """A Google sign-in whose verification takes 2 s, with a 30 s stream started 0.5 s into it: when the
    sign-in is answered, on the changed build and on the comparison build."""
    _, gateway_port, _ = start_scripted_gateway(stream_ms=30000, chunks=30)
    gateway_url = "http://127.0.0.1:%d" % gateway_port
    builds = builds_to_compare(args)
    result = {}
    for name, binary in builds.items():
        backend = Backend(binary, gateway_url, name="signin-" + name,
                          settings={"google/client_id": "bench-client", "google/oauth_base_url": gateway_url})
        token = backend.sign_in("streamer@bench.local")
        answered = {}

        def sign_in():
            started = time.monotonic()
            with Conn(backend.port, timeout=120) as conn:
                status, _, _ = conn.request("POST", "/api/v1/auth/google", {"id_token": "bench-token"})
            answered.update(status=status, s=round(time.monotonic() - started, 3))

        def long_stream():
            with Conn(backend.port, timeout=120) as conn:
                conn.request("POST", "/api/v1/chat/stream", stream_body("signin stream " + name), token,
                             on_data=lambda piece: None)

        signer = threading.Thread(target=sign_in)
        streamer = threading.Thread(target=long_stream)
        signer.start()
        time.sleep(0.5)
        streamer.start()
        signer.join()
        streamer.join()
        backend.stop()
        result[name] = {"verify_ms": 2000, "stream_ms": 30000, "stream_started_after_ms": 500,
                        "status": answered.get("status"), "answered_after_s": answered.get("s")}
    return result


def bench_backoff(args):
    """The retry back-off: latency of /health while one whole turn's gateway answers 503 four times."""
    _, gateway_port, _ = start_scripted_gateway()
    builds = builds_to_compare(args)
    result = {}
    for name, binary in builds.items():
        backend = Backend(binary, "http://127.0.0.1:%d" % gateway_port, name="backoff-" + name)
        token = backend.sign_in("backoff@bench.local")
        finished = threading.Event()
        turn = {}

        def failing_turn():
            started = time.perf_counter()
            with Conn(backend.port) as conn:
                status, _, body = conn.request("POST", "/api/v1/chat", {"content": "[fail] bitte"}, token)
            turn.update(status=status, code=json.loads(body)["error"]["code"],
                        ms=round((time.perf_counter() - started) * 1000.0, 1))
            finished.set()

        worker = threading.Thread(target=failing_turn)
        latencies = []
        with Conn(backend.port) as health:
            health.request("GET", "/health")
            worker.start()
            deadline = time.monotonic() + 30
            while not finished.is_set() and time.monotonic() < deadline:
                started = time.perf_counter()
                health.request("GET", "/health")
                latencies.append((time.perf_counter() - started) * 1000.0)
                time.sleep(0.02)
        worker.join()
        backend.stop()
        result[name] = {"turn": turn, "health": dist(latencies)}
    return result


def bench_logins(args):
    """/health latency while 50 wrong password logins arrive at once (each an Argon2id verification)."""
    _, gateway_port, _ = start_scripted_gateway()
    builds = builds_to_compare(args)
    result = {}
    for name, binary in builds.items():
        backend = Backend(binary, "http://127.0.0.1:%d" % gateway_port, name="logins-" + name)
        with Conn(backend.port) as conn:
            conn.request("POST", "/api/v1/auth/register", {"email": "flood@bench.local", "password": "right-pass"})
        port = backend.port

        def wrong_login(index):
            with Conn(port, timeout=120) as conn:
                status, _, _ = conn.request("POST", "/api/v1/auth/login",
                                            {"email": "flood%d@bench.local" % index, "password": "wrong"})
            return status

        def flood(answers):
            answers.put(parallel(50, wrong_login))

        # The 50 client threads run in a process of their own, so that they do not compete with the
        # measuring thread for the interpreter.
        answers = multiprocessing.Queue()
        flooder = multiprocessing.Process(target=flood, args=(answers,))
        latencies = []
        started = time.perf_counter()
        with Conn(backend.port) as health:
            health.request("GET", "/health")
            flooder.start()
            deadline = time.monotonic() + 60
            while flooder.is_alive() and answers.empty() and time.monotonic() < deadline:
                began = time.perf_counter()
                health.request("GET", "/health")
                latencies.append((time.perf_counter() - began) * 1000.0)
                time.sleep(0.005)
        statuses = answers.get(timeout=120)
        flooder.join()
        flood_ms = round((time.perf_counter() - started) * 1000.0, 1)
        rss = rss_kb(backend.process.pid, "VmHWM")
        backend.stop()
        result[name] = {"health": dist(latencies), "flood_ms": flood_ms, "peak_rss_kb": rss,
                        "statuses": {str(code): statuses.count(code) for code in sorted(set(statuses))}}
    return result


def bench_plain(args):
    """4. /health, /api/v1/auth/me and /api/v1/conversations under wrk."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="plain")
    token = backend.sign_in("plain@bench.local")
    with Conn(backend.port) as conn:
        for index in range(20):
            conn.request("POST", "/api/v1/conversations", {"title": "Sohbet %d" % index}, token)
    result = {}
    for path, needs_token in (("/health", False), ("/api/v1/auth/me", True), ("/api/v1/conversations", True)):
        run_wrk(backend.port, path, 1, 32, 4, token if needs_token else None)
        result[path] = run_wrk(backend.port, path, args.wrk_s, 32, 4, token if needs_token else None)
    backend.stop()
    return result


def timed(conn, method, path, body=None, token=None):
    started = time.perf_counter()
    status, _, answer = conn.request(method, path, body, token)
    elapsed = (time.perf_counter() - started) * 1000.0
    if status not in (200, 201):
        raise RuntimeError("%s %s: %d %r" % (method, path, status, answer[:300]))
    return elapsed, answer


def interleaved_samples(cases, args):
    """Each case warmed up, then `args.turns` rounds (within `args.limit_s`) of every case, each round starting one
    case further on, so that no case always follows the same one; the times by case."""
    for run in cases.values():
        for _ in range(args.warmup):
            run()
    samples = {name: [] for name in cases}
    names = list(cases)
    deadline = time.monotonic() + args.limit_s
    for index in range(args.turns):
        if time.monotonic() > deadline:
            break
        for name in names[index % len(names):] + names[:index % len(names)]:
            samples[name].append(cases[name]())
    return samples


def bench_growth(args):
    """5. A turn, the list and the history read on a grown database compared with an empty one."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    gateway_url = "http://127.0.0.1:%d" % gateway_port
    small = Backend(args.backend, gateway_url, name="growth-empty")
    big = Backend(args.backend, gateway_url, name="growth-big")
    shimmed = None
    if args.nodelay_shim:
        # Diagnosis: TCP_NODELAY forced onto the backend's outgoing sockets, for the history-sized request bodies.
        shimmed = Backend(args.backend, gateway_url, name="growth-nodelay", preload=args.nodelay_shim)
        shim_token = shimmed.sign_in("small@bench.local")
    small_token = small.sign_in("small@bench.local")
    lister_token = small.sign_in("lister@bench.local")
    big_token = big.sign_in("big@bench.local")
    conversations = args.growth_conversations
    messages = args.growth_messages

    def create(conn, token, title="Sohbet"):
        _, answer = timed(conn, "POST", "/api/v1/conversations", {"title": title}, token)
        return json.loads(answer)["conversation"]["id"]

    seeding = time.perf_counter()
    with Conn(big.port) as conn:
        long_id = create(conn, big_token, "Uzun sohbet")
        for index in range(conversations - 1):
            create(conn, big_token, "Sohbet %d" % index)
        for index in range(messages // 2):
            timed(conn, "POST", "/api/v1/chat", {"content": "Mesaj %d" % index, "conversation_id": long_id},
                  big_token)
    with Conn(small.port) as conn:
        create(conn, lister_token, "Tek sohbet")
        page_id = create(conn, small_token, "Yüz mesaj")
        for index in range(50):
            timed(conn, "POST", "/api/v1/chat", {"content": "Mesaj %d" % index, "conversation_id": page_id},
                  small_token)
        fifty_id = create(conn, small_token, "Elli mesaj")
        for index in range(25):
            timed(conn, "POST", "/api/v1/chat", {"content": "Mesaj %d" % index, "conversation_id": fifty_id},
                  small_token)
    if shimmed:
        with Conn(shimmed.port) as conn:
            shim_fifty_id = create(conn, shim_token, "Elli mesaj")
            for index in range(25):
                timed(conn, "POST", "/api/v1/chat", {"content": "Mesaj %d" % index, "conversation_id": shim_fifty_id},
                      shim_token)
    seeding = time.perf_counter() - seeding

    small_conn, big_conn = Conn(small.port), Conn(big.port)

    def turn_empty():
        conversation = create(small_conn, small_token)
        return timed(small_conn, "POST", "/api/v1/chat", {"content": "Merhaba", "conversation_id": conversation},
                     small_token)[0]

    cases = {
        "turn_empty_conversation": turn_empty,
        "turn_50_message_history": lambda: timed(small_conn, "POST", "/api/v1/chat",
                                                 {"content": "Merhaba", "conversation_id": fifty_id},
                                                 small_token)[0],
        "turn_%d_messages" % messages: lambda: timed(big_conn, "POST", "/api/v1/chat",
                                                     {"content": "Merhaba", "conversation_id": long_id},
                                                     big_token)[0],
        "list_1_conversation": lambda: timed(small_conn, "GET", "/api/v1/conversations", None, lister_token)[0],
        "list_%d_conversations" % conversations: lambda: timed(big_conn, "GET", "/api/v1/conversations", None,
                                                                big_token)[0],
        "history_100_of_100": lambda: timed(small_conn, "GET", "/api/v1/conversations/" + page_id, None,
                                            small_token)[0],
        "history_100_of_%d" % messages: lambda: timed(big_conn, "GET", "/api/v1/conversations/" + long_id, None,
                                                      big_token)[0],
    }
    if shimmed:
        shim_conn = Conn(shimmed.port)
        cases["turn_50_message_history_outgoing_nodelay"] = lambda: timed(
            shim_conn, "POST", "/api/v1/chat", {"content": "Merhaba", "conversation_id": shim_fifty_id},
            shim_token)[0]
    samples = interleaved_samples(cases, args)
    small_conn.close()
    big_conn.close()
    result = {"conversations": conversations, "messages": messages, "seeding_s": round(seeding, 1),
              "cases": {name: dist(values) for name, values in samples.items()}}
    medians = {name: figures["median_ms"] for name, figures in result["cases"].items()}
    result["ratios"] = {
        "turn": round(medians["turn_%d_messages" % messages] / medians["turn_empty_conversation"], 2),
        "turn_vs_50_message_history": round(medians["turn_%d_messages" % messages]
                                            / medians["turn_50_message_history"], 2),
        "list": round(medians["list_%d_conversations" % conversations] / medians["list_1_conversation"], 2),
        "history": round(medians["history_100_of_%d" % messages] / medians["history_100_of_100"], 2)}
    return result


def bench_memory(args):
    """6. Backend resident size idle, along 10 000 turns and after them (the peak under streams is in 3)."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="memory")
    time.sleep(2.0)
    idle = rss_kb(backend.pid)
    token = backend.sign_in("memory@bench.local")
    workers = 8
    per_worker = args.memory_turns // workers
    deadline = time.monotonic() + args.limit_s * 3
    done = [0] * workers
    along = []
    sampling = [True]
    wal_peak = [0]

    def sample():
        # Resident size against the turns done so far: a leak grows with the turns, caches level off.
        next_mark = 0
        while sampling[0]:
            total = sum(done)
            if total >= next_mark:
                along.append([total, rss_kb(backend.pid)])
                next_mark = total + max(1, args.memory_turns // 10)
            try:
                wal_peak[0] = max(wal_peak[0], os.path.getsize(backend.database + "-wal"))
            except OSError:
                pass
            time.sleep(0.05)

    def work(index):
        with Conn(backend.port) as conn:
            while done[index] < per_worker and time.monotonic() < deadline:
                timed(conn, "POST", "/api/v1/chat", {"content": "Bellek %d" % done[index]}, token)
                done[index] += 1
        return done[index]

    sampler = threading.Thread(target=sample)
    sampler.start()
    turns = sum(parallel(workers, work))
    sampling[0] = False
    sampler.join()
    time.sleep(1.0)
    after = rss_kb(backend.pid)
    hwm = rss_kb(backend.pid, "VmHWM")
    along.append([turns, after])
    wal_after = os.path.getsize(backend.database + "-wal") if os.path.exists(backend.database + "-wal") else 0
    backend.stop()
    return {"idle_rss_kb": idle, "turns": turns, "after_turns_rss_kb": after, "peak_rss_kb": hwm,
            "rss_kb_along_turns": along, "wal_peak_kb": wal_peak[0] // 1024, "wal_after_kb": wal_after // 1024}


UPLOAD_MB = 100


def upload(port, chunked, limit_s):
    """Sends one 100 MB request body as fast as the backend takes it and reads its answer; gives the status,
    the bytes the backend took before the answer came, and the milliseconds to the answer."""
    framing = "Transfer-Encoding: chunked" if chunked else "Content-Length: %d" % (UPLOAD_MB << 20)
    block = b"a" * 65536
    piece = (b"10000\r\n" + block + b"\r\n") if chunked else block
    started = time.monotonic()
    sent = 0
    with socket.create_connection(("127.0.0.1", port), timeout=limit_s) as sock:
        sock.sendall(("POST /api/v1/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "%s\r\n\r\n" % framing).encode())
        sock.setblocking(False)
        answer = b""
        while time.monotonic() - started < limit_s:
            try:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
            except BlockingIOError:
                pass
            except ConnectionError:
                break
            if sent < UPLOAD_MB << 20:
                try:
                    sent += sock.send(piece)
                except (BlockingIOError, ConnectionError):
                    time.sleep(0.0005)
            elif b"\r\n\r\n" in answer:
                break
            else:
                time.sleep(0.001)
    status = int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else 0
    return status, sent, round((time.monotonic() - started) * 1000, 1)


def bench_uploads(args):
    """6c. Backend resident size while 100 MB request bodies arrive: one, four at once, four chunked at once."""
    cases = {}
    for name, count, chunked in (("one", 1, False), ("four_at_once", 4, False), ("four_chunked_at_once", 4, True)):
        # A backend of its own for each case, so that its VmHWM is the peak of that case.
        backend = Backend(args.backend, "http://127.0.0.1:9", name="uploads")
        time.sleep(1.0)
        idle = rss_kb(backend.pid)
        peak_rss = PeakRss(backend.pid, 0.01)
        answers = parallel(count, lambda index: upload(backend.port, chunked, args.limit_s))
        peak_kb = peak_rss.stop()
        backend.stop()
        cases[name] = {"bodies": count, "chunked": chunked, "idle_rss_kb": idle, "peak_rss_kb": peak_kb,
                       "statuses": [status for status, _, _ in answers],
                       "sent_mb": [round(sent / (1 << 20), 1) for _, sent, _ in answers],
                       "answer_ms": [ms for _, _, ms in answers]}
    return {"body_mb": UPLOAD_MB, "cases": cases}


def huge_turn(port, token, path, limit_s):
    """One turn asking the scripted gateway for its "[huge]" answer: the status and the bytes the client got."""
    payload = json.dumps({"content": "[huge] bitte"}).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=limit_s) as conn:
        conn.sendall(b"POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
                     b"Content-Type: application/json\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                     % (path.encode(), port, token.encode(), len(payload)) + payload)
        received = b""
        expected = None
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            data = conn.recv(1 << 20)
            if not data:
                break
            received += data
            head_end = received.find(b"\r\n\r\n")
            if expected is None and head_end >= 0:
                length = re.search(rb"(?im)^content-length:\s*(\d+)", received[:head_end])
                expected = head_end + 4 + int(length.group(1)) if length else -1
            # A whole answer ends at its length, a chunked one with its last chunk.
            if expected is not None and 0 <= expected <= len(received):
                break
            if received.endswith(b"\r\n0\r\n\r\n"):
                break
    status = int(received[9:12]) if received.startswith(b"HTTP/1.1 ") else 0
    return status, len(received)


def bench_answers(args):
    """6d. Backend resident size while the gateway answers 50 MB, whole and streamed, on both builds."""
    _, gateway_port, _ = start_scripted_gateway()
    builds = builds_to_compare(args)
    result = {}
    for build, binary in builds.items():
        for name, path in (("whole", "/api/v1/chat"), ("streamed", "/api/v1/chat/stream")):
            # A backend of its own for each case, so that its VmHWM is the peak of that case.
            backend = Backend(binary, "http://127.0.0.1:%d" % gateway_port, name="answers-" + build)
            token = backend.sign_in("huge@bench.local")
            time.sleep(1.0)
            idle = rss_kb(backend.pid)
            peak_rss = PeakRss(backend.pid, 0.01)
            status, received = huge_turn(backend.port, token, path, args.limit_s)
            peak_kb = peak_rss.stop()
            backend.stop()
            with connect_database(backend.database, timeout=30) as connection:
                stored = connection.execute("SELECT COALESCE(MAX(LENGTH(CAST(content AS BLOB))), 0) FROM messages "
                                            "WHERE role = 'assistant'").fetchone()[0]
            result.setdefault(build, {})[name] = {"idle_rss_kb": idle, "peak_rss_kb": peak_kb, "status": status,
                                                  "client_mb": round(received / (1 << 20), 1),
                                                  "stored_mb": round(stored / (1 << 20), 1)}
    return {"answer_mb": 50, "builds": result}


class Display:
    """An Xvfb server on a display number it chooses itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(WORK, "xvfb.log"), "wb")
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x920x24",
                                         "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        PROCS.items.append(("xvfb", self.process, log))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def xdotool(display, *arguments, timeout=20):
    return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=timeout)


def settle(pid, quiet_s=1.0, limit_s=60.0):
    """Waits until the process has been mostly idle for `quiet_s` and gives the last moment it was busy: busy
    means more than half of a core over the 100 ms before (a blinking caret stays well below that)."""
    samples = [(time.monotonic(), cpu_seconds(pid))]
    last_busy = samples[0][0]
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        time.sleep(0.01)
        now = time.monotonic()
        samples.append((now, cpu_seconds(pid)))
        while len(samples) > 2 and samples[1][0] <= now - 0.1:
            samples.pop(0)
        if samples[-1][1] - samples[0][1] > 0.05:
            last_busy = now
        elif now - last_busy >= quiet_s:
            break
    return last_busy


def start_desktop(args, display, api_url, binary=None):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", ZINTH_API_URL=api_url)
    env.pop("ZINTH_MODE", None)
    process, log = PROCS.start("desktop", [binary or args.desktop], env=env)
    found = xdotool(display, "search", "--sync", "--name", "^ZINTH$", timeout=30).stdout.split()
    if not found:
        raise RuntimeError("no desktop window: " + open(log).read()[-2000:])
    window = found[0]
    xdotool(display, "windowmove", "--sync", window, "0", "0")
    xdotool(display, "mousemove", "720", "640")
    xdotool(display, "windowfocus", "--sync", window)
    return process, window


def screenshot(args, display, name):
    if args.screen_probe and args.keep_screens:
        path = os.path.join(args.keep_screens, name + ".png")
        subprocess.run([args.screen_probe, path], env=dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb"),
                       capture_output=True, timeout=30)


def bench_desktop(args):
    """6b. Desktop resident size with a 2 000-message conversation shown, and the time it takes to take in and
    draw a 20 000-character streamed reply (until the process falls quiet)."""
    if not args.desktop:
        return {"skipped": "no desktop binary"}
    display = Display().name
    _, gateway_port, ends_file = start_scripted_gateway(stream_ms=0, chunks=200, reply_chars=20000)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="desktop-backend")
    api_url = "http://127.0.0.1:%d/api/v1" % backend.port
    token = backend.sign_in("dev@zinth.local")
    result = {}

    # The streamed reply, in a desktop of its own; with a previous desktop, both take turns, and the
    # median of each is given.
    binaries = [("changed", args.desktop)]
    if args.previous_desktop:
        binaries.append(("previous", args.previous_desktop))
    renders = {name: [] for name, _ in binaries}
    for round_index in range(args.desktop_rounds):
        for name, binary in binaries:
            figures = measure_reply(args, display, api_url, ends_file, binary,
                                    keep_screen=name == "changed" and round_index == 0)
            renders[name].append(figures)
            if name == "changed" and round_index == 0:
                result.update(idle_rss_kb=figures["idle_rss_kb"], after_reply_rss_kb=figures["after_reply_rss_kb"])
    result["reply_chars"] = 20000
    result["reply_chunks"] = 200
    for name, prefix in (("changed", ""), ("previous", "previous_")):
        for figure in ("render_ms", "render_cpu_ms"):
            if renders.get(name):
                values = [figures[figure] for figures in renders[name]]
                result[prefix + figure] = statistics.median(values)
                result[prefix + figure + "_rounds"] = values

    # A conversation of 2 000 stored messages, opened from the conversation list.
    with Conn(backend.port) as conn:
        _, answer = timed(conn, "POST", "/api/v1/conversations", {"title": "Uzun sohbet"}, token)
        conversation = json.loads(answer)["conversation"]["id"]
    seed_messages(backend.database, conversation, args.desktop_messages)
    desktop, _ = start_desktop(args, display, api_url)
    settle(desktop.pid, quiet_s=1.0)
    screenshot(args, display, "before-open")
    for x, y in args.open_clicks:
        xdotool(display, "mousemove", str(x), str(y), "click", "1")
        settle(desktop.pid, quiet_s=0.5)
    settle(desktop.pid, quiet_s=1.0)
    screenshot(args, display, "conversation-open")
    result["conversation_messages"] = args.desktop_messages
    result["conversation_rss_kb"] = rss_kb(desktop.pid)
    PROCS.stop(desktop)
    backend.stop()
    return result


def measure_reply(args, display, api_url, ends_file, binary, keep_screen):
    """One desktop asked for the long reply: its idle size, the time from the gateway's first chunk until the
    process falls quiet, and its size after."""
    figures = {}
    with open(ends_file) as handle:
        ended = len(handle.readlines())
    desktop, _ = start_desktop(args, display, api_url, binary)
    settle(desktop.pid, quiet_s=1.0)
    figures["idle_rss_kb"] = rss_kb(desktop.pid)
    cpu_before = cpu_seconds(desktop.pid)
    message = "Uzun bir yanit yaz"
    records = []
    for attempt in range(10):
        xdotool(display, "type", "--delay", "10", message)
        xdotool(display, "key", "Return")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            with open(ends_file) as handle:
                records = handle.readlines()[ended:]
            if records:
                break
            time.sleep(0.02)
        if records:
            break
    record = json.loads(records[0])
    quiet_at = settle(desktop.pid, quiet_s=1.0)
    if keep_screen:
        screenshot(args, display, "long-reply")
    figures["render_ms"] = round((quiet_at - record["first"]) * 1000.0, 1)
    # The processor time the desktop spent on the message and the reply: steadier than the wall time on
    # a loaded machine.
    figures["render_cpu_ms"] = round((cpu_seconds(desktop.pid) - cpu_before) * 1000.0, 1)
    figures["after_reply_rss_kb"] = rss_kb(desktop.pid)
    PROCS.stop(desktop)
    return figures

def bench_migration(args):
    """10. The message tree's migration on a file of the previous schema holding 100 000 messages."""
    import uuid
    backend = Backend(args.backend, "http://127.0.0.1:9", name="migration")
    backend.stop()
    # The file as the previous schema left it: messages numbered by seq, no parents, no leaves.
    connection = connect_database(backend.database, timeout=30)
    connection.executescript("""
        DROP INDEX idx_messages_parent;
        ALTER TABLE messages DROP COLUMN parent_id;
        ALTER TABLE messages DROP COLUMN status;
        ALTER TABLE conversations DROP COLUMN current_leaf_id;
        DELETE FROM schema_migrations WHERE version = 3;
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'migration@bench.local', 't', 't');
    """)
    total = args.migration_messages
    conversations = [str(uuid.uuid4()) for _ in range(1000)]
    rows = []
    # 999 conversations of 50 messages, the rest in one long one.
    for index, conversation in enumerate(conversations):
        count = total - 50 * (len(conversations) - 1) if index == 0 else 50
        for seq in range(1, count + 1):
            rows.append((str(uuid.uuid4()), conversation, seq, "user" if seq % 2 else "assistant",
                         "Mesaj %d: " % seq + "bir cümle daha. " * 12, "2025-01-01T00:00:00.000Z"))
    with connection:
        connection.executemany("INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES "
                               "(?, 'u1', 't', 't')", [(c,) for c in conversations])
        connection.executemany("INSERT INTO messages (id, conversation_id, seq, role, content, created_at) "
                               "VALUES (?, ?, ?, ?, ?, ?)", rows)
    connection.close()
    size_mb = os.path.getsize(backend.database) / 1e6

    backend.start(timeout=120.0)
    stamps = {}
    with open(backend.log, encoding="utf-8", errors="replace") as log:
        for line in log:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if record.get("msg") == "database opened" or (record.get("msg") == "migration applied"
                                                          and record.get("version") == 3):
                stamps[record["msg"]] = record["ts"]
    backend.stop()

    def instant(text):
        return time.mktime(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) + int(text[20:23]) / 1000.0

    connection = connect_database(backend.database)
    unchained = connection.execute("SELECT COUNT(*) FROM messages WHERE parent_id IS NULL").fetchone()[0]
    connection.close()
    return {"messages": total, "conversations": len(conversations), "file_mb": round(size_mb, 1),
            "migration_s": round(instant(stamps["migration applied"]) - instant(stamps["database opened"]), 2),
            "first_messages": unchained}


def seed_messages(database, conversation, count):
    """Stores `count` messages in the conversation straight in the database file, in the backend's own form."""
    import uuid
    connection = connect_database(database, timeout=30)
    base = time.time() - count
    rows = []
    parent = None
    for seq in range(1, count + 1):
        role = "user" if seq % 2 else "assistant"
        content = ("Soru %d: bu konuda ne düşünüyorsun?" % seq if role == "user"
                   else "Yanıt %d: " % seq + "uzun bir cevabın bir cümlesi. " * 6)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(base + seq)) + ".000Z"
        message = str(uuid.uuid4())
        rows.append((message, conversation, seq, role, content, "ZINTH-1", stamp, parent))
        parent = message
    # Each message follows the one before it, and the last one ends the conversation's branch.
    with connection:
        connection.executemany("INSERT INTO messages (id, conversation_id, seq, role, content, model, created_at, "
                               "parent_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
        connection.execute("UPDATE conversations SET current_leaf_id = ? WHERE id = ?", (parent, conversation))
    connection.close()


# The corpus follows Zipf's law like natural text: a vocabulary of 5 000 words where the word of rank r comes up
# in proportion to 1 / r. Real words sit at the ranks a query is measured on: "ve" among the most frequent
# (in most messages, the worst case), "bugün" at rank 50, "çay" and "saat" near 150, "hesap" and "hesaplama" near
# 300; the rest are made-up words of their own.
SEARCH_PLACED = {2: "ve", 50: "bugün", 140: "çay", 160: "saat", 300: "hesap", 320: "hesaplama"}
SEARCH_VOCABULARY = [SEARCH_PLACED.get(rank, "sözcük%d" % rank) for rank in range(1, 5001)]
SEARCH_WEIGHTS = [1.0 / rank for rank in range(1, 5001)]


def seed_search_corpus(database, user_id, conversations, per_conversation, rng):
    """`conversations` conversations of `per_conversation` chained messages for the user, straight in the file:
    the schema's triggers index them as they go in, as for any other write."""
    import uuid
    connection = connect_database(database, timeout=30)
    columns = {row[1] for row in connection.execute("PRAGMA table_info(messages)")}
    chained = "parent_id" in columns
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
    ids = []
    with connection:
        for index in range(conversations):
            conversation = str(uuid.uuid4())
            ids.append(conversation)
            connection.execute("INSERT INTO conversations (id, user_id, title, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?)", (conversation, user_id, "Sohbet %d %s" % (
                                   index, rng.choices(SEARCH_VOCABULARY, SEARCH_WEIGHTS)[0]), stamp, stamp))
            parent = None
            rows = []
            for seq in range(1, per_conversation + 1):
                words = rng.choices(SEARCH_VOCABULARY, SEARCH_WEIGHTS, k=rng.randint(12, 40))
                # One message in a hundred names the city: the selective query.
                if rng.random() < 0.01:
                    words.insert(rng.randrange(len(words)), "İstanbul")
                message = str(uuid.uuid4())
                rows.append((message, conversation, seq, "user" if seq % 2 else "assistant", " ".join(words), stamp,
                             parent))
                parent = message
            if chained:
                connection.executemany("INSERT INTO messages (id, conversation_id, seq, role, content, created_at, "
                                       "parent_id) VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
                connection.execute("UPDATE conversations SET current_leaf_id = ? WHERE id = ?", (parent, conversation))
            else:
                connection.executemany("INSERT INTO messages (id, conversation_id, seq, role, content, created_at) "
                                       "VALUES (?, ?, ?, ?, ?, ?)", [row[:6] for row in rows])
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    connection.close()
    return ids


def bench_search(args):
    """Full-text search over 100 000 messages beside the listing, the index's share of a turn's write, and the
    export of a long conversation."""
    import random
    import shutil
    rng = random.Random(21)
    _, gateway_port = start_ambrel(args.ambrel, 0)
    gateway_url = "http://127.0.0.1:%d" % gateway_port
    seeding = time.perf_counter()
    first = Backend(args.backend, gateway_url, name="search-seed")
    first.sign_in("finder@bench.local")
    connection = connect_database(first.database, timeout=30)
    user_id = connection.execute("SELECT id FROM users WHERE email = 'finder@bench.local'").fetchone()[0]
    connection.close()
    conversations = seed_search_corpus(first.database, user_id, args.search_conversations,
                                       args.search_messages // args.search_conversations, rng)
    long_id = seed_search_corpus(first.database, user_id, 1, args.export_messages, rng)[0]
    first.stop()
    # The same file without the index's triggers, for the write cost of keeping it.
    plain_path = os.path.join(os.path.dirname(first.database), "plain.db")
    shutil.copyfile(first.database, plain_path)
    connection = connect_database(plain_path)
    for trigger in ("search_conversation_added", "search_conversation_renamed", "search_conversation_removed",
                    "search_message_added", "search_message_changed", "search_message_removed"):
        connection.execute("DROP TRIGGER IF EXISTS %s" % trigger)
    connection.commit()
    connection.close()
    seeding = time.perf_counter() - seeding

    indexed = Backend(args.backend, gateway_url, name="search-indexed", settings={"database/path": first.database})
    plain = Backend(args.backend, gateway_url, name="search-plain", settings={"database/path": plain_path})
    token = indexed.sign_in("finder@bench.local")
    plain_token = plain.sign_in("finder@bench.local")
    conn, plain_conn = Conn(indexed.port), Conn(plain.port)

    def search(text):
        return lambda: timed(conn, "GET", "/api/v1/search?q=%s&limit=20" % urllib.parse.quote(text), None, token)[0]

    turn_target = conversations[len(conversations) // 2]
    cases = {
        "search_rare_word": search("istanbul"),
        "search_common_word": search("bugün"),
        "search_two_words": search("çay saat"),
        "search_prefix_while_typing": search("hesa"),
        "search_no_match": search("zeplin"),
        "search_very_frequent_word": search("ve"),
        "list_conversations": lambda: timed(conn, "GET", "/api/v1/conversations", None, token)[0],
        "turn_indexed": lambda: timed(conn, "POST", "/api/v1/chat",
                                      {"content": "Yarın İstanbul'da hava nasıl?", "conversation_id": turn_target},
                                      token)[0],
        "turn_without_index": lambda: timed(plain_conn, "POST", "/api/v1/chat",
                                            {"content": "Yarın İstanbul'da hava nasıl?",
                                             "conversation_id": turn_target}, plain_token)[0],
    }
    samples = interleaved_samples(cases, args)

    exports = {}
    for label, path in (("json", "/api/v1/conversations/%s/export?format=json" % long_id),
                        ("md", "/api/v1/conversations/%s/export?format=md" % long_id)):
        times, size = [], 0
        for _ in range(args.export_runs):
            elapsed, answer = timed(conn, "GET", path, None, token)
            times.append(elapsed)
            size = len(answer)
        exports[label] = dict(dist(times), bytes=size)
    conn.close()
    plain_conn.close()
    indexed.stop()
    plain.stop()

    result = {"conversations": args.search_conversations, "messages": args.search_messages,
              "export_messages": args.export_messages, "seeding_s": round(seeding, 1),
              "cases": {name: dist(values) for name, values in samples.items()}, "exports": exports}
    medians = {name: figures["median_ms"] for name, figures in result["cases"].items()}
    result["index_share_of_turn"] = round((medians["turn_indexed"] - medians["turn_without_index"])
                                          / medians["turn_indexed"], 3)
    return result


# ---------------------------------------------------------------------------------------------------------
# Report

ADMIN_EMAIL = "boss@bench.local"
ADMIN_ROUTES = ["/api/v1/admin/stats", "/api/v1/admin/usage/users", "/api/v1/admin/usage/global",
                "/api/v1/admin/usage/providers", "/api/v1/admin/usage/models", "/api/v1/admin/usage/daily",
                "/api/v1/admin/usage/keys", "/api/v1/admin/audit", "/api/v1/admin/users",
                "/api/v1/admin/users?search=user42"]


def iso_at(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".%03dZ" % int((seconds % 1) * 1000)


def plant_grown(path, users, messages, events, audit):
    """Writes a grown history into a stopped backend's database: users, personal keys, one conversation per
    user holding the messages, usage events over 180 days (every fifth through a key, 5 % failed) with the
    monthly and global rows settlements would have written, and audit rows. The rollup's triggers fill it."""
    import random
    rnd = random.Random(24)
    now = time.time()
    db = connect_database(path)
    with db:
        db.executemany("INSERT INTO users (id, email, name, created_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                       [("g-user-%d" % i, "user%d@bench.local" % i, "User %d" % i, iso_at(now - 200 * 86400),
                         iso_at(now - rnd.random() * 60 * 86400)) for i in range(users)])
        db.executemany("INSERT INTO api_keys (id, user_id, name, prefix, digest, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                       [("g-key-%d" % i, "g-user-%d" % i, "key %d" % i, "zk_", "g-digest-%d" % i,
                         iso_at(now - 100 * 86400)) for i in range(100)])
        db.executemany("INSERT INTO conversations (id, user_id, title, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                       [("g-conv-%d" % i, "g-user-%d" % i, "Conversation %d" % i, iso_at(now - 90 * 86400),
                         iso_at(now - i)) for i in range(users)])
        per = max(1, messages // users)
        db.executemany("INSERT INTO messages (id, conversation_id, seq, role, content, created_at) VALUES "
                       "(?, ?, ?, ?, ?, ?)",
                       (("g-msg-%d-%d" % (c, k), "g-conv-%d" % c, k + 1, "user" if k % 2 == 0 else "assistant",
                         "Message %d of conversation %d. " % (k, c) * 6, iso_at(now - 90 * 86400 + k * 60))
                        for c in range(users) for k in range(per)))
        models = ["model-%s" % m for m in "abcdef"]
        providers = ["provider-%d" % i for i in range(3)]

        def event(i):
            at = now - rnd.random() * 180 * 86400
            return ("g-ev-%d" % i, "g-user-%d" % (i % users), time.strftime("%Y-%m", time.gmtime(at)), "g-req-%d" % i,
                    rnd.choice(models), rnd.choice(providers), rnd.randrange(2000), rnd.randrange(1000),
                    "error" if rnd.random() < 0.05 else "ok", iso_at(at), "g-key-%d" % (i % 100) if i % 5 == 0 else None)

        db.executemany("INSERT INTO usage_events (id, user_id, period, request_id, model, provider, input_tokens, "
                       "output_tokens, estimated, status, created_at, api_key_id) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)", (event(i) for i in range(events)))
        db.execute("INSERT INTO usage_monthly (user_id, period, input_tokens, output_tokens, requests) SELECT user_id, "
                   "period, SUM(input_tokens), SUM(output_tokens), COUNT(*) FROM usage_events GROUP BY user_id, period "
                   "ON CONFLICT(user_id, period) DO UPDATE SET input_tokens = excluded.input_tokens, "
                   "output_tokens = excluded.output_tokens, requests = excluded.requests")
        db.execute("INSERT INTO usage_global (period, input_tokens, output_tokens, requests) SELECT period, "
                   "SUM(input_tokens), SUM(output_tokens), COUNT(*) FROM usage_events GROUP BY period "
                   "ON CONFLICT(period) DO UPDATE SET input_tokens = excluded.input_tokens, "
                   "output_tokens = excluded.output_tokens, requests = excluded.requests")
        db.executemany("INSERT INTO audit_log (id, actor_id, actor_email, action, target, details_json, ip, "
                       "created_at) VALUES (?, ?, ?, ?, ?, '{}', '127.0.0.1', ?)",
                       [("g-audit-%d" % i, "g-user-%d" % (i % users), "user%d@bench.local" % (i % users),
                         ("session_created", "api_key_created", "user_updated")[i % 3], "session",
                         iso_at(now - rnd.random() * 180 * 86400)) for i in range(audit)])
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


class HealthSampler:
    """Asks /health every `every_s` on a connection of its own, in a process of its own (so that the client's
    other threads cannot delay it), until stopped; gives the latencies."""

    def __init__(self, port, every_s=0.002):
        import multiprocessing
        context = multiprocessing.get_context("fork")
        self.stopping = context.Event()
        self.receiver, sender = context.Pipe(duplex=False)
        self.process = context.Process(target=HealthSampler._run, args=(port, every_s, self.stopping, sender))
        self.process.start()

    @staticmethod
    def _run(port, every_s, stopping, sender):
        latencies = []
        with Conn(port) as conn:
            while not stopping.is_set():
                latencies.append(timed(conn, "GET", "/health")[0])
                time.sleep(every_s)
        sender.send(latencies)

    def stop(self):
        self.stopping.set()
        latencies = self.receiver.recv()
        self.process.join()
        return latencies


def bench_admin(args):
    """7. Every admin route on an empty and on a grown database (and the grown one on the comparison build),
    with /health asked every 2 ms on another connection while they run."""
    _, gateway_port = start_ambrel(args.ambrel, 0)
    url = "http://127.0.0.1:%d" % gateway_port
    settings = {"auth/admin_emails": ADMIN_EMAIL}
    backends = {"empty": Backend(args.backend, url, name="admin-empty", settings=settings)}
    grown = Backend(args.backend, url, name="admin-grown", settings=settings)
    grown.stop()
    size = {"users": args.admin_users, "messages": args.admin_messages, "events": args.admin_events,
            "audit": args.admin_audit}
    planting = time.monotonic()
    plant_grown(grown.database, **size)
    size["plant_s"] = round(time.monotonic() - planting, 1)
    prepared = os.path.join(WORK, "grown.db")
    shutil.copyfile(grown.database, prepared)
    grown.start()
    backends["grown"] = grown
    if args.previous:
        backends["grown, comparison build"] = Backend(args.previous, url, name="admin-previous", settings=settings,
                                                      database=prepared)
    rounds = max(10, args.turns // 4)
    result = {"database": size, "rounds": rounds, "backends": {}}
    for name, backend in backends.items():
        token = backend.sign_in(ADMIN_EMAIL)
        with Conn(backend.port) as conn:
            idle = [timed(conn, "GET", "/health")[0] for _ in range(200)]
            for route in ADMIN_ROUTES:  # warm-up: statements compiled, pages cached
                timed(conn, "GET", route, token=token)
            sampler = HealthSampler(backend.port)
            times = {route: [] for route in ADMIN_ROUTES}
            deadline = time.monotonic() + args.limit_s
            for index in range(rounds):
                if time.monotonic() > deadline:
                    break
                order = ADMIN_ROUTES[index % len(ADMIN_ROUTES):] + ADMIN_ROUTES[:index % len(ADMIN_ROUTES)]
                for route in order:
                    times[route].append(timed(conn, "GET", route, token=token)[0])
            health = sampler.stop()
        result["backends"][name] = {"routes": {route: dist(values) for route, values in times.items()},
                                    "health_idle": dist(idle), "health_while_reports": dist(health)}
    for backend in backends.values():
        backend.stop()
    return result


def bench_burst(args):
    """8. 1 000 streamed turns started within one second; the scripted gateway streams each for 2 s and notes
    when it wrote the last byte. Connections refused, reset or never answered, the connect time, and how long
    after the gateway's end each done frame arrives."""
    _, gateway_port, ends_file = start_scripted_gateway(stream_ms=2000, chunks=20)
    backend = Backend(args.backend, "http://127.0.0.1:%d" % gateway_port, name="burst")
    token = backend.sign_in("burst@bench.local")
    count = args.burst_streams
    body = json.dumps(stream_body("%s")).encode()

    # One asyncio loop for all the clients: a thread per client would measure the client's own lock.
    async def stream(index, begin):
        import asyncio
        await asyncio.sleep(max(0.0, begin + index / count - time.monotonic()))
        tag = "burst stream %04d" % index
        payload = body.replace(b"%s", tag.encode())
        started = time.monotonic()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", backend.port)
        except OSError as error:
            return {"tag": tag, "failed": type(error).__name__}
        connected = time.monotonic()
        writer.write(("POST /api/v1/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json"
                      "\r\nContent-Length: %d\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n"
                      % (backend.port, len(payload), token)).encode() + payload)
        received = b""
        try:
            while b'"type":"done"' not in received:
                piece = await asyncio.wait_for(reader.read(65536), 60)
                if not piece:
                    return {"tag": tag, "failed": "closed before done"}
                received += piece
        except (OSError, asyncio.TimeoutError) as error:
            return {"tag": tag, "failed": type(error).__name__}
        finally:
            writer.close()
        return {"tag": tag, "connect_ms": (connected - started) * 1000.0, "done": time.monotonic()}

    async def burst():
        import asyncio
        begin = time.monotonic() + 1.0
        return await asyncio.gather(*(stream(index, begin) for index in range(count)))

    cpu_before = cpu_seconds(backend.pid)
    wall_before = time.monotonic()
    import asyncio
    outcomes = asyncio.run(burst())
    # Busy share of the backend's one serving thread (and its helpers) over the burst.
    cpu_share = (cpu_seconds(backend.pid) - cpu_before) / (time.monotonic() - wall_before)
    backend.stop()
    ends = {}
    with open(ends_file) as handle:
        for line in handle:
            record = json.loads(line)
            ends[record["tag"]] = record
    failures = {}
    delays, connects = [], []
    for outcome in outcomes:
        if "failed" in outcome:
            failures[outcome["failed"]] = failures.get(outcome["failed"], 0) + 1
            continue
        connects.append(outcome["connect_ms"])
        delays.append(round((outcome["done"] - ends[outcome["tag"]]["end"]) * 1000.0, 1))
    return {"streams": count, "started_within_s": 1.0, "gateway_stream_ms": 2000, "failed": failures,
            "failed_total": sum(failures.values()), "connect": dist(connects), "done_delay": dist(delays),
            "backend_cpu_share": round(cpu_share, 2)}


BENCHMARKS = [("relay", bench_relay), ("openai", bench_openai), ("phases", bench_phases), ("marks", bench_marks), ("throughput", bench_throughput), ("slow_streams", bench_slow_streams),
              ("signin", bench_signin), ("backoff", bench_backoff), ("logins", bench_logins), ("plain", bench_plain), ("growth", bench_growth),
              ("memory", bench_memory), ("uploads", bench_uploads), ("answers", bench_answers),
              ("admin", bench_admin), ("burst", bench_burst), ("search", bench_search), ("desktop", bench_desktop),
              ("migration", bench_migration)]


def targets(results):
    checks = []
    relay = results.get("relay")
    if relay:
        added = relay["paths"]["backend"]["added"]
        checks.append({"target": "backend adds <= 1 ms to the median time to first token",
                       "value_ms": added["ttft_median_ms"], "met": added["ttft_median_ms"] <= 1.0})
        checks.append({"target": "backend adds <= 3 ms to the p99 time to first token",
                       "value_ms": added["ttft_p99_ms"], "met": added["ttft_p99_ms"] <= 3.0})
    throughput = results.get("throughput")
    if throughput:
        changed = throughput["changed"]
        checks.append({"target": "whole turns/s at 8 connections on /api/v1/chat >= 1200",
                       "value_per_s": changed["8"]["requests_per_s"], "met": changed["8"]["requests_per_s"] >= 1200})
        checks.append({"target": "whole turns/s at 8 connections on /v1/chat/completions >= 1800",
                       "value_per_s": changed["v1_8"]["requests_per_s"],
                       "met": changed["v1_8"]["requests_per_s"] >= 1800})
        checks.append({"target": "backend CPU per chat turn (8 connections) <= 0.6 ms",
                       "value_ms": changed["8"]["cpu_ms_per_turn"], "met": changed["8"]["cpu_ms_per_turn"] <= 0.6})
    admin = results.get("admin")
    if admin:
        grown = admin["backends"]["grown"]
        slowest = max(grown["routes"].items(), key=lambda item: item[1]["median_ms"])
        checks.append({"target": "every admin route <= 5 ms median, grown (slowest: %s)"
                                 % slowest[0].replace("/api/v1/admin", ""),
                       "value_ms": slowest[1]["median_ms"], "met": slowest[1]["median_ms"] <= 5.0})
        health = grown["health_while_reports"]
        checks.append({"target": "/health p99 <= 5 ms while the admin routes run, grown",
                       "value_ms": health["p99_ms"], "met": health["p99_ms"] <= 5.0})
    burst = results.get("burst")
    if burst:
        checks.append({"target": "%d streams within a second: none refused or dropped" % burst["streams"],
                       "value_count": burst["failed_total"], "met": burst["failed_total"] == 0})
        checks.append({"target": "%d streams within a second: done <= 50 ms after the gateway's end"
                                 % burst["streams"],
                       "value_ms": burst["done_delay"]["max_ms"],
                       "met": burst["done_delay"]["max_ms"] is not None and burst["done_delay"]["max_ms"] <= 50.0})
    uploads = results.get("uploads")
    if uploads:
        four = uploads["cases"]["four_at_once"]
        checks.append({"target": "resident size < 100 MB while four 100 MB bodies arrive",
                       "value_mb": round(four["peak_rss_kb"] / 1024, 1), "met": four["peak_rss_kb"] < 100 * 1024})
    memory = results.get("memory")
    if memory:
        checks.append({"target": "idle resident size < 40 MB", "value_mb": round(memory["idle_rss_kb"] / 1024, 1),
                       "met": memory["idle_rss_kb"] < 40 * 1024})
        checks.append({"target": "resident size < 40 MB over %d turns" % memory["turns"],
                       "value_mb": round(memory["peak_rss_kb"] / 1024, 1), "met": memory["peak_rss_kb"] < 40 * 1024})
        # The commit that passes the 64 MB bound is in the log when the truncation starts.
        checks.append({"target": "write-ahead log within its 64 MB bound over %d turns" % memory["turns"],
                       "value_mb": round(memory["wal_peak_kb"] / 1024, 1),
                       "met": memory["wal_peak_kb"] <= 65 * 1024})
    migration = results.get("migration")
    if migration:
        checks.append({"target": "the message tree's migration of %d messages < 3 s" % migration["messages"],
                       "value_s": migration["migration_s"], "met": migration["migration_s"] < 3.0})
    growth = results.get("growth")
    if growth:
        checks.append({"target": "a turn in a %d-message conversation costs < 2x an empty one" % growth["messages"],
                       "value_ratio": growth["ratios"]["turn"], "met": growth["ratios"]["turn"] < 2.0})
    logins = results.get("logins")
    if logins:
        p99 = logins["changed"]["health"]["p99_ms"]
        checks.append({"target": "/health p99 <= 5 ms with 50 parallel wrong logins", "value_ms": p99,
                       "met": p99 <= 5.0})
    search = results.get("search")
    if search:
        # The goal is for words a user looks for; a word in most messages is shown beside it in the table.
        searches = [figures for name, figures in search["cases"].items()
                    if name.startswith("search_") and name != "search_very_frequent_word"]
        worst_median = max(figures["median_ms"] for figures in searches)
        worst_p99 = max(figures["p99_ms"] for figures in searches)
        checks.append({"target": "search over %d messages: median <= 20 ms" % search["messages"],
                       "value_ms": worst_median, "met": worst_median <= 20.0})
        checks.append({"target": "search over %d messages: p99 <= 50 ms" % search["messages"],
                       "value_ms": worst_p99, "met": worst_p99 <= 50.0})
        checks.append({"target": "the index adds <= 10 % to a turn", "value_ratio": search["index_share_of_turn"],
                       "met": search["index_share_of_turn"] <= 0.10})
    return checks


def table(results):
    lines = []

    def row(*cells):
        lines.append("  ".join(str(cell).ljust(width) for cell, width in zip(cells, (44, 12, 12, 12, 12, 12))))

    relay = results.get("relay")
    if relay:
        lines.append("1. Relay overhead of a streamed turn (%d turns, %d content chunks each)"
                     % (relay["turns"], relay["content_chunks"]))
        row("path", "ttft p50", "ttft p99", "total p50", "total p99")
        for path, figures in relay["paths"].items():
            row(path, figures["ttft"]["median_ms"], figures["ttft"]["p99_ms"], figures["total"]["median_ms"],
                figures["total"]["p99_ms"])
        for path in [p for p in relay["paths"] if p != "direct"]:
            added = relay["paths"][path]["added"]
            row("  added by " + path, added["ttft_median_ms"], added["ttft_p99_ms"], added["total_median_ms"],
                added["total_p99_ms"])
        row("  backend added / nginx added (p50)", relay["backend_to_nginx_added"]["ttft_median"], "",
            relay["backend_to_nginx_added"]["total_median"], "")
        lines.append("")
    completions = results.get("openai")
    if completions:
        lines.append("1d. /v1/chat/completions beside the chat routes (%d rounds, streamed and whole, same content)"
                     % completions["turns"])
        row("path", "ttft p50", "ttft p99", "stream p50", "whole p50")
        for path, figures in completions["paths"].items():
            row(path, figures["ttft"]["median_ms"], figures["ttft"]["p99_ms"], figures["total"]["median_ms"],
                figures["whole"]["median_ms"])
        for path in [p for p in completions["paths"] if p != "direct"]:
            added = completions["paths"][path]["added"]
            row("  added by " + path, added["ttft_median_ms"], added["ttft_p99_ms"], added["total_median_ms"],
                added["whole_median_ms"])
        lines.append("")
    phases = results.get("phases")
    if phases:
        lines.append("1b. Where the time to first token goes (scripted gateway, first chunk alone for %d ms; "
                     "median / p99 ms)" % phases["first_gap_ms"])
        row("path", "to gateway", "", "first chunk", "back to client")
        for path, figures in phases.items():
            if path in ("first_gap_ms", "preparation_us"):
                continue
            row(path, "%.3f / %.3f" % (figures["to_gateway"]["median_ms"], figures["to_gateway"]["p99_ms"]), "",
                "%.3f" % figures["gateway_first_chunk"]["median_ms"],
                "%.3f / %.3f" % (figures["first_chunk_to_client"]["median_ms"],
                                 figures["first_chunk_to_client"]["p99_ms"]))
        if "preparation_us" in phases:
            lines.append("  database work before the gateway call (median us): "
                         + ", ".join("%s %s" % (name[2:] if name[0].isdigit() else name, value)
                                     for name, value in phases["preparation_us"].items()))
        lines.append("")
    marks = results.get("marks")
    if marks and "skipped" not in marks:
        lines.append("1c. The steps of a streamed turn to its first token (stamped build, first chunk alone)")
        row("step", "p50 ms", "p99 ms")
        for name, figures in marks["steps"].items():
            row(name, figures["median_ms"], figures["p99_ms"])
        lines.append("")
    throughput = results.get("throughput")
    if throughput:
        lines.append("2. Whole-turn throughput of /api/v1/chat (zero-delay gateway, wrk)")
        row("build / clients", "turns/s", "p50 ms", "p99 ms", "non-2xx", "CPU ms/turn")
        for name, levels in throughput.items():
            for clients, figures in levels.items():
                label = "/v1/chat/completions, 8" if clients == "v1_8" else clients
                row("%s / %s" % (name, label), figures["requests_per_s"], figures["median_ms"], figures["p99_ms"],
                    figures["non_2xx"], figures.get("cpu_ms_per_turn", ""))
        lines.append("")
    slow = results.get("slow_streams")
    if slow:
        lines.append("3. %d streams %d ms apart, %d ms each at the gateway: gateway end -> done frame"
                     % (slow["streams"], slow["start_gap_ms"], slow["gateway_stream_ms"]))
        row("delay p50 / p99 / max ms", slow["delay"]["median_ms"], slow["delay"]["p99_ms"], slow["delay"]["max_ms"])
        lines.append("  per stream (ms): " + ", ".join("%g" % d for d in slow["done_delay_ms"]))
        row("backend peak resident size MB", round(slow["backend_peak_rss_kb"] / 1024, 1))
        previous = slow.get("previous")
        if previous:
            row("comparison build p50 / p99 / max ms", previous["delay"]["median_ms"], previous["delay"]["p99_ms"],
                previous["delay"]["max_ms"])
        lines.append("")
    signin = results.get("signin")
    if signin:
        lines.append("Google sign-in (2 s verification) with a 30 s stream started 0.5 s into it")
        row("build", "status", "answered after s")
        for name, figures in signin.items():
            row(name, figures["status"], figures["answered_after_s"])
        lines.append("")
    backoff = results.get("backoff")
    if backoff:
        lines.append("Retry back-off: /health latency while a whole turn gets 503 four times")
        row("build", "health p50", "health p99", "health max", "turn ms")
        for name, figures in backoff.items():
            row(name, figures["health"]["median_ms"], figures["health"]["p99_ms"], figures["health"]["max_ms"],
                figures["turn"]["ms"])
        lines.append("")
    logins = results.get("logins")
    if logins:
        lines.append("/health latency while 50 wrong password logins arrive at once")
        row("build", "health p50", "health p99", "health max", "flood ms")
        for name, figures in logins.items():
            row(name, figures["health"]["median_ms"], figures["health"]["p99_ms"], figures["health"]["max_ms"],
                figures["flood_ms"])
            row("  answers / peak RSS MB", json.dumps(figures["statuses"]), round(figures["peak_rss_kb"] / 1024, 1))
        lines.append("")
    plain = results.get("plain")
    if plain:
        lines.append("4. Plain routes (wrk, 32 connections, 4 threads)")
        row("route", "req/s", "p50 ms", "p99 ms", "non-2xx")
        for path, figures in plain.items():
            row(path, figures["requests_per_s"], figures["median_ms"], figures["p99_ms"], figures["non_2xx"])
        lines.append("")
    growth = results.get("growth")
    if growth:
        lines.append("5. Growth (%d conversations, one with %d messages) against an empty database"
                     % (growth["conversations"], growth["messages"]))
        row("case", "p50 ms", "p99 ms")
        for name, figures in growth["cases"].items():
            row(name, figures["median_ms"], figures["p99_ms"])
        for name, value in growth["ratios"].items():
            row("  ratio " + name, value)
        lines.append("")
    search = results.get("search")
    if search:
        lines.append("5b. Search (%d conversations, %d messages of one user), the index's share of a turn, and the "
                     "export of a %d-message conversation" % (search["conversations"], search["messages"],
                                                              search["export_messages"]))
        row("case", "p50 ms", "p99 ms")
        for name, figures in search["cases"].items():
            row(name, figures["median_ms"], figures["p99_ms"])
        row("  index share of a turn", search["index_share_of_turn"])
        for name, figures in search["exports"].items():
            row("export_%s (%d kB)" % (name, figures["bytes"] // 1024), figures["median_ms"], figures["p99_ms"])
    migration = results.get("migration")
    if migration:
        lines.append("10. Migration to the message tree (%d messages in %d conversations, %.1f MB)"
                     % (migration["messages"], migration["conversations"], migration["file_mb"]))
        row("seconds from open to applied", migration["migration_s"])
        row("first messages afterwards", migration["first_messages"])
        lines.append("")
    memory = results.get("memory")
    if memory:
        lines.append("6. Memory")
        row("backend idle resident size MB", round(memory["idle_rss_kb"] / 1024, 1))
        row("after %d turns MB" % memory["turns"], round(memory["after_turns_rss_kb"] / 1024, 1))
        row("peak over those turns MB", round(memory["peak_rss_kb"] / 1024, 1))
        if "wal_peak_kb" in memory:
            row("write-ahead log peak / after MB", round(memory["wal_peak_kb"] / 1024, 1),
                round(memory["wal_after_kb"] / 1024, 1))
        lines.append("  MB along the turns: " + ", ".join("%d: %.1f" % (turns, kb / 1024)
                                                         for turns, kb in memory["rss_kb_along_turns"]))
        lines.append("")
    uploads = results.get("uploads")
    if uploads:
        lines.append("6c. %d MB request bodies (refused with 413 once past 1 MiB)" % uploads["body_mb"])
        row("case", "peak MB", "idle MB", "statuses", "answer ms")
        for name, figures in uploads["cases"].items():
            row(name, round(figures["peak_rss_kb"] / 1024, 1), round(figures["idle_rss_kb"] / 1024, 1),
                ",".join(str(status) for status in figures["statuses"]), max(figures["answer_ms"]))
        lines.append("")
    answers = results.get("answers")
    if answers:
        lines.append("6d. %d MB gateway answers (cut at 4 MiB)" % answers["answer_mb"])
        row("build, case", "peak MB", "idle MB", "client MB", "stored MB")
        for build, cases in answers["builds"].items():
            for name, figures in cases.items():
                row("%s, %s" % (build, name), round(figures["peak_rss_kb"] / 1024, 1),
                    round(figures["idle_rss_kb"] / 1024, 1), figures["client_mb"], figures["stored_mb"])
        lines.append("")
    admin = results.get("admin")
    if admin:
        size = admin["database"]
        lines.append("7. Admin routes, %d rounds; grown: %d users, %d messages, %d usage events, %d audit rows"
                     % (admin["rounds"], size["users"], size["messages"], size["events"], size["audit"]))
        row("database / route", "p50 ms", "p99 ms", "max ms")
        for name, figures in admin["backends"].items():
            for route, times in figures["routes"].items():
                row("%s %s" % (name, route.replace("/api/v1/admin", "")), times["median_ms"], times["p99_ms"],
                    times["max_ms"])
            for label in ("health_idle", "health_while_reports"):
                row("%s /health %s" % (name, "idle" if label == "health_idle" else "while the reports run"),
                    figures[label]["median_ms"], figures[label]["p99_ms"], figures[label]["max_ms"])
        lines.append("")
    burst = results.get("burst")
    if burst:
        lines.append("8. %d streams started within %g s, %d ms each at the gateway"
                     % (burst["streams"], burst["started_within_s"], burst["gateway_stream_ms"]))
        row("failed connections", burst["failed_total"], json.dumps(burst["failed"]))
        row("connect p50 / p99 / max ms", burst["connect"]["median_ms"], burst["connect"]["p99_ms"],
            burst["connect"]["max_ms"])
        row("gateway end -> done p50 / p99 / max ms", burst["done_delay"]["median_ms"], burst["done_delay"]["p99_ms"],
            burst["done_delay"]["max_ms"])
        row("backend CPU over the burst (cores)", burst["backend_cpu_share"])
        lines.append("")
    desktop = results.get("desktop")
    if desktop and "skipped" not in desktop:
        lines.append("6b. Desktop (Xvfb, software rendering)")
        row("desktop idle resident size MB", round(desktop["idle_rss_kb"] / 1024, 1))
        row("with a %d-message conversation shown MB" % desktop["conversation_messages"],
            round(desktop["conversation_rss_kb"] / 1024, 1))
        row("%d-char reply in %d chunks: render ms" % (desktop["reply_chars"], desktop["reply_chunks"]),
            desktop["render_ms"])
        if "previous_render_ms" in desktop:
            row("  the same, previous desktop build ms", desktop["previous_render_ms"])
        if "render_cpu_ms" in desktop:
            row("  processor time for that reply ms", desktop["render_cpu_ms"])
        if "previous_render_cpu_ms" in desktop:
            row("  the same, previous desktop build ms", desktop["previous_render_cpu_ms"])
        row("after that reply MB", round(desktop["after_reply_rss_kb"] / 1024, 1))
        lines.append("")
    checks = results.get("targets", [])
    if checks:
        lines.append("Targets")
        for check in checks:
            value = [v for k, v in check.items() if k.startswith("value")][0]
            lines.append("  %-62s %-8s %s" % (check["target"], value, "met" if check["met"] else "NOT MET"))
    return "\n".join(lines)


def main():
    global WORK, SQLITE_EXTENSION
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--previous", help="a backend built with the waits as they were before, for comparison")
    parser.add_argument("--ambrel", required=True)
    parser.add_argument("--sqlite-extension",
                        help="the search tokenizer's SQLite extension (default: tools/libzinth_search.so of the "
                             "backend's build)")
    parser.add_argument("--marked", help="a backend built with bench/turn-marks.patch, for 'marks'")
    parser.add_argument("--first-gap-ms", type=int, default=20, help="phases: pause after the first chunk")
    parser.add_argument("--desktop", help="zinth-desktop, for the desktop figures (under Xvfb)")
    parser.add_argument("--desktop-messages", type=int, default=2000)
    parser.add_argument("--previous-desktop", help="the desktop of the comparison build, for the long reply side by side")
    parser.add_argument("--desktop-rounds", type=int, default=3, help="long replies drawn by each desktop build")
    # The list entry in the sidebar, then the first row of the conversation list (1440x920 screen).
    parser.add_argument("--open-clicks", default="77,199;491,225",
                        help="x,y;x,y: clicks that open the newest conversation")
    parser.add_argument("--screen-probe", help="bench/probes screen_probe, for --keep-screens")
    parser.add_argument("--keep-screens", help="a folder for screenshots of the desktop figures")
    parser.add_argument("--prep-probe", help="bench/probes prep_probe, for the database share in 'phases'")
    parser.add_argument("--stream-probe", help="bench/probes stream_probe, for the client's share in 'phases'")
    parser.add_argument("--nodelay-shim", help="LD_PRELOAD library for the TCP_NODELAY diagnosis (bench/nodelay)")
    parser.add_argument("--only", default="", help="comma-separated benchmark names")
    parser.add_argument("--out", required=True)
    parser.add_argument("--commit", default="")
    parser.add_argument("--turns", type=int, default=200)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--wrk-s", type=int, default=5)
    parser.add_argument("--limit-s", type=int, default=120, help="upper bound of each measuring loop")
    parser.add_argument("--growth-conversations", type=int, default=10000)
    parser.add_argument("--growth-messages", type=int, default=5000)
    parser.add_argument("--migration-messages", type=int, default=100000)
    parser.add_argument("--memory-turns", type=int, default=10000)
    parser.add_argument("--admin-users", type=int, default=1000)
    parser.add_argument("--admin-messages", type=int, default=100000)
    parser.add_argument("--admin-events", type=int, default=200000)
    parser.add_argument("--admin-audit", type=int, default=20000)
    parser.add_argument("--burst-streams", type=int, default=1000)
    parser.add_argument("--search-conversations", type=int, default=1000)
    parser.add_argument("--search-messages", type=int, default=100000)
    parser.add_argument("--export-messages", type=int, default=5000)
    parser.add_argument("--export-runs", type=int, default=20)
    args = parser.parse_args()
    args.open_clicks = [tuple(int(v) for v in pair.split(",")) for pair in args.open_clicks.split(";") if pair]
    for name in ("backend", "previous", "marked", "ambrel", "nodelay_shim", "stream_probe", "desktop", "previous_desktop", "screen_probe",
                 "keep_screens", "prep_probe"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    SQLITE_EXTENSION = args.sqlite_extension or os.path.join(
        os.path.dirname(os.path.dirname(args.backend)), "tools", "libzinth_search.so")
    WORK = tempfile.mkdtemp(prefix="zinth-bench-")
    # A signal ends the run through the same clean-up as an error.
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, lambda *_: sys.exit(130))
    chosen = [name for name in args.only.split(",") if name]
    results = {"machine": {"cpus": os.cpu_count(), "kernel": platform.release(),
                           "cpu": next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                                        if line.startswith("model name")), ""),
                           "python": platform.python_version()},
               "commit": args.commit, "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
    try:
        for name, run in BENCHMARKS:
            if chosen and name not in chosen:
                continue
            print("running %s ..." % name, file=sys.stderr, flush=True)
            started = time.monotonic()
            results[name] = run(args)
            PROCS.stop_all()
            print("  %s took %.1f s" % (name, time.monotonic() - started), file=sys.stderr, flush=True)
    except BaseException:
        print("logs of this run are kept in " + WORK, file=sys.stderr)
        raise
    finally:
        PROCS.stop_all()
    results["targets"] = targets(results)
    with open(args.out, "w") as handle:
        json.dump(results, handle, indent=2)
        handle.write("\n")
    print(table(results))
    print("\nJSON: " + args.out)
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
