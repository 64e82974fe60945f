// Reading a file the user attaches to a message (picked, dropped or pasted) so the interface can upload it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

class LocalFileReader : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // {"name", "size", "type", "data" (the bytes, an ArrayBuffer in QML)} of a local file, or {"name",
    // "error"} with the error "directory", "too_large" (over maxBytes, not read) or "unreadable".
    Q_INVOKABLE QVariantMap read(const QUrl &fileUrl, qint64 maxBytes) const;
    // The files directly inside a local folder (no hidden ones, no subfolders), by name.
    Q_INVOKABLE QVariantList filesIn(const QUrl &folderUrl) const;
    // The local files on the clipboard (copied in a file manager); empty when it holds none.
    Q_INVOKABLE QVariantList clipboardFiles() const;
    // The clipboard holds a picture and no files, as after a screenshot.
    Q_INVOKABLE bool clipboardHasImage() const;
};
