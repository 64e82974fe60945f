// A code block of a reply: the fence's language, a copy button and the code, coloured for its language
// by KSyntaxHighlighting (plain when the language is unknown).
import QtQuick
import Zinth.Reply

Rectangle {
    id: block

    required property string language
    required property string code
    property color background: "#0b0b12"
    property color borderColor: "#2c2c3c"
    // KSyntaxHighlighting's theme by name.
    property string codeTheme: "Breeze Dark"
    property string copyLabel: "Kopyala"
    property string monospaceFamily: "monospace"
    readonly property alias highlighter: highlighter

    signal copyRequested(string text)

    objectName: "codeBlock"
    implicitHeight: header.height + codeText.implicitHeight + 16
    radius: 8
    color: background
    border.color: borderColor

    Item {
        id: header
        width: parent.width
        height: 28

        Text {
            objectName: "codeLanguage"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: block.language !== "" ? block.language : "code"
            textFormat: Text.PlainText
            color: "#8b8b99"
            font.pixelSize: 12
            font.family: block.monospaceFamily
        }

        MessageAction {
            objectName: "copyCodeButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            label: block.copyLabel
            onClicked: block.copyRequested(block.code)
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: block.borderColor
        }
    }

    TextEdit {
        id: codeText
        objectName: "codeText"
        x: 10
        y: header.height + 8
        width: parent.width - 20
        text: block.code
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        readOnly: true
        selectByMouse: true
        color: "#e4e4ef"
        selectionColor: "#7c3aed"
        font.family: block.monospaceFamily
        font.pixelSize: 13
    }

    CodeHighlighter {
        id: highlighter
        document: codeText.textDocument
        language: block.language
        themeName: block.codeTheme
    }
}
