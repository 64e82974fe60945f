// Saves a CSV text through the system's save dialog; the outcome is shown as a toast.
import QtQuick
import QtQuick.Dialogs
import QtCore
import Zinth.Files

Item {
    id: exporter

    required property var rootObj
    property string pendingText: ""
    // The last outcome: "" after a success, else the reason.
    property string lastError: ""

    // Asks where to save `text`, proposing `fileName` in the documents folder.
    function save(fileName, text) {
        pendingText = text;
        dialog.selectedFile = StandardPaths.writableLocation(StandardPaths.DocumentsLocation) + "/" + fileName;
        dialog.open();
    }

    function writeTo(fileUrl, text) {
        lastError = TextFiles.write(fileUrl, text);
        if (lastError === "")
            rootObj.showToast(rootObj.t("admin_export_done") + decodeURIComponent(String(fileUrl).replace(/^file:\/\//, "")), false);
        else
            rootObj.showToast(rootObj.t("admin_export_failed") + lastError, true);
        return lastError === "";
    }

    FileDialog {
        id: dialog
        fileMode: FileDialog.SaveFile
        defaultSuffix: "csv"
        nameFilters: ["CSV (*.csv)"]
        onAccepted: exporter.writeTo(selectedFile, exporter.pendingText)
    }
}
