// One preference: a label, an optional line under it and a switch at the right.
import QtQuick
import QtQuick.Layouts
import "../common"

Item {
    id: row

    required property var rootObj
    property string label: ""
    property string description: ""
    property bool checked: false
    property bool divider: true
    property alias toggle: toggle

    signal toggled(bool checked)

    implicitHeight: Math.max(52, texts.implicitHeight + 24)

    RowLayout {
        anchors.fill: parent
        spacing: 16

        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 3

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.label
                wrapMode: Text.Wrap
                color: row.rootObj.theme.textPrimary
                font.pixelSize: 13
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                text: row.description
                wrapMode: Text.Wrap
                color: row.rootObj.theme.textMuted
                font.pixelSize: 12
            }
        }

        ToggleSwitch {
            id: toggle
            rootObj: row.rootObj
            checked: row.checked
            onToggled: function (value) {
                row.checked = value;
                row.toggled(value);
            }
        }
    }

    Rectangle {
        visible: row.divider
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: row.rootObj.theme.borderColor
    }
}
