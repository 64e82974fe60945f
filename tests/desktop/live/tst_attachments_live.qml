// A file in a message through the real backend: a PDF made here is read from disk, uploaded, its text
// extracted by the backend and sent inside the user's message to the offline gateway, which quotes it.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "AttachmentsLive"
    when: windowShown

    function findAll(item, name, found) {
        if (!item)
            return found;
        if (item.objectName === name && item.visible)
            found.push(item);
        for (var i = 0; i < item.children.length; ++i)
            findAll(item.children[i], name, found);
        return found;
    }

    function test_pdf_text_reaches_the_gateway() {
        var shell = createTemporaryObject(shellComponent, testCase);
        verify(shell !== null);
        tryVerify(function () {
            return shell.sessionToken !== "";
        }, 15000, "signed in by itself");
        shell.currentPage = "chat";
        shell.chatTabOpen = true;
        var chat = findChild(shell.contentItem, "chatPage");
        var composer = chat.composer;

        composer.addFile(liveSystem.writePdf("rapor.pdf", "Kirmizi fener 4711 yaniyor"), "");
        tryVerify(function () {
            return composer.attachedFiles.length === 1 && composer.attachedFiles[0].phase === "ready";
        }, 15000, "the PDF was uploaded: " + JSON.stringify(composer.attachedFiles));
        compare(composer.attachedFiles[0].type, "application/pdf");

        composer.setText("Özetle");
        composer.submit();
        tryCompare(chat, "isStreaming", false, 30000);
        // The offline gateway quotes the start of the user's message it got: the PDF's text in its frame.
        var reply = chat.messages.get(chat.messages.count - 1).content;
        verify(reply.indexOf("Attached file: rapor.pdf") >= 0, reply);
        verify(reply.indexOf("Kirmizi fener 4711") >= 0, reply);

        // Stored with its file, which the listing names; the sent message shows it as a chip.
        var answer = liveSystem.api("GET", "/conversations/" + chat.currentConversationId, shell.sessionToken);
        compare(answer.status, 200);
        var user = answer.body.messages[0];
        compare(user.content, "Özetle");
        compare(user.attachments.length, 1);
        compare(user.attachments[0].name, "rapor.pdf");
        compare(user.attachments[0].type, "application/pdf");
        var chips = findAll(chat, "messageAttachment", []);
        compare(chips.length, 1);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
