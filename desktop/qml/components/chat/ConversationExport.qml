// Fetches an export from the backend (one conversation as Markdown or JSON, or all of the user's data) and
// saves it through the system's save dialog; the outcome is shown as a toast.
import QtQuick
import QtQuick.Dialogs
import QtCore
import Zinth.Files
import "../../js/api.js" as Api

Item {
    id: exporter

    required property var rootObj
    property string token: ""
    property string pendingText: ""
    // The last outcome: "" after a success, else the reason.
    property string lastError: ""
    property bool busy: false
    // Where the save dialog proposed to put the last file.
    property string proposedFile: ""

    // A file name from a title: characters that no file system takes and spaces become dashes; never empty.
    function fileNameFor(title, suffix) {
        var base = String(title ? title : "").trim().replace(/[\\\/:*?"<>|\x00-\x1f\s.]+/g, "-").replace(/^-+|-+$/g, "").substring(0, 60);
        return (base !== "" ? base : "sohbet") + "." + suffix;
    }

    // Without fileUrl the save dialog asks where the file goes.
    function exportConversation(id, title, format, fileUrl) {
        fetchAndSave(function (done) {
            Api.exportConversation(token, id, format, done);
        }, fileNameFor(title, format), format, fileUrl);
    }

    function exportMyData(fileUrl) {
        var day = new Date().toISOString().substring(0, 10);
        fetchAndSave(function (done) {
            Api.exportMyData(token, done);
        }, "zinth-verilerim-" + day + ".json", "json", fileUrl);
    }

    function fetchAndSave(fetch, fileName, suffix, fileUrl) {
        if (!token || busy)
            return;
        busy = true;
        fetch(function (error, text) {
            // The window may have closed while the export was on its way.
            if (!exporter)
                return;
            busy = false;
            if (error) {
                lastError = error;
                rootObj.showToast("Dışa aktarılamadı: " + error, true);
                return;
            }
            if (fileUrl) {
                writeTo(fileUrl, text);
                return;
            }
            pendingText = text;
            dialog.defaultSuffix = suffix;
            dialog.nameFilters = suffix === "md" ? ["Markdown (*.md)"] : ["JSON (*.json)"];
            proposedFile = StandardPaths.writableLocation(StandardPaths.DocumentsLocation) + "/" + fileName;
            dialog.selectedFile = proposedFile;
            dialog.open();
        });
    }

    function writeTo(fileUrl, text) {
        lastError = TextFiles.write(fileUrl, text);
        pendingText = "";
        if (lastError === "")
            rootObj.showToast("Kaydedildi: " + decodeURIComponent(String(fileUrl).replace(/^file:\/\//, "")), false);
        else
            rootObj.showToast("Dosya yazılamadı: " + lastError, true);
        return lastError === "";
    }

    FileDialog {
        id: dialog
        objectName: "exportSaveDialog"
        fileMode: FileDialog.SaveFile
        onAccepted: exporter.writeTo(selectedFile, exporter.pendingText)
        onRejected: exporter.pendingText = ""
    }
}
