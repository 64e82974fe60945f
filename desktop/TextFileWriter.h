// Saving a text the interface made (CSV and conversation exports) to a file the user chose, and reading one
// back (an import).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

class TextFileWriter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Writes the text as UTF-8, replacing the file; "" on success, else the reason in plain words.
    Q_INVOKABLE QString write(const QUrl &fileUrl, const QString &text) const;
    // {"text", "error"}: the file's UTF-8 text, or the reason it could not be read (also when it holds more
    // than maxBytes).
    Q_INVOKABLE QVariantMap read(const QUrl &fileUrl, qint64 maxBytes) const;
};
