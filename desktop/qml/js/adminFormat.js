// Pure helpers of the admin console: periods, the daily chart series, usage bar states, CSV text and
// the allowance entry.
.pragma library

// The share of an allowance at which the sidebar's bar turns to a warning; the backend reports
// clients' quota states at the same fixed threshold.
var WARNING_SHARE = 0.8;
// The allowance the backend's per-user summaries fall back to when a user has no override.
var DEFAULT_USER_LIMIT = 2500000;
// A page size that holds every user of an installation, for lookups and exports.
var ALL_USERS = 100000;

function pad2(n) {
    return n < 10 ? "0" + n : String(n);
}

function monthKey(year, monthIndex) {
    return year + "-" + pad2(monthIndex + 1);
}

// The periods the picker offers: the UTC month of `now` first, then each month before it back to
// the month of `oldestIso` (an ISO instant); only the current month when that is missing or later.
function periodList(now, oldestIso) {
    var year = now.getUTCFullYear();
    var month = now.getUTCMonth();
    var list = [monthKey(year, month)];
    var oldest = oldestIso ? new Date(Date.parse(String(oldestIso))) : null;
    if (!oldest || isNaN(oldest.getTime()))
        return list;
    var stop = oldest.getUTCFullYear() * 12 + oldest.getUTCMonth();
    for (var index = year * 12 + month - 1; index >= stop; --index)
        list.push(monthKey(Math.floor(index / 12), index % 12));
    return list;
}

// Whether a period's global summary shows any usage.
function hasUsage(summary) {
    return !!summary && (count(summary.inputTokens) + count(summary.outputTokens) + count(summary.totalRequests)) > 0;
}

// The earliest value of `key` among the entries (ISO texts of one form sort as text); "" for none.
function earliest(entries, key) {
    var found = "";
    for (var i = 0; i < (entries ? entries.length : 0); ++i) {
        var value = entries[i] ? entries[i][key] : "";
        if (value && (found === "" || String(value) < found))
            found = String(value);
    }
    return found;
}

