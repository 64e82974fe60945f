// A modal question with a cancel and a confirming (destructive) button; openFor(value) remembers
// what the answer is about and confirmed(value) hands it back.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: dialog

    required property var rootObj
    property string title: ""
    property string message: ""
    property string confirmLabel: rootObj.t("delete")
    property var subject: null

    signal confirmed(var value)

    function openFor(value) {
        subject = value;
        open();
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 400
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 22

    background: Rectangle {
        radius: 14
        color: dialog.rootObj.theme.surfaceColor
        border.color: dialog.rootObj.theme.borderColor
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            objectName: "confirmTitle"
            Layout.fillWidth: true
            text: dialog.title
            textFormat: Text.PlainText
            color: dialog.rootObj.theme.textPrimary
            font.pixelSize: 16
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }

        Text {
            Layout.fillWidth: true
            text: dialog.message
            textFormat: Text.PlainText
            color: dialog.rootObj.theme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            DialogButton {
                objectName: "confirmCancelButton"
                rootObj: dialog.rootObj
                label: dialog.rootObj.t("cancel")
                onClicked: dialog.close()
            }

            DialogButton {
                objectName: "confirmButton"
                rootObj: dialog.rootObj
                label: dialog.confirmLabel
                destructive: true
                onClicked: {
                    var value = dialog.subject;
                    dialog.close();
                    dialog.confirmed(value);
                }
            }
        }
    }
}
