// Used tokens against a limit: a thin bar coloured as the sidebar's allowance bar, with the numbers.
import QtQuick
import "../../js/adminFormat.js" as AdminFormat
import "../../js/format.js" as Format

Column {
    id: bar

    required property var rootObj
    property real used: 0
    // A negative limit means the limit is not known.
    property real limit: 0
    readonly property bool known: limit >= 0
    readonly property string usageState: known ? AdminFormat.usageState(used, limit) : "ok"
    readonly property real fraction: known ? AdminFormat.share(used, limit) : 0
    readonly property color tint: Format.quotaColour(usageState)

    spacing: 5

    Text {
        objectName: "usageText"
        width: parent.width
        text: Format.shortNumber(bar.used) + " / " + (bar.known ? Format.shortNumber(bar.limit) : "-")
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: bar.usageState === "ok" ? bar.rootObj.theme.textSecondary : bar.tint
        font.pixelSize: 12
    }

    Rectangle {
        width: parent.width
        height: 5
        radius: 2.5
        color: bar.rootObj.darkTheme ? "#23232e" : "#e4e4e7"

        Rectangle {
            objectName: "usageFill"
            width: Math.max(bar.fraction > 0 ? height : 0, parent.width * bar.fraction)
            height: parent.height
            radius: height / 2
            color: bar.tint
        }
    }
}
