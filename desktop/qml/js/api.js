// Backend access for every view: JSON requests, the streamed chat request, personal API keys, search,
// conversation changes, exports and imports, and model profile names.
.pragma library
.import Zinth.Network 1.0 as Network

var BASE_URL = "http://127.0.0.1:8080/api/v1";

var MODEL_PROFILES = {
    "AUTO": "zinth-1",
    "ZINTH-1": "zinth-1",
    "ZINTH-1 Fast": "zinth-1-fast",
    "ZINTH-1 Coder": "zinth-1-coder",
    "ZINTH-1 Reasoning": "zinth-1-reasoning"
};

// Shared by every document that imports the library; ZINTH_API_URL (and tests) move it away from BASE_URL.
var baseUrl = BASE_URL;

// The backend's address as the user knows it: host and port of the address in use.
function backendAddress() {
    var match = /^[a-z]+:\/\/([^\/]+)/i.exec(baseUrl);
    return match ? match[1] : baseUrl;
}

// The root of the backend in use ("http://host:port"), where its other interfaces live too.
function serverRoot() {
    var match = /^[a-z]+:\/\/[^\/]+/i.exec(baseUrl);
    return match ? match[0] : baseUrl;
}

function connectError() {
    return "Backend'e bağlanılamadı (" + backendAddress() + ")";
}

// Called with the token of any request that the backend answered 401, so the session can be renewed.
var unauthorizedHandler = null;

// Called whenever a request did not reach the backend at all, so the window shows it offline at once.
var unreachableHandler = null;

function setUnauthorizedHandler(handler) {
    unauthorizedHandler = handler;
}

function setUnreachableHandler(handler) {
    unreachableHandler = handler;
}

function reportUnreachable(status) {
    if (status === 0 && unreachableHandler)
        unreachableHandler();
}

function reportUnauthorized(status, token) {
    if (status === 401 && token && unauthorizedHandler)
        unauthorizedHandler(token);
}

function setBaseUrl(url) {
    var text = url ? String(url) : "";
    while (text.length > 0 && text.charAt(text.length - 1) === "/")
        text = text.substring(0, text.length - 1);
    baseUrl = text.length > 0 ? text : BASE_URL;
}

function profileFor(label) {
    return MODEL_PROFILES.hasOwnProperty(label) ? MODEL_PROFILES[label] : "zinth-1";
}

function parseJson(text) {
    if (!text)
        return null;
    try {
        return JSON.parse(text);
    } catch (e) {
        return null;
    }
}

function errorMessage(data, status) {
    if (data && data.error && typeof data.error.message === "string" && data.error.message.length > 0)
        return data.error.message;
    return "HTTP " + status;
}

// Calls callback(error, data, status) once when the request is done, as request() describes.
// `asText` hands a success's body over as the text it is (an export) instead of parsed.
function answerOnce(xhr, token, callback, asText) {
    var answered = false;
    xhr.onreadystatechange = function () {
        if (xhr.readyState !== XMLHttpRequest.DONE || answered)
            return;
        answered = true;
        var status = xhr.status;
        if (status === 0) {
            callback(connectError(), null, 0);
            reportUnreachable(status);
            return;
        }
        var succeeded = status >= 200 && status <= 299;
        if (succeeded && asText) {
            callback(null, xhr.responseText, status);
        } else {
            var data = parseJson(xhr.responseText);
            if (succeeded)
                callback(null, data, status);
            else
                callback(errorMessage(data, status), data, status);
        }
        reportUnauthorized(status, token);
    };
}

// `payload` is the body as it goes out, or null for none.
function exchange(method, path, token, payload, callback, asText) {
    var xhr = new XMLHttpRequest();
    answerOnce(xhr, token, callback, asText);
    xhr.open(method, baseUrl + path);
    xhr.setRequestHeader("Content-Type", "application/json");
    if (token)
        xhr.setRequestHeader("Authorization", "Bearer " + token);
    if (payload !== null)
        xhr.send(payload);
    else
        xhr.send();
    return xhr;
}

function request(method, path, token, body, callback) {
    return exchange(method, path, token, body !== null && body !== undefined ? JSON.stringify(body) : null, callback, false);
}

function get(path, token, callback) {
    return request("GET", path, token, null, callback);
}

function post(path, token, body, callback) {
    return request("POST", path, token, body, callback);
}

// The browser hand-over: a state bound to `challenge`, then its result, which the backend gives only to
// the holder of the verifier.
function startHandOver(challenge, callback) {
    return post("/auth/google/init", "", {
        "challenge": challenge
    }, callback);
}

function checkHandOver(state, verifier, callback) {
    var query = state !== "" ? "?state=" + encodeURIComponent(state) + "&verifier=" + encodeURIComponent(verifier) : "";
    return get("/auth/google/check" + query, "", callback);
}

