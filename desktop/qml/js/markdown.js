// Prepares a reply's Markdown for Qt's Markdown reader: fenced code blocks come out as segments of
// their own (drawn with a language label and a copy button), and the rest is made safe to render.
.pragma library

var FENCE = /^ {0,3}(`{3,}|~{3,})\s*([^`\s]*)[^`]*$/;

// The reply cut at its fenced code blocks: [{kind: "text", text} | {kind: "code", language, code}].
// A fence still open at the end (a reply that is still streaming) runs to the end.
function segments(source) {
    var lines = String(source === undefined || source === null ? "" : source).split("\n");
    var result = [];
    var text = [];
    var code = null;
    function flushText() {
        if (text.length > 0 && text.join("").trim() !== "")
            result.push({
                "kind": "text",
                "text": text.join("\n"),
                "language": "",
                "code": ""
            });
        text = [];
    }
    for (var i = 0; i < lines.length; ++i) {
        var line = lines[i];
        if (code === null) {
            var open = FENCE.exec(line);
            if (open) {
                flushText();
                code = {
                    "marker": open[1],
                    "language": open[2],
                    "lines": []
                };
            } else {
                text.push(line);
            }
            continue;
        }
        var trimmed = line.trim();
        var closes = trimmed.length >= code.marker.length && trimmed.charAt(0) === code.marker.charAt(0)
            && new RegExp("^\\" + code.marker.charAt(0) + "{" + code.marker.length + ",}$").test(trimmed);
        if (closes) {
            result.push(codeSegment(code));
            code = null;
        } else {
            code.lines.push(line);
        }
    }
    if (code !== null)
        result.push(codeSegment(code));
    flushText();
    return result;
}

function codeSegment(code) {
    return {
        "kind": "code",
        "text": "",
        "language": code.language,
        "code": code.lines.join("\n")
    };
}

// Markdown without anything that would make the renderer load or run something: raw HTML is shown
// as text, an image becomes a link to its address (its alt text, or the address, as the label) and
// an autolink in angle brackets becomes a bare address. Inline code is left as it is.
function safeText(markdown) {
    var source = String(markdown === undefined || markdown === null ? "" : markdown);
    var out = "";
    var i = 0;
    while (i < source.length) {
        var c = source.charAt(i);
        if (c === "`") {
            var run = 1;
            while (source.charAt(i + run) === "`")
                ++run;
            var ticks = source.substr(i, run);
            var end = source.indexOf(ticks, i + run);
            while (end >= 0 && source.charAt(end + run) === "`")
                end = source.indexOf(ticks, end + run + 1);
            if (end >= 0) {
                out += source.substring(i, end + run);
                i = end + run;
                continue;
            }
            out += ticks;
            i += run;
            continue;
        }
        if (c === "\\" && i + 1 < source.length) {
            out += source.substr(i, 2);
            i += 2;
            continue;
        }
        if (c === "!" && source.charAt(i + 1) === "[") {
            var image = /^!\[([^\]]*)\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)/.exec(source.substring(i));
            if (image) {
                var label = image[1].trim() !== "" ? image[1] : image[2];
                out += "[" + label + "](" + image[2] + ")";
                i += image[0].length;
                continue;
            }
            // A reference-style image: keep it as a link.
            ++i;
            continue;
        }
        if (c === "<") {
            var auto = /^<((?:https?:\/\/|mailto:)[^>\s]+)>/i.exec(source.substring(i));
            if (auto) {
                out += auto[1];
                i += auto[0].length;
                continue;
            }
            out += "&lt;";
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Only web and mail links leave the program.
function isOpenableLink(link) {
    return /^(https?:\/\/|mailto:)/i.test(String(link));
}

// The HTML of a Markdown document with its links in the given colour instead of the reader's own.
function recolourLinks(html, colour) {
    return String(html).replace(/(<a [^>]*>\s*<span style="[^"]*?)color:#[0-9a-fA-F]{6};/g, "$1color:" + colour + ";");
}
