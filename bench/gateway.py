#!/usr/bin/env python3
"""A scripted model gateway for the benchmarks that need what ambrel-local does not do: streams paced over
a fixed time whose end is recorded, and answers that fail with 503 so that the backend backs off.

POST /v1/chat/completions:
  - a whole request (stream false) whose last user message contains "[fail]" gets 503;
  - any other whole request gets a short completion at once;
  - a streamed request sends --chunks content chunks spread evenly over --stream-ms, then a usage chunk and
    "[DONE]"; the moments the request arrived, the first chunk and the last byte were written are appended to
    --ends as {"tag", "arrival", "first", "end"} (time.monotonic(), which is CLOCK_MONOTONIC and so comparable
    across processes), where tag is the last user message. With --stream-ms 0 the chunks follow at once.
  - a request (whole or streamed) whose last user message contains "[huge]" gets an answer of --huge-mb MB of
    content: one JSON body, or a stream of 1 MB chunks.
GET /tokeninfo answers as Google's token-info endpoint would for a verified account of the client id
"bench-client", after --verify-ms.
Listens on 127.0.0.1 only; prints "listening PORT" once ready.
"""
import argparse
import asyncio
import json
import sys
import time


def last_user_message(body):
    text = ""
    for message in body.get("messages", []):
        if isinstance(message, dict) and message.get("role") == "user":
            content = message.get("content")
            text = content if isinstance(content, str) else ""
    return text


def completion_chunk(content=None, usage=None):
    chunk = {"id": "bench", "model": "bench-model", "provider": "bench", "choices": []}
    if content is not None:
        chunk["choices"] = [{"index": 0, "delta": {"content": content}, "finish_reason": None}]
    if usage is not None:
        chunk["usage"] = usage
    return b"data: " + json.dumps(chunk, separators=(",", ":")).encode() + b"\n\n"


def piece(index, options):
    """The index-th content piece: a word, or with --reply-chars a share of a reply of that length."""
    if not options.reply_chars:
        return "w%d " % index
    share = options.reply_chars // options.chunks
    if index == options.chunks - 1:
        share += options.reply_chars - share * options.chunks
    text = ("Yanıt %d: " % index + "çok uzun bir yanıtın bir parçası, " * (share // 30 + 2))[:share - 1]
    return text + "\n"


def chunked(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    body = b""
    if "content-length" in headers:
        body = await reader.readexactly(int(headers["content-length"]))
    return method, path, headers, body


async def send_huge(writer, megabytes, stream):
    """An answer of `megabytes` MB of content, written as it is made (the gateway itself holds 1 MB at a time)."""
    piece = "x" * (1 << 20)
    if not stream:
        head = b'{"id":"bench","model":"bench-model","provider":"bench","choices":[{"message":{"content":"'
        tail = b'"},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":10}}'
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % (len(head) + megabytes * len(piece) + len(tail)) + head)
        for _ in range(megabytes):
            writer.write(piece.encode())
            await writer.drain()
        writer.write(tail)
        await writer.drain()
        return
    writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n")
    for _ in range(megabytes):
        writer.write(chunked(completion_chunk(content=piece)))
        await writer.drain()
    closing = completion_chunk(usage={"prompt_tokens": 10, "completion_tokens": 10})
    writer.write(chunked(closing + b"data: [DONE]\n\n") + b"0\r\n\r\n")
    await writer.drain()


async def serve(reader, writer, options):
    try:
        while True:
            try:
                method, path, headers, raw = await read_request(reader)
            except (asyncio.IncompleteReadError, ConnectionError, ValueError):
                return
            arrival = time.monotonic()
            try:
                body = json.loads(raw or b"{}")
            except ValueError:
                body = {}
            tag = last_user_message(body)
            if path.startswith("/tokeninfo") and method == "GET":
                await asyncio.sleep(options.verify_ms / 1000.0)
                answer = json.dumps({"aud": "bench-client", "sub": "bench-sub", "email": "google@bench.local",
                                     "email_verified": True, "name": "Bench"}).encode()
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))
                await writer.drain()
                continue
            if path != "/v1/chat/completions" or method != "POST":
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                await writer.drain()
                continue
            if "[huge]" in tag:
                await send_huge(writer, options.huge_mb, bool(body.get("stream")))
                continue
            if not body.get("stream"):
                if "[fail]" in tag:
                    answer = b'{"error":{"message":"busy"}}'
                    writer.write(b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))
                else:
                    answer = json.dumps({"id": "bench", "model": "bench-model", "provider": "bench",
                                         "choices": [{"message": {"content": "ok"}, "finish_reason": "stop"}],
                                         "usage": {"prompt_tokens": 10, "completion_tokens": 1}}).encode()
                    writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))
                await writer.drain()
                continue
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n")
            start = time.monotonic()
            first = None
            gap = options.stream_ms / 1000.0 / options.chunks
            for index in range(options.chunks):
                # Paced against the start, so the stream lasts its stated time however the loop is scheduled.
                if gap > 0:
                    await asyncio.sleep(max(0.0, start + (index + 1) * gap - time.monotonic()))
                writer.write(chunked(completion_chunk(content=piece(index, options))))
                await writer.drain()
                if first is None:
                    first = time.monotonic()
                    if options.first_gap_ms:
                        await asyncio.sleep(options.first_gap_ms / 1000.0)
            closing = completion_chunk(usage={"prompt_tokens": 50, "completion_tokens": options.chunks})
            writer.write(chunked(closing + b"data: [DONE]\n\n") + b"0\r\n\r\n")
            await writer.drain()
            end = time.monotonic()
            with open(options.ends, "a") as ends:
                ends.write(json.dumps({"tag": tag, "arrival": arrival, "first": first, "end": end}) + "\n")
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stream-ms", type=int, default=2000)
    parser.add_argument("--chunks", type=int, default=20)
    parser.add_argument("--first-gap-ms", type=int, default=0, help="a pause after the first chunk")
    parser.add_argument("--reply-chars", type=int, default=0, help="a streamed reply of this many characters")
    parser.add_argument("--ends", default="/dev/null")
    parser.add_argument("--huge-mb", type=int, default=50, help="the size of a \"[huge]\" answer")
    parser.add_argument("--verify-ms", type=int, default=2000, help="how long GET /tokeninfo takes")
    options = parser.parse_args()
    # A deep accept queue: a benchmark may open a thousand streams within a second.
    server = await asyncio.start_server(lambda r, w: serve(r, w, options), "127.0.0.1", options.port, backlog=4096)
    print("listening %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
