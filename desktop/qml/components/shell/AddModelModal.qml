// A form for naming a custom model endpoint; models are routed by the backend, so nothing is stored.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: modal

    required property var rootObj
    readonly property bool dark: rootObj.darkTheme

    function add() {
        var name = nameField.text.trim();
        if (name === "") {
            rootObj.showToast("Lütfen bir model adı girin.", true);
            return;
        }
        rootObj.showToast("Model eklendi: " + name, false);
        close();
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: {
        nameField.text = "";
        endpointField.text = "";
        nameField.forceActiveFocus();
    }

    Overlay.modal: Rectangle {
        color: modal.dark ? "#99000000" : "#4d000000"
    }

    background: Rectangle {
        radius: 14
        color: modal.dark ? "#14141c" : "#ffffff"
        border.color: modal.dark ? "#23232e" : "#e4e4e7"
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            textFormat: Text.PlainText
            text: "Model Ekle"
            color: modal.dark ? "#f0f0f5" : "#18181b"
            font.pixelSize: 17
            font.weight: Font.Bold
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "ZINTH modelleri yerel Ambrel ağ geçidi üzerinden yönlendirir."
            color: modal.dark ? "#9d9da8" : "#6e6e78"
            font.pixelSize: 13
        }

        TextField {
            id: nameField
            Layout.fillWidth: true
            placeholderText: "Model adı"
            onAccepted: modal.add()
        }

        TextField {
            id: endpointField
            Layout.fillWidth: true
            placeholderText: "http://127.0.0.1:31415"
            onAccepted: modal.add()
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            Button {
                text: "Vazgeç"
                onClicked: modal.close()
            }

            Button {
                text: "Ekle"
                highlighted: true
                onClicked: modal.add()
            }
        }
    }
}