function put(path, token, body, callback) {
    return request("PUT", path, token, body, callback);
}

function del(path, token, callback) {
    return request("DELETE", path, token, null, callback);
}

// One file for the next message: its bytes as read from disk (an ArrayBuffer) go as the body, its type as
// Content-Type; answered with {"attachment": {"id", "name", "type", "size"}}.
function uploadAttachment(token, name, type, bytes, callback) {
    var xhr = new XMLHttpRequest();
    answerOnce(xhr, token, callback);
    xhr.open("POST", baseUrl + "/attachments?name=" + encodeURIComponent(name));
    xhr.setRequestHeader("Content-Type", type ? type : "application/octet-stream");
    if (token)
        xhr.setRequestHeader("Authorization", "Bearer " + token);
    xhr.send(bytes);
    return xhr;
}

// Personal API keys of the signed-in user; the secret comes back only in createApiKey's answer ("key").
function listApiKeys(token, callback) {
    return get("/keys", token, callback);
}

function createApiKey(token, name, callback) {
    return post("/keys", token, { "name": name }, callback);
}

function revokeApiKey(token, keyId, callback) {
    return del("/keys/" + encodeURIComponent(keyId), token, callback);
}

function patch(path, token, body, callback) {
    return request("PATCH", path, token, body, callback);
}

// Conversations whose title or messages hold every word of `text`, most relevant first.
function searchConversations(token, text, limit, callback) {
    return get("/search?q=" + encodeURIComponent(text) + "&limit=" + limit, token, callback);
}

// `change` holds any of "title", "pinned", "instructions"; the answer's "conversation" is the changed one.
function changeConversation(token, id, change, callback) {
    return patch("/conversations/" + encodeURIComponent(id), token, change, callback);
}

// A GET whose answer is kept as text (an export), with the error of a JSON answer otherwise.
function getText(path, token, callback) {
    return exchange("GET", path, token, null, callback, true);
}

// One conversation as "md" (readable) or "json" (every version); the callback gets the file's text.
function exportConversation(token, id, format, callback) {
    return getText("/conversations/" + encodeURIComponent(id) + "/export?format=" + format, token, callback);
}

// All of the user's own data as one JSON text.
function exportMyData(token, callback) {
    return getText("/me/export", token, callback);
}

// `text` is an export's JSON as read from a file; it goes to the backend unchanged.
function importData(token, text, callback) {
    return exchange("POST", "/me/import", token, text, callback, false);
}

// The data of one event frame: its "data: " lines joined without a separator, or "" for none.
function frameData(frame) {
    var lines = frame.split("\n");
    var data = "";
    for (var i = 0; i < lines.length; ++i) {
        var line = lines[i];
        if (line.length > 0 && line.charAt(line.length - 1) === "\r")
            line = line.substring(0, line.length - 1);
        if (line.indexOf("data: ") === 0)
            data += line.substring(6);
    }
    return data.trim();
}

// Cuts a growing event-stream text into frames; push() takes new text, finish() flushes the tail.
function FrameSplitter(onEvent) {
    this.pending = "";
    this.onEvent = onEvent;
}

FrameSplitter.prototype.handle = function (frame) {
    var data = frameData(frame);
    if (data.length === 0 || data === "[DONE]")
        return;
    var event;
    try {
        event = JSON.parse(data);
    } catch (e) {
        console.warn("SSE parse error:", e);
        return;
    }
    this.onEvent(event);
};

FrameSplitter.prototype.push = function (text) {
    this.pending += text;
    var pieces = this.pending.split("\n\n");
    this.pending = pieces.pop();
    for (var i = 0; i < pieces.length; ++i)
        this.handle(pieces[i]);
};

FrameSplitter.prototype.finish = function () {
    var rest = this.pending;
    this.pending = "";
    this.handle(rest);
};

// The streamed chat turn. The request is a ChatStream (C++), so abort() really closes the connection
// and the backend stores only what was produced until then; onDone is not called after abort().
function streamChat(token, body, onEvent, onDone) {
    var splitter = new FrameSplitter(onEvent);
    var stream = Network.ChatStreams.post(baseUrl + "/chat/stream", token || "", JSON.stringify(body));
    stream.received.connect(function (text) {
        splitter.push(text);
    });
    stream.finished.connect(function (status, transportError) {
        if (status !== 0)
            splitter.finish();
        if (status === 0)
            onDone(connectError(), 0);
        else if (status >= 300)
            onDone("İstek başarısız oldu (HTTP " + status + ")", status);
        else
            onDone(null, status);
        reportUnauthorized(status, token);
        reportUnreachable(status);
    });
    return stream;
}
