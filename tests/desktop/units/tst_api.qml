// api.js against a scripted server: request conventions, error texts, cut event streams, profiles.
import QtQuick
import QtTest
import "qrc:/qml/js/api.js" as Api

TestCase {
    id: testCase

    readonly property string cut: "\u0001"
    readonly property string cutInside: "\u0002"

    function frame(object) {
        return "data: " + JSON.stringify(object) + "\n\n";
    }

    // What a call started by `start(callback)` reported, once it has.
    function collect(start) {
        var result = {
            "calls": 0
        };
        start(function (error, data, status) {
            result.calls += 1;
            result.error = error;
            result.data = data;
            result.status = status;
        });
        tryVerify(function () {
            return result.calls > 0;
        }, 5000);
        return result;
    }

    function call(method, path, token, body) {
        return collect(function (done) {
            Api.request(method, path, token, body, done);
        });
    }

    // Streams the script from a path of its own and collects what the library reports.
    function stream(tag, status, script, delayMs) {
        Api.setBaseUrl(fakeServer.url + "/" + tag);
        fakeServer.respondStream("/" + tag + "/chat/stream", status, script, delayMs === undefined ? 25 : delayMs);
        var result = {
            "events": [],
            "doneCalls": 0,
            "error": undefined
        };
        result.request = Api.streamChat("tok", {
            "content": "x"
        }, function (event) {
            result.events.push(event);
        }, function (error) {
            result.doneCalls += 1;
            result.error = error;
        });
        tryVerify(function () {
            return result.doneCalls > 0;
        }, 15000);
        return result;
    }

    function spread(text) {
        return text.split("").join(cut);
    }

    function init() {
        fakeServer.reset();
        Api.setBaseUrl(fakeServer.url);
    }

    function cleanupTestCase() {
        Api.setBaseUrl("");
    }

    function test_profileFor_data() {
        return [
            {
                "tag": "auto",
                "label": "AUTO",
                "profile": "zinth-1"
            },
            {
                "tag": "base",
                "label": "ZINTH-1",
                "profile": "zinth-1"
            },
            {
                "tag": "fast",
                "label": "ZINTH-1 Fast",
                "profile": "zinth-1-fast"
            },
            {
                "tag": "coder",
                "label": "ZINTH-1 Coder",
                "profile": "zinth-1-coder"
            },
            {
                "tag": "reasoning",
                "label": "ZINTH-1 Reasoning",
                "profile": "zinth-1-reasoning"
            },
            {
                "tag": "unknown",
                "label": "GPT-9",
                "profile": "zinth-1"
            },
            {
                "tag": "case matters",
                "label": "zinth-1 coder",
                "profile": "zinth-1"
            },
            {
                "tag": "inherited name",
                "label": "toString",
                "profile": "zinth-1"
            },
            {
                "tag": "empty",
                "label": "",
                "profile": "zinth-1"
            }
        ];
    }

    function test_profileFor(row) {
        compare(Api.profileFor(row.label), row.profile);
    }

    function test_baseUrl_default() {
        Api.setBaseUrl("");
        compare(Api.baseUrl, "http://127.0.0.1:8080/api/v1");
        Api.setBaseUrl(fakeServer.url + "/");
        compare(Api.baseUrl, fakeServer.url);
    }

    // Error texts and the OpenAI base shown to the user name the address in use, never a fixed one.
    function test_address_in_use_data() {
        return [
            {
                "tag": "default",
                "url": "",
                "error": "Backend'e bağlanılamadı (127.0.0.1:8080)",
                "root": "http://127.0.0.1:8080"
            },
            {
                "tag": "another port",
                "url": "http://127.0.0.1:9123/api/v1",
                "error": "Backend'e bağlanılamadı (127.0.0.1:9123)",
                "root": "http://127.0.0.1:9123"
            },
            {
                "tag": "host name",
                "url": "http://localhost:18080/api/v1/",
                "error": "Backend'e bağlanılamadı (localhost:18080)",
                "root": "http://localhost:18080"
            }
        ];
    }

    function test_address_in_use(row) {
        Api.setBaseUrl(row.url);
        compare(Api.connectError(), row.error);
        compare(Api.serverRoot(), row.root);
    }

    function test_request_headers_data() {
        return [
            {
                "tag": "get without token",
                "method": "GET",
                "token": "",
                "body": null,
                "authorization": undefined,
                "sentBody": ""
            },
            {
                "tag": "get with token",
                "method": "GET",
                "token": "abc",
                "body": null,
                "authorization": "Bearer abc",
                "sentBody": ""
            },
            {
                "tag": "post with body",
                "method": "POST",
                "token": "t-1",
                "body": {
                    "email": "a@b.c",
                    "n": 1
                },
                "authorization": "Bearer t-1",
                "sentBody": "{\"email\":\"a@b.c\",\"n\":1}"
            },
            {
                "tag": "post empty object",
                "method": "POST",
                "token": "",
                "body": {},
                "authorization": undefined,
                "sentBody": "{}"
            },
            {
                "tag": "delete",
                "method": "DELETE",
                "token": "z",
                "body": null,
                "authorization": "Bearer z",
                "sentBody": ""
            }
        ];
    }

    function test_request_headers(row) {
        var result = call(row.method, "/echo", row.token, row.body);
        compare(result.error, null);
        compare(result.status, 200);
        compare(result.data.method, row.method);
        compare(result.data.path, "/echo");
        verify(String(result.data.headers["content-type"]).indexOf("application/json") === 0);
        compare(result.data.headers["authorization"], row.authorization);
        compare(result.data.body, row.sentBody);
    }

    function test_request_results_data() {
        return [
            {
                "tag": "json object",
                "status": 200,
                "body": "{\"ok\":true}",
                "type": "application/json",
                "error": null,
                "data": {
                    "ok": true
                }
            },
            {
                "tag": "created",
                "status": 201,
                "body": "{\"id\":\"c1\"}",
                "type": "application/json",
                "error": null,
                "data": {
                    "id": "c1"
                }
            },
            {
                "tag": "empty body",
                "status": 200,
                "body": "",
                "type": "application/json",
                "error": null,
                "data": null
            },
            {
                "tag": "not json",
                "status": 200,
                "body": "<html>",
                "type": "text/html",
                "error": null,
                "data": null
            },
            {
                "tag": "envelope 401",
                "status": 401,
                "type": "application/json",
                "body": "{\"error\":{\"code\":\"invalid_credentials\",\"message\":\"E-posta veya şifre hatalı.\",\"details\":{}}}",
                "error": "E-posta veya şifre hatalı.",
                "data": {
                    "error": {
                        "code": "invalid_credentials",
                        "message": "E-posta veya şifre hatalı.",
                        "details": {}
                    }
                }
            },
            {
                "tag": "envelope 500",
                "status": 500,
                "type": "application/json",
                "body": "{\"error\":{\"code\":\"not_found\",\"message\":\"Conversation not found\",\"details\":{}}}",
                "error": "Conversation not found",
                "data": {
                    "error": {
                        "code": "not_found",
                        "message": "Conversation not found",
                        "details": {}
                    }
                }
            },
            {
                "tag": "error without envelope",
                "status": 404,
                "body": "not here",
                "type": "text/plain",
                "error": "HTTP 404",
                "data": null
            },
            {
                "tag": "error object without message",
                "status": 403,
                "body": "{\"error\":{\"code\":\"x\"}}",
                "type": "application/json",
                "error": "HTTP 403",
                "data": {
                    "error": {
                        "code": "x"
                    }
                }
            }
        ];
    }

    function test_request_results(row) {
        fakeServer.respond("/thing", row.status, row.body, row.type);
        var result = call("GET", "/thing", "tok", null);
        compare(result.calls, 1);
        compare(result.status, row.status);
        compare(result.error, row.error);
        compare(result.data, row.data);
    }

    // Every kind of call says the same when nothing answers: JSON, an export kept as text, an import.
    function test_request_unreachable_data() {
        return [
            {
                "tag": "json request",
                "start": function (done) {
                    Api.request("POST", "/auth/dev", "", {
                        "email": "x"
                    }, done);
                }
            },
            {
                "tag": "export",
                "start": function (done) {
                    Api.exportConversation("tok", "c1", "md", done);
                }
            },
            {
                "tag": "import",
                "start": function (done) {
                    Api.importData("tok", "{}", done);
                }
            }
        ];
    }

    function test_request_unreachable(row) {
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        var result = collect(row.start);
        compare(result.error, "Backend'e bağlanılamadı (127.0.0.1:1)");
        compare(result.data, null);
        compare(result.status, 0);
        wait(50);
        compare(result.calls, 1);
    }

    function test_stream_request() {
        Api.setBaseUrl(fakeServer.url);
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "done",
            "content": ""
        }), 5);
        var done = false;
        Api.streamChat("secret-token", {
            "conversation_id": "",
            "content": "Merhaba",
            "profile_id": "zinth-1"
        }, function () {}, function () {
            done = true;
        });
        tryVerify(function () {
            return done;
        }, 5000);
        var sent = fakeServer.requests()[0];
        compare(sent.method, "POST");
        compare(sent.path, "/chat/stream");
        compare(sent.headers["authorization"], "Bearer secret-token");
        verify(String(sent.headers["content-type"]).indexOf("application/json") === 0);
        compare(JSON.parse(sent.body), {
            "conversation_id": "",
            "content": "Merhaba",
            "profile_id": "zinth-1"
        });
    }

    function test_stream_frames_data() {
        var d1 = {
            "type": "delta",
            "content": "Mer",
            "reasoning": ""
        };
        var d2 = {
            "type": "delta",
            "content": "haba",
            "reasoning": ""
        };
        var done = {
            "type": "done",
            "conversation_id": "c-1",
            "content": "Merhaba",
            "reasoning": "",
            "tool_calls": [],
            "input_tokens": 5,
            "output_tokens": 2,
            "estimated": false
        };
        var f1 = frame(d1), f2 = frame(d2), f3 = frame(done);
        var turkish = {
            "type": "delta",
            "content": "Şimdi çalışıyorum 🚀 ğüşöç",
            "reasoning": "İlk adım"
        };
        var ft = frame(turkish);
        var at = function (text, index) {
            return text.substring(0, index) + cut + text.substring(index);
        };
        return [
            {
                "tag": "whole frames",
                "script": f1 + f2 + f3,
                "events": [d1, d2, done],
                "error": null
            },
            {
                "tag": "cut inside the JSON",
                "script": at(f1, 20) + at(f2, 11) + at(f3, 40),
                "events": [d1, d2, done],
                "error": null
            },
            {
                "tag": "cut inside the data prefix",
                "script": at(f1, 3) + at(f2, 6) + f3,
                "events": [d1, d2, done],
                "error": null
            },
            {
                "tag": "cut between the two line feeds",
                "script": at(f1, f1.length - 1) + at(f2, f2.length - 1) + f3,
                "events": [d1, d2, done],
                "error": null
            },
            {
                "tag": "cut after the blank line",
                "script": f1 + cut + f2 + cut + f3,
                "events": [d1, d2, done],
                "error": null
            },
            {
                "tag": "two frames in one piece and one across three",
                "script": f1 + f2.substring(0, 5) + cut + f2.substring(5, 14) + cut + f2.substring(14) + f3,
                "events": [d1, d2, done],
                "error": null
            },
            {
                "tag": "one byte at a time",
                "script": spread(f1 + f2),
                "events": [d1, d2],
                "error": null,
                "delay": 3
            },
            {
                "tag": "cut inside multi-byte characters",
                "script": ft.replace("Ş", cutInside + "Ş").replace("ç", cutInside + "ç").replace("🚀", cutInside + "🚀").replace("İ", cutInside + "İ").replace("ğ", cut + "ğ"),
                "events": [turkish],
                "error": null
            },
            {
                "tag": "two data lines joined without separator",
                "script": "data: {\"type\":\"delta\",\ndata: \"content\":\"ab\"}\n\n",
                "events": [
                    {
                        "type": "delta",
                        "content": "ab"
                    }
                ],
                "error": null
            },
            {
                "tag": "other lines ignored",
                "script": "event: message\nid: 7\n: comment\ndata: {\"type\":\"delta\"}\n\n",
                "events": [
                    {
                        "type": "delta"
                    }
                ],
                "error": null
            },
            {
                "tag": "DONE marker yields nothing",
                "script": f1 + "data: [DONE]\n\n",
                "events": [d1],
                "error": null
            },
            {
                "tag": "blank data yields nothing",
                "script": "data: \n\n" + f1 + "\n\n\n\n",
                "events": [d1],
                "error": null
            },
            {
                "tag": "last frame without blank line",
                "script": f1 + "data: " + JSON.stringify(done),
                "events": [d1, done],
                "error": null
            },
            {
                "tag": "error event",
                "script": frame({
                    "error": "Monthly token quota exhausted",
                    "type": "error"
                }),
                "events": [
                    {
                        "error": "Monthly token quota exhausted",
                        "type": "error"
                    }
                ],
                "error": null
            },
            {
                "tag": "empty stream",
                "script": "",
                "events": [],
                "error": null
            }
        ];
    }

    function test_stream_frames(row) {
        var result = stream("s" + Math.floor(Math.random() * 1e9), 200, row.script, row.delay);
        compare(result.error, row.error);
        compare(result.doneCalls, 1);
        compare(result.events, row.events);
    }

    function test_stream_invalid_json_is_skipped() {
        ignoreWarning(new RegExp("^SSE parse error:"));
        var next = {
            "type": "delta",
            "content": "b",
            "reasoning": ""
        };
        var result = stream("invalid", 200, "data: {oops\n\n" + cut + frame(next));
        compare(result.events, [next]);
        compare(result.error, null);
    }

    function test_stream_error_status_data() {
        return [
            {
                "tag": "expired session",
                "status": 401,
                "code": 401,
                "body": "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Invalid or expired session\",\"details\":{}}}"
            },
            {
                "tag": "bad request",
                "status": 400,
                "code": 400,
                "body": "{\"error\":{\"code\":\"invalid_request\",\"message\":\"Message content is required\",\"details\":{}}}"
            },
            {
                "tag": "server error",
                "status": 500,
                "code": 500,
                "body": "boom"
            }
        ];
    }

    function test_stream_error_status(row) {
        var tag = "status" + row.status;
        Api.setBaseUrl(fakeServer.url + "/" + tag);
        fakeServer.respond("/" + tag + "/chat/stream", row.status, row.body, "application/json");
        var events = [], errors = [];
        Api.streamChat("tok", {}, function (e) {
            events.push(e);
        }, function (e) {
            errors.push(e);
        });
        tryVerify(function () {
            return errors.length > 0;
        }, 5000);
        wait(50);
        compare(errors, ["İstek başarısız oldu (HTTP " + row.code + ")"]);
        compare(events, []);
    }

    function test_stream_unreachable() {
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        var errors = [];
        Api.streamChat("tok", {}, function () {}, function (e) {
            errors.push(e);
        });
        tryVerify(function () {
            return errors.length > 0;
        }, 5000);
        compare(errors, ["Backend'e bağlanılamadı (127.0.0.1:1)"]);
    }

    // Events are handed over while the body is still arriving, not when it ends.
    function test_stream_events_arrive_before_the_end() {
        var d1 = {
            "type": "delta",
            "content": "a"
        };
        Api.setBaseUrl(fakeServer.url + "/slow");
        fakeServer.respondStream("/slow/chat/stream", 200, frame(d1) + cut + frame(d1) + cut + frame(d1), 400);
        var events = [], doneCalls = 0;
        Api.streamChat("tok", {}, function (e) {
            events.push(e);
        }, function () {
            doneCalls += 1;
        });
        tryVerify(function () {
            return events.length >= 1;
        }, 5000);
        compare(doneCalls, 0);
        tryVerify(function () {
            return doneCalls === 1;
        }, 5000);
        compare(events.length, 3);
    }

    function test_stream_abort() {
        var d1 = {
            "type": "delta",
            "content": "part"
        };
        Api.setBaseUrl(fakeServer.url + "/held");
        fakeServer.respondStream("/held/chat/stream", 200, frame(d1) + cut + frame(d1) + cut + frame(d1), 3000);
        var events = [], doneCalls = 0;
        var request = Api.streamChat("tok", {}, function (e) {
            events.push(e);
        }, function () {
            doneCalls += 1;
        });
        tryVerify(function () {
            return events.length === 1;
        }, 5000);
        compare(fakeServer.hangUps(), 0);
        request.abort();
        // The connection itself is closed, not just the events ignored.
        tryVerify(function () {
            return fakeServer.hangUps() === 1;
        }, 5000, "the server saw the client hang up");
        wait(300);
        compare(events.length, 1);
        compare(doneCalls, 0);
    }
}
