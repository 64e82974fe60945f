// A block quote of a reply: its contents beside a bar.
import QtQuick

Item {
    id: quote

    required property string html
    property color barColor: "#6d4bd8"
    property color textColor: "#b4b4c6"

    objectName: "quoteBlock"
    implicitHeight: body.implicitHeight

    Rectangle {
        objectName: "quoteBar"
        width: 3
        height: parent.height
        radius: 1.5
        color: quote.barColor
    }

    ReplyText {
        id: body
        x: 14
        width: parent.width - x
        html: quote.html
        color: quote.textColor
    }
}
