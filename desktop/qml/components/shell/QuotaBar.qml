// The signed-in user's monthly allowance: remaining tokens and a thin bar of the used share, coloured by status.
import QtQuick
import "../../js/format.js" as Format

Item {
    id: bar

    required property var rootObj
    // The backend's quota snapshot, or null before the first answer.
    property var snapshot: null
    readonly property real share: Format.quotaShare(snapshot)
    readonly property color tint: Format.quotaColour(snapshot ? snapshot.status : "ok")
    readonly property string remainingText: Format.quotaRemainingText(snapshot)
    // For the tooltip of whatever row holds the bar.
    readonly property string tooltipText: snapshot && snapshot.resetDescription ? Format.groupedNumber(snapshot.used) + " / " + Format.groupedNumber(snapshot.limit) + " token • Yenilenme: " + snapshot.resetDescription : ""

    implicitHeight: snapshot ? 4 : 0
    visible: snapshot !== null

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: bar.rootObj.darkTheme ? "#23232e" : "#e4e4e7"

        Rectangle {
            objectName: "quotaFill"
            width: Math.max(bar.share > 0 ? height : 0, parent.width * bar.share)
            height: parent.height
            radius: height / 2
            color: bar.tint

            Behavior on width {
                NumberAnimation {
                    duration: 250
                    easing.type: Easing.OutCubic
                }
            }
        }
    }
}
