// Files in a message against the scripted server: attached from disk (picked, dropped or pasted) and
// uploaded, shown as chips, removed, refused, sent by id, shown on the sent and the stored message, and
// kept or removed when a message is edited in place.
import QtCore
import QtQuick
import QtTest
import Zinth.Files

ShellFixture {
    id: testCase
    name: "Attachments"
    when: windowShown

    // A file with the given text in the temporary folder (written anew on every run); its URL.
    function makeFile(name, text) {
        var url = String(StandardPaths.writableLocation(StandardPaths.TempLocation)) + "/" + name;
        compare(TextFiles.write(url, text), "", "the test file was written");
        return url;
    }

    function stored(id, name, type, size) {
        return JSON.stringify({
            "attachment": {
                "id": id,
                "name": name,
                "type": type,
                "size": size
            }
        });
    }

    function requestsTo(prefix) {
        return fakeServer.requests().filter(function (r) {
            return r.path.indexOf(prefix) === 0;
        });
    }

    function chips(root, name) {
        var found = [];
        function walk(item) {
            if (!item)
                return;
            if (item.objectName === name && item.visible)
                found.push(item);
            var children = item.children;
            for (var i = 0; i < children.length; ++i)
                walk(children[i]);
        }
        walk(root);
        return found;
    }

    function chatComposer(shell) {
        shell.currentPage = "chat";
        shell.chatTabOpen = true;
        return child(shell, "chatPage").composer;
    }

    function done(conversationId) {
        return "data: " + JSON.stringify({
            "type": "done",
            "conversation_id": conversationId,
            "content": "Okudum",
            "reasoning": "",
            "tool_calls": []
        }) + "\n\n";
    }

    function test_attach_upload_remove_and_send() {
        var shell = createShell();
        var composer = chatComposer(shell);
        fakeServer.respond("/attachments?name=zinth-notlar.md", 201, stored("a-1", "zinth-notlar.md", "text/markdown", 15));
        fakeServer.respond("/attachments?name=zinth-veri.csv", 201, stored("a-2", "zinth-veri.csv", "text/csv", 8));
        composer.addFile(makeFile("zinth-notlar.md", "# Plan\nİlk adım"), "");
        composer.addFile(makeFile("zinth-veri.csv", "a,b\n1,2\n"), "");
        compare(composer.attachedFiles.length, 2);
        tryVerify(function () {
            return composer.attachedFiles.every(function (f) {
                return f.phase === "ready";
            });
        }, 5000, "both uploads answered");

        // What went over the wire: the raw bytes, their type and the name.
        var uploads = requestsTo("/attachments");
        compare(uploads.length, 2);
        compare(uploads[0].method, "POST");
        compare(uploads[0].body, "# Plan\nİlk adım");
        // The request adds a charset to the type; the backend reads the type without it.
        compare(uploads[0].headers["content-type"].split(";")[0], "text/markdown");
        compare(uploads[0].headers["authorization"], "Bearer tok-1");
        compare(uploads[1].headers["content-type"].split(";")[0], "text/csv");

        // The chips name each file with its size; one is taken off again.
        var shown = chips(composer, "composerAttachment");
        compare(shown.length, 2);
        compare(findChild(shown[0], "attachmentName").text, "zinth-notlar.md");
        compare(findChild(shown[0], "attachmentDetail").text, "17 B");
        mouseClick(findChild(shown[1], "attachmentRemove"));
        compare(composer.attachedFiles.length, 1);

        fakeServer.respondStream("/chat/stream", 200, done("c-1"), 10);
        composer.setText("Özetle");
        composer.submit();
        compare(composer.attachedFiles.length, 0);
        var chat = child(shell, "chatPage");
        tryCompare(chat, "isStreaming", false, 5000);
        var bodies = requestsTo("/chat/stream").map(function (r) {
            return JSON.parse(r.body);
        });
        compare(bodies.length, 1);
        compare(bodies[0].content, "Özetle");
        compare(bodies[0].attachments, ["a-1"]);
        compare(JSON.parse(chat.messages.get(0).attachmentsJson), [{
                    "id": "a-1",
                    "name": "zinth-notlar.md",
                    "type": "text/markdown",
                    "size": 17
                }]);

        // The sent message carries its chip.
        var onMessage = chips(chat, "messageAttachment");
        compare(onMessage.length, 1);
        compare(findChild(onMessage[0], "attachmentName").text, "zinth-notlar.md");
    }

    function test_refusals_are_shown_and_never_sent_data() {
        return [
            {
                "tag": "image",
                "status": 415,
                "code": "unsupported_type",
                "shown": "Görseller eklenemez: model yalnızca metin okur"
            },
            {
                "tag": "binary",
                "status": 415,
                "code": "not_text",
                "shown": "Dosya metin değil (ikili ya da geçersiz UTF-8)"
            },
            {
                "tag": "pdf without text",
                "status": 422,
                "code": "pdf_no_text",
                "shown": "PDF'te çıkarılabilir metin yok"
            }
        ];
    }

    function test_refusals_are_shown_and_never_sent(row) {
        var shell = createShell();
        var composer = chatComposer(shell);
        fakeServer.respond("/attachments?name=zinth-dosya.bin", row.status, JSON.stringify({
            "error": {
                "code": row.code,
                "message": "refused",
                "details": {}
            }
        }));
        composer.addFile(makeFile("zinth-dosya.bin", "x"), "");
        tryVerify(function () {
            return composer.attachedFiles[0].phase === "failed";
        }, 5000);
        compare(composer.attachedFiles[0].error, row.shown);
        var chip = chips(composer, "composerAttachment")[0];
        compare(findChild(chip, "attachmentDetail").text, row.shown);
        verify(toastOf(shell).isError);
        compare(toastOf(shell).text, "Dosya eklenemedi: " + row.shown);

        fakeServer.respondStream("/chat/stream", 200, done("c-2"), 10);
        composer.setText("Yine de gönder");
        composer.submit();
        var chat = child(shell, "chatPage");
        tryCompare(chat, "isStreaming", false, 5000);
        var body = JSON.parse(requestsTo("/chat/stream")[0].body);
        verify(!body.hasOwnProperty("attachments"), "a refused file is not sent");
        compare(chat.messages.get(0).attachmentsJson, "[]");
    }

    // A file over 1 MiB is refused on the desktop, before any upload; five files are the most.
    function test_limits_before_upload() {
        var shell = createShell();
        var composer = chatComposer(shell);
        var big = "";
        while (big.length <= 1048576)
            big += "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
        composer.addFile(makeFile("zinth-buyuk.txt", big), "");
        compare(composer.attachedFiles[0].phase, "failed");
        compare(composer.attachedFiles[0].error, "Dosya 1 MB'tan büyük");
        composer.removeFile(0);
        for (var i = 0; i < 6; ++i) {
            fakeServer.respond("/attachments?name=zinth-f" + i + ".txt", 201, stored("id-" + i, "zinth-f" + i + ".txt", "text/plain", 1));
            composer.addFile(makeFile("zinth-f" + i + ".txt", "x"), "");
        }
        compare(composer.attachedFiles.length, 5);
        compare(toastOf(shell).text, "Bir mesaja en çok 5 dosya eklenebilir.");
        tryVerify(function () {
            return requestsTo("/attachments").length === 5;
        }, 5000);
        compare(requestsTo("/attachments").length, 5);
    }

    // Files copied in a file manager are attached by a paste; a pasted picture is refused.
    function test_paste() {
        var shell = createShell();
        var composer = chatComposer(shell);
        fakeServer.respond("/attachments?name=zinth-kopya.json", 201, stored("p-1", "zinth-kopya.json", "application/json", 8));
        systemInput.putFiles([makeFile("zinth-kopya.json", "{\"a\":1}")]);
        composer.textArea.forceActiveFocus();
        keySequence(StandardKey.Paste);
        compare(composer.text, "");
        compare(composer.attachedFiles.length, 1);
        compare(composer.attachedFiles[0].name, "zinth-kopya.json");
        tryVerify(function () {
            return composer.attachedFiles[0].phase === "ready";
        }, 5000);

        systemInput.putImage();
        keySequence(StandardKey.Paste);
        compare(composer.attachedFiles.length, 2);
        compare(composer.attachedFiles[1].phase, "failed");
        compare(composer.attachedFiles[1].error, "Görseller eklenemez: model yalnızca metin okur");
        compare(requestsTo("/attachments").length, 1);
    }

    function test_drop_onto_the_chat() {
        var shell = createShell();
        var composer = chatComposer(shell);
        var chat = child(shell, "chatPage");
        fakeServer.respond("/attachments?name=zinth-birak.txt", 201, stored("d-1", "zinth-birak.txt", "text/plain", 5));
        var url = makeFile("zinth-birak.txt", "bırak");
        var at = chat.mapToItem(null, chat.width / 2, chat.height / 3);
        systemInput.dropFiles(shell, at.x, at.y, [url]);
        compare(composer.attachedFiles.length, 1);
        compare(composer.attachedFiles[0].name, "zinth-birak.txt");
        tryVerify(function () {
            return composer.attachedFiles[0].phase === "ready";
        }, 5000);
    }

    // The home page's composer hands its files to the chat page with the message.
    function test_home_composer_sends_attachments() {
        var shell = createShell();
        var home = child(shell, "homePage");
        fakeServer.respond("/attachments?name=zinth-rapor.txt", 201, stored("h-1", "zinth-rapor.txt", "text/plain", 5));
        home.composer.addFile(makeFile("zinth-rapor.txt", "rapor"), "");
        tryVerify(function () {
            return home.composer.attachedFiles[0].phase === "ready";
        }, 5000);
        fakeServer.respondStream("/chat/stream", 200, done("c-6"), 10);
        home.composer.setText("  Özetle  ");
        home.composer.submit();
        compare(shell.currentPage, "chat");
        compare(home.composer.attachedFiles.length, 0);
        var chat = child(shell, "chatPage");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(chat.messages.get(0).content, "Özetle");
        compare(JSON.parse(requestsTo("/chat/stream")[0].body).attachments, ["h-1"]);
    }

    // While an upload runs, the message waits.
    function test_send_waits_for_uploads() {
        var shell = createShell();
        var composer = chatComposer(shell);
        composer.addFile(makeFile("zinth-yavas.txt", "yavaş"), "");
        compare(composer.attachedFiles[0].phase, "uploading");
        composer.setText("Hemen");
        composer.submit();
        compare(composer.text, "Hemen");
        compare(toastOf(shell).text, "Dosyalar hâlâ yükleniyor; bitince gönderin.");
        compare(requestsTo("/chat/stream").length, 0);
    }

    function file(id, name, size) {
        return {
            "id": id,
            "name": name,
            "type": "text/plain",
            "size": size
        };
    }

    function storedMessage(id, role, content, parentId, files) {
        return {
            "id": id,
            "role": role,
            "content": content,
            "reasoning": "",
            "parent_id": parentId,
            "status": "complete",
            "version": 1,
            "versions": 1,
            "attachments": files
        };
    }

    // The editor with its chips laid out, so that a click meets the chip and not the text below it. The
    // view has settled first: bubbles with chips grow once laid out and move the button away.
    function openEditor(chat, index) {
        delegateAt(chat, index);
        waitForRendering(chat.messageList);
        mouseClick(findChild(delegateAt(chat, index), "editButton"));
        var editor = findChild(delegateAt(chat, index), "messageEditor");
        verify(editor !== null, "the editor opened");
        waitForRendering(editor);
        return editor;
    }

    function chipNames(root, name) {
        return chips(root, name).map(function (chip) {
            return findChild(chip, "attachmentName").text;
        });
    }

    // `removed`: the editor's chips taken off, by their place when removed one after another.
    function test_edit_keeps_the_files_not_removed_data() {
        return [
            {
                "tag": "one removed, text as it was",
                "removed": [0],
                "typed": false,
                "sent": ["s-2"],
                "shown": ["ikinci.txt"]
            },
            {
                "tag": "both kept, text changed",
                "removed": [],
                "typed": true,
                "sent": ["s-1", "s-2"],
                "shown": ["birinci.txt", "ikinci.txt"]
            },
            {
                "tag": "both removed, text changed",
                "removed": [1, 0],
                "typed": true,
                "sent": undefined,
                "shown": []
            }
        ];
    }

    function test_edit_keeps_the_files_not_removed(row) {
        var shell = activeShell();
        var chat = child(shell, "chatPage");
        var files = [file("s-1", "birinci.txt", 7), file("s-2", "ikinci.txt", 6)];
        fakeServer.respond("/conversations/c-e", 200, JSON.stringify({
            "messages": [storedMessage("m-1", "user", "Önce", null, []), storedMessage("m-2", "assistant", "Tamam", "m-1"), storedMessage("m-3", "user", "Bunlara bak", "m-2", files), storedMessage("m-4", "assistant", "Baktım", "m-3")]
        }));
        shell.currentPage = "chat";
        shell.chatTabOpen = true;
        chat.loadConversation("c-e");
        tryCompare(chat.messages, "count", 4, 5000);

        // The editor shows the message's files as removable chips.
        var editor = openEditor(chat, 2);
        compare(chipNames(editor, "editorAttachment"), ["birinci.txt", "ikinci.txt"]);
        verify(chips(editor, "editorAttachment").every(function (chip) {
            return findChild(chip, "attachmentRemove").visible;
        }));
        for (var i = 0; i < row.removed.length; ++i)
            mouseClick(findChild(chips(editor, "editorAttachment")[row.removed[i]], "attachmentRemove"));
        compare(chipNames(editor, "editorAttachment"), row.shown);
        compare(findChild(editor, "editorAttachments").visible, row.shown.length > 0);
        var input = findChild(editor, "messageEditorInput");
        tryVerify(function () {
            return input.activeFocus;
        }, 5000);
        if (row.typed) {
            keyClick(Qt.Key_End);
            keyClick(Qt.Key_X);
        }

        // The backend lists the new version with copies of the kept files under ids of their own.
        var copies = (row.sent || []).map(function (id) {
            var original = files[id === "s-1" ? 0 : 1];
            return file("k-" + id, original.name, original.size);
        });
        var content = row.typed ? "Bunlara bakx" : "Bunlara bak";
        fakeServer.respond("/conversations/c-e", 200, JSON.stringify({
            "messages": [storedMessage("m-1", "user", "Önce", null, []), storedMessage("m-2", "assistant", "Tamam", "m-1"), storedMessage("m-5", "user", content, "m-2", copies), storedMessage("m-6", "assistant", "Okudum", "m-5")]
        }));
        fakeServer.respondStream("/chat/stream", 200, "data: " + JSON.stringify({
            "type": "done",
            "conversation_id": "c-e",
            "message_id": "m-6",
            "user_message_id": "m-5",
            "content": "Okudum",
            "reasoning": ""
        }) + "\n\n", 10);
        keyClick(Qt.Key_Return);
        tryCompare(chat, "isStreaming", false, 5000);

        // The request names the kept files by the ids of the edited version.
        var bodies = requestsTo("/chat/stream").map(function (r) {
            return JSON.parse(r.body);
        });
        compare(bodies.length, 1);
        compare(bodies[0].content, content);
        compare(bodies[0].parent_id, "m-2");
        compare(bodies[0].attachments, row.sent);

        // The new version shows the kept files, and takes the stored copies' ids once listed.
        compare(chat.messages.count, 4);
        compare(chat.messages.get(2).content, content);
        compare(chipNames(delegateAt(chat, 2), "messageAttachment"), row.shown);
        tryVerify(function () {
            return chat.messages.get(2).messageId === "m-5" && chat.messages.get(2).attachmentsJson === JSON.stringify(copies);
        }, 5000, "the stored version's files");
        compare(chipNames(delegateAt(chat, 2), "messageAttachment"), row.shown);
    }

    // Opening the editor and sending it as it was changes nothing.
    function test_edit_unchanged_sends_nothing() {
        var shell = activeShell();
        var chat = child(shell, "chatPage");
        fakeServer.respond("/conversations/c-u", 200, JSON.stringify({
            "messages": [storedMessage("m-1", "user", "Bak", null, [file("s-1", "dosya.txt", 3)]), storedMessage("m-2", "assistant", "Baktım", "m-1")]
        }));
        shell.currentPage = "chat";
        shell.chatTabOpen = true;
        chat.loadConversation("c-u");
        tryCompare(chat.messages, "count", 2, 5000);
        var input = findChild(openEditor(chat, 0), "messageEditorInput");
        tryVerify(function () {
            return input.activeFocus;
        }, 5000);
        keyClick(Qt.Key_Return);
        compare(chat.editingIndex, -1);
        compare(requestsTo("/chat/stream").length, 0);
        compare(chipNames(delegateAt(chat, 0), "messageAttachment"), ["dosya.txt"]);
    }

    // A stored conversation shows the files of its messages.
    function test_stored_message_chips() {
        var shell = createShell();
        var chat = child(shell, "chatPage");
        fakeServer.respond("/conversations/c-9", 200, JSON.stringify({
            "messages": [{
                    "role": "user",
                    "content": "Bak",
                    "attachments": [{
                            "id": "s-1",
                            "name": "eski.pdf",
                            "type": "application/pdf",
                            "size": 2048
                        }]
                }, {
                    "role": "assistant",
                    "content": "Baktım"
                }]
        }));
        shell.currentPage = "chat";
        shell.chatTabOpen = true;
        chat.loadConversation("c-9");
        tryCompare(chat.messages, "count", 2, 5000);
        var shown = [];
        tryVerify(function () {
            shown = chips(chat, "messageAttachment");
            return shown.length === 1;
        }, 5000);
        compare(findChild(shown[0], "attachmentName").text, "eski.pdf");
        compare(findChild(shown[0], "attachmentDetail").text, "2.0 KB");
    }
}
