// The stored side of a shown conversation branch: which listed message each shown entry is, and the ids
// of the versions at each place. Pure functions; the chat page holds the state.
.pragma library

// The listing (the newest stored messages of the current branch, oldest first) laid over the shown
// entries ([{role, content, messageId}], oldest first), both taken from their ends. Returns
// {pairs: [{at, message}], complete}: `at` indexes the shown entries; complete is false while the
// backend has not stored the last reply yet (the page is one entry ahead) or nothing matched.
function match(shown, list) {
    var last = shown.length - 1;
    var skip = 0;
    if (last >= 0 && list.length > 0 && shown[last].role === "assistant" && list[list.length - 1].role === "user")
        skip = 1;
    // A reply counts only once the user message before it matched by its text: a failed or stopped
    // reply shows other text than the stored one.
    var pairs = [];
    var pending = [];
    var k = 0;
    for (; k < list.length && last - skip - k >= 0; ++k) {
        var at = last - skip - k;
        var message = list[list.length - 1 - k];
        var entry = shown[at];
        if (entry.role !== (message.role === "user" ? "user" : "assistant"))
            break;
        if (entry.messageId !== "" && entry.messageId !== message.id)
            break;
        if (entry.role === "user" && String(entry.content).trim() !== String(message.content).trim())
            break;
        pending.push({
            "at": at,
            "message": message
        });
        if (entry.role === "user") {
            pairs = pairs.concat(pending);
            pending = [];
        }
    }
    // Replies at the top of what is shown have no user message above them in view.
    if (k === list.length || last - skip - k < 0)
        pairs = pairs.concat(pending);
    return {
        "pairs": pairs,
        "complete": skip === 0 && pairs.length > 0
    };
}

// The place of a message: the id of its parent, "" for a first message.
function placeOf(message) {
    return typeof message.parent_id === "string" ? message.parent_id : "";
}

// A new map of place → ids by version (index version - 1) with the listed messages added; where the
// listing names a place's versions ("sibling_ids"), they replace what was known.
function remember(known, list) {
    var map = Object.assign({}, known);
    for (var i = 0; i < list.length; ++i) {
        var message = list[i];
        var place = placeOf(message);
        var ids = map[place] ? map[place].slice() : [];
        if (Array.isArray(message.sibling_ids))
            ids = message.sibling_ids.slice();
        if (typeof message.id === "string" && message.version > 0)
            ids[message.version - 1] = message.id;
        map[place] = ids;
    }
    return map;
}

// The id of the version `step` away from `version` at the place, or "" where it is not known.
function sibling(map, place, version, step) {
    var ids = map[place];
    var wanted = version - 1 + step;
    return ids && wanted >= 0 && wanted < ids.length && ids[wanted] ? ids[wanted] : "";
}
