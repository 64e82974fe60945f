// The backend's error codes as the interface knows them: each has a text in the translation table
// under "error_" + code, and the backend's own message is shown beside it as a detail.
.pragma library

var KNOWN = ["not_found", "quota_exhausted", "global_quota_exhausted", "unauthorized", "network_error", "server_error",
    "invalid_request", "attachment_not_found", "too_many_attachments", "file_too_large", "payload_too_large",
    "text_too_large", "unsupported_type", "not_text", "pdf_no_text", "pdf_unreadable", "empty_file"];

// Codes that name the same situation as a known one.
var ALIASES = {
    "conversation_not_found": "not_found"
};

// The event stream carries only the message, so the backend's fixed texts stand for their codes there.
var MESSAGES = [[/^Conversation not found$/i, "not_found"], [/^User monthly token quota exhausted/i, "quota_exhausted"],
    [/^Global monthly token quota exhausted/i, "global_quota_exhausted"],
    [/^(Invalid or expired session|Missing (authorization|session) token|Invalid authorization header)/i, "unauthorized"],
    [/^(Network error|Stream error)/i, "network_error"], [/^Backend'e bağlanılamadı/, "network_error"]];

function normalised(code) {
    var text = String(code === undefined || code === null ? "" : code);
    if (ALIASES.hasOwnProperty(text))
        text = ALIASES[text];
    return KNOWN.indexOf(text) >= 0 ? text : "";
}

// The known code of an answer: its envelope's code, else what its message or status stands for; "" for none.
function codeOf(data, message, status) {
    var fromEnvelope = data && data.error ? normalised(data.error.code) : "";
    if (fromEnvelope !== "")
        return fromEnvelope;
    var text = String(message === undefined || message === null ? "" : message);
    for (var i = 0; i < MESSAGES.length; ++i) {
        if (MESSAGES[i][0].test(text))
            return MESSAGES[i][1];
    }
    if (status === 0)
        return "network_error";
    if (status === 401)
        return "unauthorized";
    if (status === 400)
        return "invalid_request";
    if (status >= 500)
        return "server_error";
    return "";
}

// The text to show: the translated text of a known code with the backend's message as a detail, or
// the message alone. translate(key) is the window's t().
function describe(translate, code, message) {
    var detail = String(message === undefined || message === null ? "" : message);
    var known = normalised(code);
    if (known === "")
        return detail;
    var text = translate("error_" + known);
    return detail !== "" && detail !== text ? text + " (" + detail + ")" : text;
}
