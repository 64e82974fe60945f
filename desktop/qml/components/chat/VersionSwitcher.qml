// "‹ 2/3 ›" under a message that has versions: steps to the version before or after it.
import QtQuick

Row {
    id: switcher

    required property int version
    required property int versions
    // Whether the version on either side can be reached (its message is known).
    property bool canPrevious: version > 1
    property bool canNext: version < versions
    property bool onDark: true
    property string previousLabel: "Önceki sürüm"
    property string nextLabel: "Sonraki sürüm"
    readonly property bool focusInside: previousButton.activeFocus || nextButton.activeFocus

    // -1 for the version before, +1 for the one after.
    signal stepRequested(int step)

    spacing: 2
    height: 24

    MessageAction {
        id: previousButton
        objectName: "previousVersionButton"
        enabled: switcher.canPrevious
        opacity: enabled ? 1 : 0.4
        onDark: switcher.onDark
        label: "‹"
        Accessible.name: switcher.previousLabel
        onClicked: switcher.stepRequested(-1)
    }

    Text {
        objectName: "versionLabel"
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: switcher.version + "/" + switcher.versions
        color: switcher.onDark ? "#c4c4d4" : "#4a4a55"
        font.pixelSize: 12
    }

    MessageAction {
        id: nextButton
        objectName: "nextVersionButton"
        enabled: switcher.canNext
        opacity: enabled ? 1 : 0.4
        onDark: switcher.onDark
        label: "›"
        Accessible.name: switcher.nextLabel
        onClicked: switcher.stepRequested(1)
    }
}
