// One chat message: the user's text as typed, the assistant's as Markdown with its code blocks apart,
// and the reasoning box.
import QtQuick
import QtQuick.Layouts
import "../../js/markdown.js" as Markdown

Item {
    id: bubble

    required property string role
    required property string content
    required property string reasoning
    required property string timestamp
    required property bool estimated
    // The files sent with the message, each {name, size}.
    property var attachments: []
    property bool stopped: false
    property string stoppedLabel: "Durduruldu"
    property string copyLabel: "Kopyala"
    property color linkColor: "#a78bfa"
    property real listWidth: 600
    // A reader made before the bubble (the page's), so the text is drawn as the bubble is created, at
    // its full height; the bubble's own one reads only once the bubble is complete.
    property TextEdit markdownReader: null
    readonly property bool fromUser: role === "user"
    readonly property bool showsStoppedMark: !fromUser && stopped
    readonly property real bubbleWidth: Math.min(listWidth * 0.8, 680)
    // The reply cut at its fenced code blocks; a user's text stays one plain piece. The pieces live in a
    // model that is changed in place, so a growing reply redraws only its last piece.
    readonly property alias segments: segmentModel
    readonly property string monospaceFamily: Qt.platform.os === "windows" ? "Consolas" : "monospace"

    signal copyRequested(string text)

    function updateSegments() {
        var parts = fromUser ? [] : Markdown.segments(content);
        for (var i = 0; i < parts.length; ++i) {
            var part = parts[i];
            if (i >= segmentModel.count) {
                segmentModel.append(part);
                continue;
            }
            var shown = segmentModel.get(i);
            if (shown.kind !== part.kind) {
                segmentModel.set(i, part);
                continue;
            }
            if (shown.text !== part.text)
                segmentModel.setProperty(i, "text", part.text);
            if (shown.language !== part.language)
                segmentModel.setProperty(i, "language", part.language);
            if (shown.code !== part.code)
                segmentModel.setProperty(i, "code", part.code);
        }
        if (segmentModel.count > parts.length)
            segmentModel.remove(parts.length, segmentModel.count - parts.length);
    }

    onContentChanged: updateSegments()
    onRoleChanged: updateSegments()
    Component.onCompleted: updateSegments()

    // Qt's Markdown reader gives links the application palette's colour, which a view cannot set; the
    // document is read once here and drawn from its HTML with the links in the bubble's link colour.
    // The Markdown is already safe (no images, no raw HTML), so the HTML holds nothing to fetch.
    function renderMarkdown(markdown) {
        var reader = markdownReader ? markdownReader : converter;
        reader.textFormat = TextEdit.MarkdownText;
        reader.text = markdown;
        reader.textFormat = TextEdit.RichText;
        var html = reader.text;
        reader.text = "";
        reader.textFormat = TextEdit.PlainText;
        // While the bubble is still being created the reader has not run: nothing to draw yet.
        if (html === markdown)
            return "";
        return Markdown.recolourLinks(html, String(linkColor));
    }

    width: listWidth
    implicitHeight: card.height

    // Reads the Markdown; the HTML it writes carries this font as the text's own.
    ListModel {
        id: segmentModel
    }

    TextEdit {
        id: converter
        visible: false
        textFormat: TextEdit.MarkdownText
        font.pixelSize: 15
    }

    Rectangle {
        id: card
        x: bubble.fromUser ? bubble.width - width : 0
        width: bubble.bubbleWidth
        height: column.implicitHeight + 24
        radius: 14
        color: bubble.fromUser ? "#2a1f5c" : "#14141e"
        border.color: bubble.fromUser ? "#4c3a94" : "#24242f"

        ColumnLayout {
            id: column
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 8

            Row {
                spacing: 8

                Text {
                    textFormat: Text.PlainText
                    text: bubble.fromUser ? "Sen" : "ZINTH"
                    color: bubble.fromUser ? "#c4b5fd" : "#a78bfa"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }

                Text {
                    textFormat: Text.PlainText
                    visible: bubble.timestamp !== ""
                    text: bubble.timestamp
                    color: "#8b8b99"
                    font.pixelSize: 12
                }

                Text {
                    textFormat: Text.PlainText
                    visible: !bubble.fromUser && bubble.estimated
                    text: "• tahmini token"
                    color: "#8b8b99"
                    font.pixelSize: 12
                }
            }

            // The files sent with the message, as chips.
            Flow {
                objectName: "messageAttachments"
                Layout.fillWidth: true
                visible: attachmentRepeater.count > 0
                spacing: 6

                Repeater {
                    id: attachmentRepeater
                    model: bubble.attachments

                    delegate: AttachmentChip {
                        required property var modelData
                        objectName: "messageAttachment"
                        name: modelData.name
                        size: modelData.size
                        dark: true
                    }
                }
            }

            Rectangle {
                id: reasoningBox
                Layout.fillWidth: true
                visible: !bubble.fromUser && bubble.reasoning !== ""
                implicitHeight: reasoningColumn.implicitHeight + 16
                radius: 10
                color: "#1b1b28"
                border.color: "#2c2c3c"

                Column {
                    id: reasoningColumn
                    x: 10
                    y: 8
                    width: parent.width - 20
                    spacing: 4

                    Text {
                        textFormat: Text.PlainText
                        text: "Düşünce süreci"
                        color: "#a78bfa"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }

                    Text {
                        width: parent.width
                        text: bubble.reasoning
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: "#a1a1b5"
                        font.pixelSize: 13
                        font.italic: true
                    }
                }
            }

            TextEdit {
                id: userBody
                objectName: "userBody"
                Layout.fillWidth: true
                visible: bubble.fromUser
                text: bubble.fromUser ? bubble.content : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                color: "#e8e8ee"
                selectionColor: "#7c3aed"
                font.pixelSize: 15
            }

            Repeater {
                model: segmentModel

                // Only the piece a segment needs is created: a Markdown text or a code block.
                delegate: Loader {
                    id: segment
                    required property string kind
                    required property string text
                    required property string language
                    required property string code
                    Layout.fillWidth: true
                    sourceComponent: kind === "code" ? codeComponent : markdownComponent

                    Component {
                        id: markdownComponent

                        // Read-only but selectable: the reply's text is chosen with the mouse and copied
                        // with Ctrl+C.
                        TextEdit {
                            id: markdownText
                            objectName: "markdownText"
                            // The segment as safe Markdown, and drawn as the document Qt's reader makes of it.
                            readonly property string source: Markdown.safeText(segment.text)
                            width: segment.width
                            textFormat: TextEdit.RichText
                            wrapMode: TextEdit.Wrap
                            readOnly: true
                            selectByMouse: true
                            selectionColor: "#7c3aed"
                            color: "#e8e8ee"
                            font.pixelSize: 15
                            // The reader converts only once everything is complete, hence the first
                            // drawing a moment later.
                            function render() {
                                // A later call may come after the bubble has gone.
                                if (!bubble)
                                    return;
                                if (source === "") {
                                    text = "";
                                    return;
                                }
                                var html = bubble.renderMarkdown(source);
                                if (html !== "")
                                    text = html;
                                else
                                    Qt.callLater(render);
                            }
                            onSourceChanged: render()
                            Component.onCompleted: render()
                            onLinkActivated: function (link) {
                                if (Markdown.isOpenableLink(link))
                                    Qt.openUrlExternally(link);
                            }

                            HoverHandler {
                                enabled: markdownText.hoveredLink !== ""
                                cursorShape: Qt.PointingHandCursor
                            }
                        }
                    }

                    Component {
                        id: codeComponent

                        Rectangle {
                            objectName: "codeBlock"
                            width: segment.width
                            implicitHeight: codeHeader.height + codeText.implicitHeight + 16
                            radius: 8
                            color: "#0b0b12"
                            border.color: "#2c2c3c"

                            Item {
                                id: codeHeader
                                width: parent.width
                                height: 28

                                Text {
                                    objectName: "codeLanguage"
                                    anchors.left: parent.left
                                    anchors.leftMargin: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: segment.language !== "" ? segment.language : "code"
                                    textFormat: Text.PlainText
                                    color: "#8b8b99"
                                    font.pixelSize: 12
                                    font.family: bubble.monospaceFamily
                                }

                                MessageAction {
                                    objectName: "copyCodeButton"
                                    anchors.right: parent.right
                                    anchors.rightMargin: 6
                                    anchors.verticalCenter: parent.verticalCenter
                                    label: bubble.copyLabel
                                    onClicked: bubble.copyRequested(segment.code)
                                }

                                Rectangle {
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    height: 1
                                    color: "#2c2c3c"
                                }
                            }

                            TextEdit {
                                id: codeText
                                objectName: "codeText"
                                x: 10
                                y: codeHeader.height + 8
                                width: parent.width - 20
                                text: segment.code
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.WrapAnywhere
                                readOnly: true
                                selectByMouse: true
                                color: "#e4e4ef"
                                selectionColor: "#7c3aed"
                                font.family: bubble.monospaceFamily
                                font.pixelSize: 13
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "stoppedMark"
                textFormat: Text.PlainText
                visible: bubble.showsStoppedMark
                text: "■ " + bubble.stoppedLabel
                color: "#f59e0b"
                font.pixelSize: 12
            }
        }
    }
}
