// The reply renderer as QML sees it: the style's colours as properties, the blocks of a reply as a list.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtGui/QColor>

class ReplyRenderer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor linkColor MEMBER m_linkColor NOTIFY styleChanged)
    Q_PROPERTY(QColor inlineCodeBackground MEMBER m_inlineCodeBackground NOTIFY styleChanged)
    Q_PROPERTY(QColor blockCodeBackground MEMBER m_blockCodeBackground NOTIFY styleChanged)
    Q_PROPERTY(QColor tableBorderColor MEMBER m_tableBorderColor NOTIFY styleChanged)
    Q_PROPERTY(int blockSpacing MEMBER m_blockSpacing NOTIFY styleChanged)

public:
    using QObject::QObject;

    // [{kind, html, language, code, level}] in reading order (see ReplyBlock).
    Q_INVOKABLE QVariantList blocks(const QString &markdown) const;

Q_SIGNALS:
    void styleChanged();

private:
    QColor m_linkColor {QStringLiteral("#a78bfa")};
    QColor m_inlineCodeBackground {QStringLiteral("#262636")};
    QColor m_blockCodeBackground {QStringLiteral("#0b0b12")};
    QColor m_tableBorderColor {QStringLiteral("#33334a")};
    int m_blockSpacing = 10;
};
