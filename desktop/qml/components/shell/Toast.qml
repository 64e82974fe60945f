// A short message centred near the bottom of the window; a new one replaces the shown one.
import QtQuick

Rectangle {
    id: toast

    required property var rootObj
    property string text: ""
    property bool isError: false
    property bool dark: false
    property bool shown: false

    function show(message, error) {
        text = message;
        isError = error === true;
        dark = rootObj.darkTheme;
        shown = true;
        hideTimer.restart();
    }

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: label.implicitWidth + 36
    height: 40
    radius: 12
    opacity: shown ? 1 : 0
    visible: opacity > 0
    color: isError ? (dark ? "#3b1111" : "#fee2e2") : (dark ? "#1d1838" : "#f5f3ff")
    border.color: isError ? "#ef4444" : "#7c3aed"
    border.width: 1

    Behavior on opacity {
        NumberAnimation {
            duration: 160
        }
    }

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: toast.text
        color: toast.dark ? "#f0f0f5" : "#18181b"
        font.pixelSize: 13
    }

    Timer {
        id: hideTimer
        interval: 2800
        onTriggered: toast.shown = false
    }
}
