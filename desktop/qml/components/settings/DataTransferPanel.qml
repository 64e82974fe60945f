// The user's own data: all of it exported as one JSON file, and an export (or one conversation's JSON) imported
// back as new conversations.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtCore
import Zinth.Files
import "../../js/api.js" as Api
import "../common"
import "../chat"

ColumnLayout {
    id: panel
    objectName: "dataTransferPanel"

    required property var rootObj
    property string token: ""
    property bool importing: false
    // The last import's outcome for the line under the buttons.
    property string statusText: ""
    // The backend's bound for an import body.
    readonly property real maxImportBytes: 64 * 1024 * 1024
    property alias exporter: exporter

    // Without fileUrl the open dialog asks for the file.
    function importFrom(fileUrl) {
        if (!fileUrl) {
            openDialog.open();
            return;
        }
        var read = TextFiles.read(fileUrl, maxImportBytes);
        if (read.error !== "") {
            statusText = "Dosya okunamadı: " + read.error;
            rootObj.showToast(statusText, true);
            return;
        }
        importing = true;
        statusText = "İçe aktarılıyor...";
        Api.importData(token, read.text, function (error, data) {
            importing = false;
            if (error) {
                statusText = "İçe aktarılamadı: " + error;
                rootObj.showToast(statusText, true);
                return;
            }
            var count = data && data.imported ? data.imported.conversations : 0;
            statusText = count + " sohbet içe aktarıldı.";
            rootObj.showToast(statusText, false);
            rootObj.conversationsChanged();
        });
    }

    spacing: 12

    RowLayout {
        spacing: 10

        ActionButton {
            objectName: "exportAllButton"
            rootObj: panel.rootObj
            primary: true
            icon: "download"
            label: "Tüm verilerimi dışa aktar"
            enabled: !exporter.busy
            onClicked: exporter.exportMyData()
        }

        ActionButton {
            objectName: "importButton"
            rootObj: panel.rootObj
            icon: "upload"
            label: "İçe aktar"
            enabled: !panel.importing
            onClicked: panel.importFrom()
        }
    }

    Text {
        objectName: "dataTransferStatus"
        Layout.fillWidth: true
        visible: panel.statusText !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: panel.statusText
        color: panel.rootObj.theme.textSecondary
        font.pixelSize: 13
    }

    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: "İçe aktarma yeni sohbetler oluşturur; mevcut sohbetlerinize dokunmaz. Hatalı bir dosyada hiçbir şey içe aktarılmaz."
        color: panel.rootObj.theme.textMuted
        font.pixelSize: 12
    }

    ConversationExport {
        id: exporter
        rootObj: panel.rootObj
        token: panel.token
    }

    FileDialog {
        id: openDialog
        objectName: "importOpenDialog"
        fileMode: FileDialog.OpenFile
        nameFilters: ["JSON (*.json)"]
        currentFolder: StandardPaths.writableLocation(StandardPaths.DocumentsLocation)
        onAccepted: panel.importFrom(selectedFile)
    }
}
