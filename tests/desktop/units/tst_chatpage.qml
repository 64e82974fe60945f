// The chat page over scripted streams: reply rendering, reasoning, errors, stop, continuation, loading.
import QtQuick
import QtTest
import "qrc:/qml/js/api.js" as Api

ShellFixture {
    id: testCase
    name: "ChatPage"
    when: windowShown

    readonly property string cut: "\u0001"

    function frame(object) {
        return "data: " + JSON.stringify(object) + "\n\n";
    }

    function delta(content, reasoning) {
        return frame({
            "type": "delta",
            "content": content,
            "reasoning": reasoning === undefined ? "" : reasoning
        });
    }

    function done(conversationId, content, reasoning) {
        return frame({
            "type": "done",
            "conversation_id": conversationId,
            "content": content,
            "reasoning": reasoning === undefined ? "" : reasoning,
            "tool_calls": [],
            "input_tokens": 3,
            "output_tokens": 4,
            "estimated": true,
            "finish_reason": "stop",
            "model": "ZINTH-1",
            "provider": "ambrel"
        });
    }

    function lastEntry(chat) {
        return chat.messages.get(chat.messages.count - 1);
    }

    function streamBodies() {
        return fakeServer.requests().filter(function (r) {
            return r.path === "/chat/stream";
        }).map(function (r) {
            return JSON.parse(r.body);
        });
    }

    function send(shell, text) {
        var chat = child(shell, "chatPage");
        shell.openChat(text);
        return chat;
    }

    function test_reply_streams_into_one_bubble() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("Mer") + cut + delta("ha") + cut + delta("ba") + cut + done("conv-1", "Merhaba"), 30);
        var chat = send(shell, "Selam");
        compare(shell.currentPage, "chat");
        verify(chat.isStreaming);
        compare(chat.messages.count, 2);
        compare(chat.messages.get(0).role, "user");
        compare(chat.messages.get(0).content, "Selam");
        verify(/^\d\d:\d\d$/.test(chat.messages.get(0).timestamp));
        compare(lastEntry(chat).role, "assistant");
        compare(lastEntry(chat).content, "Düşünüyor...");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(chat.messages.count, 2);
        compare(lastEntry(chat).content, "Merhaba");
        compare(chat.currentConversationId, "conv-1");
        compare(chat.currentReply, null);
        compare(streamBodies(), [
            {
                "conversation_id": "",
                "content": "Selam",
                "profile_id": "zinth-1"
            }
        ]);
    }

    function test_second_message_continues_the_conversation() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("Bir") + done("conv-9", "Bir"), 10);
        var chat = send(shell, "Birinci");
        tryCompare(chat, "isStreaming", false, 5000);
        shell.selectedModel = "ZINTH-1 Coder";
        chat.sendMessage("İkinci");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(chat.messages.count, 4);
        var bodies = streamBodies();
        compare(bodies.length, 2);
        compare(bodies[0].conversation_id, "");
        compare(bodies[1], {
            "conversation_id": "conv-9",
            "content": "İkinci",
            "profile_id": "zinth-1-coder"
        });
    }

    function test_reasoning_before_content() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("", "Önce ") + cut + delta("", "düşün") + cut + delta("Cevap", "") + cut + done("c", "Cevap", "Önce düşün"), 400);
        var chat = send(shell, "Soru");
        tryVerify(function () {
            return lastEntry(chat).reasoning === "Önce düşün";
        }, 5000);
        compare(lastEntry(chat).content, "Düşünüyor...");
        tryCompare(lastEntry(chat), "content", "Cevap", 5000);
        tryCompare(chat, "isStreaming", false, 5000);
        compare(lastEntry(chat).reasoning, "Önce düşün");
    }

    function test_failures_data() {
        return [
            {
                "tag": "error event",
                "status": 200,
                "script": frame({
                    "error": "Monthly token quota exhausted",
                    "type": "error"
                }),
                "shown": "⚠ Monthly token quota exhausted"
            },
            {
                "tag": "error event without text",
                "status": 200,
                "script": frame({
                    "type": "error"
                }),
                "shown": "⚠ Bilinmeyen hata"
            },
            {
                "tag": "error event after some text",
                "status": 200,
                "script": delta("Yarım") + frame({
                    "error": "Gateway stream failed",
                    "type": "error"
                }),
                "shown": "⚠ Gateway stream failed"
            },
            {
                "tag": "expired session",
                "status": 401,
                "plain": "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Invalid or expired session\",\"details\":{}}}",
                "shown": "⚠ Oturum geçersiz; yeniden giriş yapılıyor (İstek başarısız oldu (HTTP 401))"
            },
            {
                "tag": "error status after some text",
                "status": 500,
                "script": delta("Kalan metin"),
                "shown": "Kalan metin"
            },
            {
                "tag": "stream without events",
                "status": 200,
                "script": "",
                "shown": "Düşünüyor..."
            }
        ];
    }

    function test_failures(row) {
        var shell = createShell();
        if (row.plain !== undefined)
            fakeServer.respond("/chat/stream", row.status, row.plain, "application/json");
        else
            fakeServer.respondStream("/chat/stream", row.status, row.script, 10);
        var chat = send(shell, "Merhaba");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(chat.messages.count, 2);
        compare(lastEntry(chat).content, row.shown);
    }

    function test_backend_unreachable() {
        var shell = createShell();
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        var chat = send(shell, "Merhaba");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(lastEntry(chat).content, "⚠ Bağlantı hatası (Backend'e bağlanılamadı (127.0.0.1:1))");
        verify(lastEntry(chat).failed);
        Api.setBaseUrl(fakeServer.url);
    }

    function test_stop_keeps_the_partial_text() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("Yarım ") + cut + delta("kalan") + cut + done("c-2", "Yarım kalan"), 2000);
        var chat = send(shell, "Uzun anlat");
        tryCompare(lastEntry(chat), "content", "Yarım ", 5000);
        chat.stopStreaming();
        compare(chat.isStreaming, false);
        compare(chat.currentReply, null);
        wait(200);
        compare(lastEntry(chat).content, "Yarım ");
        compare(chat.currentConversationId, "");
        // A new message goes below the stopped reply.
        fakeServer.respondStream("/chat/stream", 200, delta("Yeni") + done("c-3", "Yeni"), 10);
        chat.sendMessage("Tekrar");
        compare(chat.messages.count, 4);
        compare(chat.messages.get(1).content, "Yarım ");
        compare(chat.messages.get(2).content, "Tekrar");
        compare(chat.messages.get(3).content, "Düşünüyor...");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(chat.messages.get(3).content, "Yeni");
        compare(chat.messages.get(1).content, "Yarım ");
    }

    function test_sending_while_streaming_is_refused() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("a") + cut + done("c", "a"), 600);
        var chat = send(shell, "Bir");
        verify(chat.isStreaming);
        chat.sendMessage("İki");
        compare(chat.messages.count, 2);
        compare(toastOf(shell).text, "Bir yanıt zaten üretiliyor. Bitmesini bekle veya durdur.");
        // The chat page's own composer does not even submit while busy.
        verify(chat.composer.busy);
        chat.composer.setText("Üç");
        chat.composer.submit();
        compare(chat.composer.text, "Üç");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(streamBodies().length, 1);
    }

    function test_blank_message_is_ignored() {
        var shell = createShell();
        var chat = child(shell, "chatPage");
        chat.sendMessage("   \n ");
        compare(chat.messages.count, 0);
        compare(fakeServer.requestCount("/chat/stream"), 0);
    }

    function test_without_session_asks_to_wait() {
        fakeServer.respond("/auth/dev", 500, "");
        var shell = createShell(false);
        tryCompare(shell, "signingIn", false, 5000);
        var chat = send(shell, "Merhaba");
        compare(chat.messages.count, 0);
        compare(toastOf(shell).text, "Oturum henüz hazır değil, lütfen birkaç saniye bekle.");
        verify(toastOf(shell).isError);
    }

    function test_new_chat_stops_and_clears() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("x") + cut + done("c-4", "x"), 2000);
        var chat = send(shell, "Merhaba");
        tryCompare(lastEntry(chat), "content", "x", 5000);
        shell.newChat();
        compare(chat.isStreaming, false);
        compare(chat.messages.count, 0);
        compare(chat.currentConversationId, "");
        compare(chat.accumulatedContent, "");
        wait(300);
        compare(chat.messages.count, 0);
    }

    function test_load_conversation() {
        var shell = createShell();
        fakeServer.respond("/conversations/conv-7", 200, JSON.stringify({
            "messages": [
                {
                    "role": "user",
                    "content": "Soru",
                    "reasoning": "",
                    "estimated": false
                },
                {
                    "role": "assistant",
                    "content": "<b>Yanıt</b>",
                    "reasoning": "Düşündüm",
                    "estimated": true
                },
                {
                    "role": "assistant"
                }
            ]
        }));
        shell.openConversation("conv-7", "Başlık");
        var chat = child(shell, "chatPage");
        tryCompare(chat.messages, "count", 3, 5000);
        compare(shell.currentPage, "chat");
        compare(chat.currentConversationId, "conv-7");
        compare(chat.messages.get(1).content, "<b>Yanıt</b>");
        compare(chat.messages.get(1).reasoning, "Düşündüm");
        compare(chat.messages.get(1).estimated, true);
        compare(chat.messages.get(1).timestamp, "");
        compare(chat.messages.get(2).content, "");
        var sent = fakeServer.requests().filter(function (r) {
            return r.path === "/conversations/conv-7";
        })[0];
        compare(sent.method, "GET");
        compare(sent.headers["authorization"], "Bearer tok-1");
    }

    function test_load_failure_keeps_the_page() {
        var shell = createShell();
        fakeServer.respondStream("/chat/stream", 200, delta("Mevcut") + done("c-5", "Mevcut"), 10);
        var chat = send(shell, "Merhaba");
        tryCompare(chat, "isStreaming", false, 5000);
        fakeServer.respond("/conversations/gone", 500, "{\"error\":{\"code\":\"not_found\",\"message\":\"Conversation not found\",\"details\":{}}}");
        chat.loadConversation("gone");
        tryCompare(toastOf(shell), "text", "Sohbet yüklenemedi: Sohbet bulunamadı (Conversation not found)", 5000);
        verify(toastOf(shell).isError);
        compare(chat.messages.count, 2);
        compare(chat.currentConversationId, "c-5");
    }
}
