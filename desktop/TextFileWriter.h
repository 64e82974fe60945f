// Saving a text the interface made (CSV exports) to a file the user chose.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

class TextFileWriter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Writes the text as UTF-8, replacing the file; "" on success, else the reason in plain words.
    Q_INVOKABLE QString write(const QUrl &fileUrl, const QString &text) const;
};
