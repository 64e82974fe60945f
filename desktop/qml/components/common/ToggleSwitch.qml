// An on/off switch drawn in the product's colours; it reports each flip with the new position.
import QtQuick

Rectangle {
    id: toggle

    required property var rootObj
    property bool checked: false

    signal toggled(bool checked)

    function flip() {
        checked = !checked;
        toggled(checked);
    }

    implicitWidth: 38
    implicitHeight: 22
    radius: height / 2
    color: checked ? "#7c3aed" : (rootObj.darkTheme ? "#2a2a36" : "#e4e4e7")
    Accessible.role: Accessible.CheckBox
    Accessible.checked: checked

    Behavior on color {
        ColorAnimation {
            duration: 120
        }
    }

    Rectangle {
        width: toggle.height - 6
        height: width
        radius: width / 2
        y: 3
        x: toggle.checked ? toggle.width - width - 3 : 3
        color: "#ffffff"

        Behavior on x {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutCubic
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.flip()
    }
}
