// Colours the code of a text item's document by the language of its fence, through KSyntaxHighlighting;
// a language it does not know leaves the code plain.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/QQmlParserStatus>
#include <QtQuick/QQuickTextDocument>

namespace KSyntaxHighlighting {
class SyntaxHighlighter;
}

class CodeHighlighter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    // A theme of KSyntaxHighlighting by name, such as "Breeze Dark".
    Q_PROPERTY(QString themeName READ themeName WRITE setThemeName NOTIFY themeNameChanged)
    // The name of the definition the language was found as; "" when the code stays plain.
    Q_PROPERTY(QString definitionName READ definitionName NOTIFY definitionChanged)

public:
    explicit CodeHighlighter(QObject *parent = nullptr);
    ~CodeHighlighter() override;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    QString language() const { return m_language; }
    void setLanguage(const QString &language);
    QString themeName() const { return m_themeName; }
    void setThemeName(const QString &name);
    QString definitionName() const { return m_definitionName; }

    // The colour the drawn document gives the character at position ("#rrggbb"), "" where it has none.
    Q_INVOKABLE QString colourAt(int position) const;

    void classBegin() override { }
    // The properties are set one by one while the item is made; the code is coloured once, after.
    void componentComplete() override;

Q_SIGNALS:
    void documentChanged();
    void languageChanged();
    void themeNameChanged();
    void definitionChanged();

private:
    void apply();

    QPointer<QQuickTextDocument> m_document;
    QString m_language;
    QString m_themeName;
    QString m_definitionName;
    bool m_complete = false;
    // Owned by the document it colours, which may go first.
    QPointer<KSyntaxHighlighting::SyntaxHighlighter> m_highlighter;
    void dropHighlighter();
};
