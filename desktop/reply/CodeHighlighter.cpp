// Colours a code block's document through KSyntaxHighlighting.
#include "CodeHighlighter.h"

#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/SyntaxHighlighter>
#include <KSyntaxHighlighting/Theme>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtQuick/QQuickTextDocument>

namespace {

// Loading the definitions' index takes a moment, so it is done once, on the first code block.
KSyntaxHighlighting::Repository &repository()
{
    static KSyntaxHighlighting::Repository instance;
    return instance;
}

// A fence names a language ("C++", "python") or a file ending ("cpp", "py", "sh").
KSyntaxHighlighting::Definition definitionFor(const QString &language)
{
    const QString name = language.trimmed();
    if (name.isEmpty())
        return {};
    KSyntaxHighlighting::Definition found = repository().definitionForName(name);
    // A name that matches no definition is retried as a file ending: "PY" becomes "code.py", which
    // is matched against the definitions' file patterns. If that fails too, the returned
    // definition is invalid.
    if (!found.isValid())
        found = repository().definitionForFileName(QStringLiteral("code.") + name.toLower());
    return found;
}

} // namespace

CodeHighlighter::CodeHighlighter(QObject *parent)
    : QObject(parent)
{
}

CodeHighlighter::~CodeHighlighter()
{
    // The highlighter belongs to the document, so without this it would go on colouring after this
    // object is gone.
    dropHighlighter();
}

void CodeHighlighter::dropHighlighter()
{
    // The pointer is already null if the document went first, and deleting null does nothing.
    // After the delete it reads null again, which is how apply() knows to make a new highlighter.
    delete m_highlighter.data();
}

void CodeHighlighter::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    m_document = document;
    // The old highlighter is tied to the old document and apply() reuses one that exists, so it
    // has to go first.
    dropHighlighter();
    apply();
    Q_EMIT documentChanged();
}

void CodeHighlighter::setLanguage(const QString &language)
{
    if (m_language == language)
        return;
    m_language = language;
    apply();
    Q_EMIT languageChanged();
}

void CodeHighlighter::setThemeName(const QString &name)
{
    if (m_themeName == name)
        return;
    m_themeName = name;
    apply();
    Q_EMIT themeNameChanged();
}

void CodeHighlighter::componentComplete()
{
    m_complete = true;
    apply();
}

void CodeHighlighter::apply()
{
    if (!m_complete)
        return;
    const KSyntaxHighlighting::Definition definition = definitionFor(m_language);
    const QString name = definition.isValid() ? definition.name() : QString();
    // Settled before the document is looked at, so the name is reported even while there is
    // nothing to colour.
    if (name != m_definitionName) {
        m_definitionName = name;
        Q_EMIT definitionChanged();
    }
    if (!definition.isValid() || m_document == nullptr || m_document->textDocument() == nullptr) {
        // Plain: no highlighter, so no formats stay behind from an earlier language.
        dropHighlighter();
        return;
    }
    if (!m_highlighter)
        m_highlighter = new KSyntaxHighlighting::SyntaxHighlighter(m_document->textDocument());
    // An empty or unknown theme name falls back to the dark default.
    KSyntaxHighlighting::Theme theme = repository().theme(m_themeName);
    if (!theme.isValid())
        theme = repository().defaultTheme(KSyntaxHighlighting::Repository::DarkTheme);
    m_highlighter->setTheme(theme);
    m_highlighter->setDefinition(definition);
    // Needed when only the theme changed: formats already laid on the text keep their old colours
    // until it is run through again.
    m_highlighter->rehighlight();
}

QString CodeHighlighter::colourAt(int position) const
{
    if (m_document == nullptr || m_document->textDocument() == nullptr)
        return {};
    // The highlighter's colours sit in each block's layout, not in the document's own character
    // formats. Ranges there count from the block's start: in a block starting at 20, position 23
    // is offset 3, inside a range with start 2 and length 4.
    const QTextBlock block = m_document->textDocument()->findBlock(position);
    if (!block.isValid() || block.layout() == nullptr)
        return {};
    const int offset = position - block.position();
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        if (offset >= range.start && offset < range.start + range.length && range.format.hasProperty(QTextFormat::ForegroundBrush))
            return range.format.foreground().color().name();
    }
    return {};
}
