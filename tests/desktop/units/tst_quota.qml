// The allowance in the sidebar: read after sign-in and after every turn, coloured by status; the reset note of a refused turn.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Quota"
    when: windowShown

    function snapshot(used, limit, status) {
        return {
            "period": "2026-12",
            "used": used,
            "reserved": 0,
            "limit": limit,
            "remaining": Math.max(0, limit - used),
            "ratio": used / limit,
            "status": status,
            "resetAt": "2027-01-01T00:00:00.000Z",
            "resetDescription": "Jan 1, 2027 03:00 (local)",
            "globalUsed": used,
            "globalLimit": 500000000,
            "globalRemaining": 500000000 - used
        };
    }

    function answerQuota(value) {
        fakeServer.respond("/quota", 200, JSON.stringify(value));
    }

    function frame(object) {
        return "data: " + JSON.stringify(object) + "\n\n";
    }

    function quotaRequests() {
        return fakeServer.requests().filter(function (r) {
            return r.path === "/quota";
        });
    }

    function test_bar_after_sign_in() {
        answerQuota(snapshot(612400, 2500000, "ok"));
        var shell = createShell();
        var bar = child(shell, "quotaBar");
        tryVerify(function () {
            return shell.quota !== null;
        }, 5000);
        compare(quotaRequests()[0].headers["authorization"], "Bearer tok-1");
        verify(bar.visible);
        compare(findChild(child(shell, "sidebar"), "quotaText").text, "1.9M kaldı");
        verify(Qt.colorEqual(bar.tint, "#10b981"));
        var fill = findChild(bar, "quotaFill");
        tryVerify(function () {
            return Math.abs(fill.width - bar.width * 0.24496) < 0.5;
        }, 3000, "the used share");
        compare(bar.tooltipText, "612.400 / 2.500.000 token • Yenilenme: Jan 1, 2027 03:00 (local)");
    }

    function test_status_colours_data() {
        return [
            {
                "tag": "warning",
                "used": 2100000,
                "status": "warning",
                "colour": "#f59e0b",
                "text": "400.0K kaldı"
            },
            {
                "tag": "exhausted",
                "used": 2500000,
                "status": "exhausted",
                "colour": "#ef4444",
                "text": "Kota doldu"
            }
        ];
    }

    function test_status_colours(data) {
        answerQuota(snapshot(data.used, 2500000, data.status));
        var shell = createShell();
        var bar = child(shell, "quotaBar");
        tryVerify(function () {
            return shell.quota !== null;
        }, 5000);
        verify(Qt.colorEqual(bar.tint, data.colour));
        var text = findChild(child(shell, "sidebar"), "quotaText");
        compare(text.text, data.text);
        verify(Qt.colorEqual(text.color, data.colour), "a strained allowance is written in its colour");
    }

    function test_no_bar_without_an_answer() {
        fakeServer.respond("/quota", 500, "{\"error\":{\"code\":\"db_error\",\"message\":\"Database is locked\",\"details\":{}}}");
        var shell = createShell();
        tryVerify(function () {
            return quotaRequests().length === 1;
        }, 5000);
        wait(100);
        compare(shell.quota, null);
        compare(child(shell, "quotaBar").visible, false);
        compare(findChild(child(shell, "sidebar"), "quotaText").visible, false);
        compare(toastOf(shell).shown, false, "the sidebar's figure fails quietly");
    }

    function test_every_finished_turn_refreshes_it() {
        answerQuota(snapshot(1000, 2500000, "ok"));
        var shell = createShell();
        tryVerify(function () {
            return shell.quota !== null;
        }, 5000);
        compare(shell.quota.used, 1000);
        answerQuota(snapshot(1450, 2500000, "ok"));
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "delta",
            "content": "Tamam",
            "reasoning": ""
        }) + "\u0001" + frame({
            "type": "done",
            "conversation_id": "c-1",
            "content": "Tamam",
            "reasoning": "",
            "tool_calls": [],
            "input_tokens": 300,
            "output_tokens": 150,
            "estimated": false,
            "finish_reason": "stop",
            "model": "ZINTH-1",
            "provider": "ambrel"
        }), 20);
        var chat = child(shell, "chatPage");
        var before = quotaRequests().length;
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 5000);
        tryVerify(function () {
            return shell.quota.used === 1450;
        }, 5000);
        compare(quotaRequests().length, before + 1);
        compare(child(shell, "quotaBar").snapshot.used, 1450);
    }

    function test_refused_turn_names_the_reset_time_data() {
        return [
            {
                "tag": "own allowance",
                "error": "User monthly token quota exhausted",
                "shown": "⚠ Aylık token hakkınız doldu (User monthly token quota exhausted)\nKota yenilenme zamanı: Jan 1, 2027 03:00 (local)"
            },
            {
                "tag": "shared allowance",
                "error": "Global monthly token quota exhausted",
                "shown": "⚠ Kurulumun aylık token havuzu doldu (Global monthly token quota exhausted)\nKota yenilenme zamanı: Jan 1, 2027 03:00 (local)"
            },
            {
                "tag": "other failures say nothing of the quota",
                "error": "Ambrel API unavailable",
                "shown": "⚠ Ambrel API unavailable"
            }
        ];
    }

    function test_refused_turn_names_the_reset_time(data) {
        answerQuota(snapshot(2500000, 2500000, "exhausted"));
        var shell = createShell();
        tryVerify(function () {
            return shell.quota !== null;
        }, 5000);
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "error",
            "error": data.error
        }), 10);
        var chat = child(shell, "chatPage");
        shell.openChat("Bir soru");
        tryCompare(chat, "isStreaming", false, 5000);
        tryVerify(function () {
            return quotaRequests().length >= 3 || data.error.indexOf("quota") < 0;
        }, 5000);
        wait(150);
        compare(chat.messages.count, 2);
        compare(chat.messages.get(1).content, data.shown);
    }

    function test_reset_note_does_not_land_on_a_new_reply() {
        answerQuota(snapshot(2500000, 2500000, "exhausted"));
        var shell = createShell();
        tryVerify(function () {
            return shell.quota !== null;
        }, 5000);
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "error",
            "error": "User monthly token quota exhausted"
        }), 10);
        var chat = child(shell, "chatPage");
        shell.openChat("Bir soru");
        // A new chat before the snapshot arrives: the empty page stays empty.
        chat.addQuotaResetNote("⚠ User monthly token quota exhausted");
        shell.newChat();
        tryCompare(chat, "isStreaming", false, 5000);
        wait(200);
        compare(chat.messages.count, 0);
    }
}