function daysInMonth(period) {
    var parts = String(period).split("-");
    var year = Number(parts[0]);
    var month = Number(parts[1]);
    if (parts.length !== 2 || isNaN(year) || isNaN(month) || month < 1 || month > 12)
        return 0;
    return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

function count(value) {
    var n = Number(value);
    return isNaN(n) ? 0 : n;
}

// One entry per calendar day of the period, in order, from the backend's daily answer; days the
// answer leaves out (no usage) are zeros, and days outside the period are ignored.
function dailySeries(period, rows) {
    var byDay = {};
    for (var i = 0; i < (rows ? rows.length : 0); ++i) {
        if (rows[i] && rows[i].day)
            byDay[String(rows[i].day)] = rows[i];
    }
    var series = [];
    var days = daysInMonth(period);
    for (var d = 1; d <= days; ++d) {
        var day = period + "-" + pad2(d);
        var row = byDay[day] || {};
        series.push({
            "day": day,
            "label": pad2(d),
            "inputTokens": count(row.inputTokens),
            "outputTokens": count(row.outputTokens),
            "requests": count(row.requests)
        });
    }
    return series;
}

function seriesTotals(series) {
    var totals = { "inputTokens": 0, "outputTokens": 0, "requests": 0 };
    for (var i = 0; i < series.length; ++i) {
        totals.inputTokens += series[i].inputTokens;
        totals.outputTokens += series[i].outputTokens;
        totals.requests += series[i].requests;
    }
    return totals;
}

function seriesColumn(series, key) {
    return series.map(function (entry) {
        return entry[key];
    });
}

// The top of a value axis: the smallest 1, 2 or 5 times a power of ten at or above the value.
function axisTop(value) {
    var v = Math.max(1, count(value));
    var power = Math.pow(10, Math.floor(Math.log(v) / Math.LN10));
    var steps = [1, 2, 5, 10];
    for (var i = 0; i < steps.length; ++i) {
        if (steps[i] * power >= v)
            return steps[i] * power;
    }
    return 10 * power;
}

// The request line shares the token axis: each count is scaled so the busiest day reaches `top`.
function requestLine(series, top) {
    var most = 0;
    for (var i = 0; i < series.length; ++i)
        most = Math.max(most, series[i].requests);
    return series.map(function (entry, index) {
        return { "x": index + 0.5, "y": most > 0 ? entry.requests * top / most : 0 };
    });
}

// The colour state of a usage bar, as the sidebar's allowance bar: "ok", "warning" or "exhausted".
function usageState(used, limit) {
    var u = count(used);
    var l = count(limit);
    if (l <= 0 || u >= l)
        return "exhausted";
    if (u / l >= WARNING_SHARE)
        return "warning";
    return "ok";
}

// A part of a whole between 0 and 1 (0 for an empty whole).
function share(part, whole) {
    var w = count(whole);
    if (w <= 0)
        return 0;
    return Math.min(1, Math.max(0, count(part) / w));
}

function percentText(fraction) {
    return (Math.round(fraction * 1000) / 10).toFixed(1) + "%";
}

// The entries of a breakdown ranked by tokens, each with its share of the period's tokens.
function ranked(entries, periodTokens) {
    var list = (entries || []).map(function (entry) {
        var tokens = count(entry.inputTokens) + count(entry.outputTokens);
        return {
            "model": entry.model ? String(entry.model) : "",
            "provider": entry.provider ? String(entry.provider) : "",
            "tokens": tokens,
            "requests": count(entry.requests),
            "share": 0
        };
    });
    list.sort(function (a, b) {
        return b.tokens - a.tokens;
    });
    var whole = count(periodTokens);
    if (whole <= 0)
        whole = list.reduce(function (sum, entry) {
            return sum + entry.tokens;
        }, 0);
    for (var i = 0; i < list.length; ++i)
        list[i].share = share(list[i].tokens, whole);
    return list;
}

// One CSV field: quoted when it holds a separator, a quote or a line break, quotes doubled. A text
// that a spreadsheet would run as a formula gets a leading apostrophe.
function csvField(value) {
    if (value === undefined || value === null)
        return "";
    if (typeof value === "number")
        return String(value);
    var text = String(value);
    if (/^[=+\-@\t\r]/.test(text))
        text = "'" + text;
    if (/[",\r\n]/.test(text))
        return "\"" + text.replace(/"/g, "\"\"") + "\"";
    return text;
}

// A header row and one row per entry, fields in the order of `keys`, lines ended by CRLF.
function csvText(keys, entries) {
    var lines = [keys.map(csvField).join(",")];
    for (var i = 0; i < entries.length; ++i) {
        var entry = entries[i];
        lines.push(keys.map(function (key) {
            return csvField(entry[key]);
        }).join(","));
    }
    return lines.join("\r\n") + "\r\n";
}

var USER_CSV_KEYS = ["userId", "email", "name", "status", "inputTokens", "outputTokens", "requests", "limit", "quotaOverride"];
var DAILY_CSV_KEYS = ["day", "inputTokens", "outputTokens", "requests"];

function usersCsv(users) {
    return csvText(USER_CSV_KEYS, users);
}

function dailyCsv(series) {
    return csvText(DAILY_CSV_KEYS, series);
}

// The allowance field's text as a token count: {ok, value}; only whole numbers of 0 or more pass.
function parseAllowance(text) {
    var trimmed = String(text === undefined || text === null ? "" : text).trim();
    if (!/^\d{1,15}$/.test(trimmed))
        return { "ok": false, "value": 0 };
    return { "ok": true, "value": Number(trimmed) };
}

// An instant in the local time zone, "yyyy-MM-dd HH:mm:ss"; "-" when unreadable.
function localTime(iso) {
    var ms = Date.parse(String(iso || ""));
    if (isNaN(ms))
        return "-";
    var d = new Date(ms);
    return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) + " " + pad2(d.getHours()) + ":" + pad2(d.getMinutes()) + ":" + pad2(d.getSeconds());
}

// An audit entry's target and details on one line.
function auditDetails(entry) {
    var parts = [];
    if (entry && entry.target)
        parts.push(String(entry.target));
    if (entry && entry.details && typeof entry.details === "object" && Object.keys(entry.details).length > 0)
        parts.push(JSON.stringify(entry.details));
    return parts.join(" · ");
}

// A CSV file name for one export of a period.
function exportName(kind, period) {
    return "zinth-" + kind + "-" + period + ".csv";
}

function byId(entries, key) {
    var map = {};
    for (var i = 0; i < (entries ? entries.length : 0); ++i) {
        if (entries[i] && entries[i][key])
            map[entries[i][key]] = entries[i];
    }
    return map;
}

// A row of the users table from a per-user summary, with the role from the account list.
function summaryRow(summary, accountsById) {
    var account = accountsById[summary.userId] || {};
    return {
        "userId": String(summary.userId || ""),
        "email": String(summary.email || ""),
        "name": String(summary.name || ""),
        "status": String(summary.status || ""),
        "role": String(account.role || ""),
        "isAdmin": account.isAdmin === true,
        "inputTokens": count(summary.inputTokens),
        "outputTokens": count(summary.outputTokens),
        "requests": count(summary.requests),
        "used": count(summary.inputTokens) + count(summary.outputTokens),
        "limit": count(summary.limit),
        "quotaOverride": count(summary.quotaOverride)
    };
}

// A row of the users table from a search hit; its usage comes from the period's summaries, and a
// user the summaries leave out (a disabled account) has no known limit (-1).
function searchRow(user, summariesById) {
    var summary = summariesById[user.id];
    var row = summary ? summaryRow(summary, {}) : {
        "userId": String(user.id || ""),
        "inputTokens": 0,
        "outputTokens": 0,
        "requests": 0,
        "used": 0,
        "limit": -1,
        "quotaOverride": 0
    };
    return applyUser(row, user);
}

// The row with the fields of an answered user record.
function applyUser(row, user) {
    var next = {};
    for (var key in row)
        next[key] = row[key];
    next.email = String(user.email || "");
    next.name = String(user.name || "");
    next.status = String(user.status || "");
    next.role = String(user.role || "");
    next.isAdmin = user.isAdmin === true;
    return next;
}

// The row after its override was set: the summaries' rule gives the limit.
function applyOverride(row, override) {
    var next = {};
    for (var key in row)
        next[key] = row[key];
    next.quotaOverride = override;
    next.limit = override > 0 ? override : DEFAULT_USER_LIMIT;
    return next;
}
