// A question before a step that cannot be taken back; `confirmed` when the administrator goes on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Dialog {
    id: dialog

    required property var rootObj
    property string message: ""

    signal confirmed

    modal: true
    width: 420
    anchors.centerIn: Overlay.overlay
    padding: 20
    closePolicy: Popup.CloseOnEscape

    function ask(text) {
        message = text;
        open();
        cancelButton.forceActiveFocus();
    }

    background: Rectangle {
        radius: 12
        color: dialog.rootObj.theme.surfaceColor
        border.color: dialog.rootObj.theme.borderColor
    }

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            objectName: "confirmMessage"
            Layout.fillWidth: true
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: dialog.rootObj.theme.textPrimary
            font.pixelSize: 13
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            ConsoleButton {
                id: cancelButton
                objectName: "confirmCancel"
                rootObj: dialog.rootObj
                text: dialog.rootObj.t("admin_cancel")
                onClicked: dialog.close()
            }

            ConsoleButton {
                objectName: "confirmGo"
                rootObj: dialog.rootObj
                primary: true
                text: dialog.rootObj.t("admin_confirm")
                onClicked: {
                    dialog.close();
                    dialog.confirmed();
                }
            }
        }
    }
}
