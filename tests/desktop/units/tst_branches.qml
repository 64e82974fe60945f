// branches.js: which stored message each shown entry is, and the ids of the versions at each place.
import QtQuick
import QtTest
import "qrc:/qml/js/branches.js" as Branches

TestCase {
    name: "Branches"

    function shownEntry(role, content, messageId) {
        return {
            "role": role,
            "content": content,
            "messageId": messageId === undefined ? "" : messageId
        };
    }

    function stored(id, role, content, parentId, version) {
        return {
            "id": id,
            "role": role,
            "content": content,
            "parent_id": parentId,
            "version": version === undefined ? 1 : version,
            "versions": 1
        };
    }

    function test_match_data() {
        var q1 = stored("m-1", "user", "Bir", null);
        var a1 = stored("m-2", "assistant", "Cevap", "m-1");
        var q2 = stored("m-3", "user", "İki", "m-2");
        var a2 = stored("m-4", "assistant", "Cevap iki", "m-3");
        var page = [shownEntry("user", "Bir"), shownEntry("assistant", "Cevap"), shownEntry("user", "İki"), shownEntry("assistant", "Yarı")];
        return [
            {
                "tag": "everything stored",
                "shown": page,
                "list": [q1, a1, q2, a2],
                "ids": ["m-1", "m-2", "m-3", "m-4"],
                "complete": true
            },
            {
                "tag": "the last reply not stored yet",
                "shown": page,
                "list": [q1, a1, q2],
                "ids": ["m-1", "m-2", "m-3", ""],
                "complete": false
            },
            {
                "tag": "the last question not stored: no reply is taken for another",
                "shown": page,
                "list": [q1, a1],
                "ids": ["", "", "", ""],
                "complete": false
            },
            {
                "tag": "blanks around a stored question",
                "shown": [shownEntry("user", " Bir \n"), shownEntry("assistant", "Cevap")],
                "list": [q1, a1],
                "ids": ["m-1", "m-2"],
                "complete": true
            },
            {
                "tag": "an entry known as another message",
                "shown": [shownEntry("user", "Bir", "m-9"), shownEntry("assistant", "Cevap")],
                "list": [q1, a1],
                "ids": ["", ""],
                "complete": false
            },
            {
                "tag": "a page of a longer conversation",
                "shown": [shownEntry("assistant", "Cevap"), shownEntry("user", "İki"), shownEntry("assistant", "Cevap iki")],
                "list": [a1, q2, a2],
                "ids": ["m-2", "m-3", "m-4"],
                "complete": true
            },
            {
                "tag": "nothing listed",
                "shown": page,
                "list": [],
                "ids": ["", "", "", ""],
                "complete": false
            }
        ];
    }

    function test_match(row) {
        var found = Branches.match(row.shown, row.list);
        var ids = row.shown.map(function () {
            return "";
        });
        for (var i = 0; i < found.pairs.length; ++i)
            ids[found.pairs[i].at] = found.pairs[i].message.id;
        compare(ids, row.ids);
        compare(found.complete, row.complete);
    }

    function test_versions_are_remembered_by_place() {
        var map = Branches.remember({}, [stored("m-1", "user", "Bir", null), stored("m-2", "assistant", "İlk", "m-1", 1)]);
        map = Branches.remember(map, [stored("m-1", "user", "Bir", null), stored("m-5", "assistant", "Üçüncü", "m-1", 3)]);
        compare(map["m-1"][0], "m-2");
        compare(map["m-1"][2], "m-5");
        compare(Branches.sibling(map, "m-1", 3, -2), "m-2");
        // The second version was never listed: not known, so not offered.
        compare(Branches.sibling(map, "m-1", 3, -1), "");
        compare(Branches.sibling(map, "m-1", 3, 1), "");
        compare(Branches.sibling(map, "", 1, 0), "m-1");
        // Where the listing names the versions, they are taken as they are.
        var named = stored("m-5", "assistant", "Üçüncü", "m-1", 3);
        named.sibling_ids = ["m-2", "m-4", "m-5"];
        var full = Branches.remember(map, [named]);
        compare(Branches.sibling(full, "m-1", 3, -1), "m-4");
        // The earlier map is left as it was.
        compare(Branches.sibling(map, "m-1", 3, -1), "");
    }
}
