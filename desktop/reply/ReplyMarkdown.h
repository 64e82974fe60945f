// A reply's Markdown (GitHub's dialect, read by md4c without any HTML) cut into its top-level blocks,
// each as the rich text that Qt's text items draw, in the colours of a style.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

struct ReplyStyle {
    QString linkColor = QStringLiteral("#a78bfa");
    QString inlineCodeBackground = QStringLiteral("#262636");
    QString blockCodeBackground = QStringLiteral("#0b0b12");
    QString tableBorderColor = QStringLiteral("#33334a");
    // Space between the blocks inside one drawn piece (a quote's paragraphs, a loose list's items).
    int blockSpacing = 10;
};

// One top-level block. kind: "text" (paragraphs, lists, tables), "heading", "quote" (its contents as
// html), "code" (fenced or indented code: language and code, no html) or "rule".
struct ReplyBlock {
    QString kind;
    QString html;
    QString language;
    QString code;
    int level = 0;
};

// Raw HTML anywhere in the source stays text; an image becomes a link to its address; nothing in the
// result refers to anything that a text item would load.
QList<ReplyBlock> renderReply(const QString &markdown, const ReplyStyle &style);
