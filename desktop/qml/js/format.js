// Pure helpers of the views: age texts, shortened numbers, dates, the activity grid's levels and quota texts.
.pragma library

// The time since an ISO instant in Turkish ("az önce", "5 dakika önce", ...); "" when unreadable.
function ageText(iso, nowMs) {
    if (iso === undefined || iso === null || iso === "")
        return "";
    var then = Date.parse(String(iso));
    if (isNaN(then))
        return "";
    var now = nowMs === undefined ? Date.now() : nowMs;
    var seconds = Math.max(0, Math.floor((now - then) / 1000));
    if (seconds < 60)
        return "az önce";
    if (seconds < 3600)
        return Math.floor(seconds / 60) + " dakika önce";
    if (seconds < 86400)
        return Math.floor(seconds / 3600) + " saat önce";
    return Math.floor(seconds / 86400) + " gün önce";
}

// Dashboard numbers: 2500000 gives "2.5M", 1000 gives "1.0K", 999 stays "999", a missing value "0".
function shortNumber(value) {
    if (value === undefined || value === null || value === "")
        return "0";
    var n = Number(value);
    if (isNaN(n))
        return "0";
    if (n >= 1000000)
        return (n / 1000000).toFixed(1) + "M";
    if (n >= 1000)
        return (n / 1000).toFixed(1) + "K";
    return String(n);
}

function pad2(n) {
    return n < 10 ? "0" + n : String(n);
}

// A date as Turkish readers write it ("20.12.2026", local time); "-" when missing or unreadable.
function turkishDate(iso) {
    if (iso === undefined || iso === null || iso === "")
        return "-";
    var ms = Date.parse(String(iso));
    if (isNaN(ms))
        return "-";
    var d = new Date(ms);
    return pad2(d.getDate()) + "." + pad2(d.getMonth() + 1) + "." + d.getFullYear();
}

// The activity grid is decorative: every cell's value comes from its position alone.
function activityValue(column, row) {
    return ((column * 7 + row) * 17 + (column % 5) * 31) % 100;
}

function activityLevelOf(value) {
    if (value < 45)
        return 0;
    if (value < 70)
        return 1;
    if (value < 88)
        return 2;
    if (value < 96)
        return 3;
    return 4;
}

function activityLevel(column, row) {
    return activityLevelOf(activityValue(column, row));
}

var ACTIVITY_COLOURS = {
    "light": ["#ebedf0", "#9be9a8", "#40c463", "#30a14e", "#216e39"],
    "dark": ["#1a1a24", "#0e4429", "#006d32", "#26a641", "#39d353"]
};

function activityColour(level, dark) {
    return ACTIVITY_COLOURS[dark ? "dark" : "light"][level];
}

// The caption of a hovered cell.
function activityCaption(column, row) {
    var level = activityLevel(column, row);
    if (level === 0)
        return "No activity on this day";
    return (level * 3 + (column % 3)) + " sessions recorded on this day";
}

// Whether a conversation's title passes the list's filter (already in lower case; empty passes all).
function titleMatches(title, query) {
    if (!query)
        return true;
    if (!title)
        return false;
    return String(title).toLowerCase().indexOf(query) >= 0;
}

// Token counts in the sidebar: grouped by thousands the Turkish way ("2.499.120").
function groupedNumber(value) {
    var n = Math.max(0, Math.floor(Number(value) || 0));
    var text = String(n);
    var out = "";
    while (text.length > 3) {
        out = "." + text.substring(text.length - 3) + out;
        text = text.substring(0, text.length - 3);
    }
    return text + out;
}

// The used share of a quota snapshot for a bar, between 0 and 1.
function quotaShare(snapshot) {
    if (!snapshot)
        return 0;
    var ratio = Number(snapshot.ratio);
    if (isNaN(ratio))
        return 0;
    return Math.min(1, Math.max(0, ratio));
}

function quotaRemainingText(snapshot) {
    if (!snapshot)
        return "";
    if (snapshot.status === "exhausted")
        return "Kota doldu";
    return shortNumber(snapshot.remaining) + " kaldı";
}

var QUOTA_COLOURS = { "ok": "#10b981", "warning": "#f59e0b", "exhausted": "#ef4444" };

function quotaColour(status) {
    return QUOTA_COLOURS.hasOwnProperty(status) ? QUOTA_COLOURS[status] : QUOTA_COLOURS.ok;
}

// The backend refuses a turn over either monthly allowance with one of these messages.
function isQuotaRefusal(message) {
    var text = String(message || "");
    return text.indexOf("monthly token quota exhausted") >= 0;
}

function quotaResetNote(snapshot) {
    if (!snapshot || !snapshot.resetDescription)
        return "";
    return "Kota yenilenme zamanı: " + snapshot.resetDescription;
}

// A local path from a file dialog's URL: "file:///D:/work" gives "D:/work", "file:///home/a" gives "/home/a".
function localPathFromUrl(url) {
    var text = String(url === undefined || url === null ? "" : url);
    if (/^file:\/\/\/[A-Za-z]:/.test(text))
        text = text.substring(8);
    else if (text.indexOf("file://") === 0)
        text = text.substring(7);
    try {
        return decodeURIComponent(text);
    } catch (e) {
        return text;
    }
}

// A file's size as the chips show it: bytes, then KB and MB with one decimal below ten.
function fileSizeText(bytes) {
    var n = Number(bytes) || 0;
    if (n < 1024)
        return n + " B";
    var units = ["KB", "MB"];
    var value = n / 1024;
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        unit += 1;
    }
    return (value < 10 ? value.toFixed(1) : String(Math.round(value))) + " " + units[unit];
}
