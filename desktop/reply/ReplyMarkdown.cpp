// A reply's Markdown cut into top-level blocks of rich text, through md4c's callbacks.
#include "ReplyMarkdown.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>

#include <md4c.h>

namespace {

// GitHub's dialect; raw HTML, as a block or inline, is read as plain text.
constexpr unsigned kParserFlags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;

// Font size in pixels by heading level, indexed by level - 1; levels 4 to 6 share one size.
const int kHeadingPixels[] = {22, 19, 17, 15, 15, 15};

// Escapes for both element content and double-quoted attributes, hence the quote as well. Going
// byte by byte is sound for UTF-8, since the bytes of a multi-byte character never equal one of
// these ASCII signs.
void appendEscaped(QByteArray &out, const char *text, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        switch (text[i]) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        default:
            out.append(text[i]);
        }
    }
}

// md4c hands an entity over as it was written; one of the well-formed kinds is passed on for Qt's
// reader to resolve, anything else is shown as written.
void appendEntity(QByteArray &out, const char *text, qsizetype size)
{
    // The length limits bound what is passed on: "&#65;" goes through as it is, while
    // "&#12345678;" has eight digits and comes out as "&amp;#12345678;", shown literally.
    static const QRegularExpression wellFormed(
        QStringLiteral("^&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});$"));
    const QByteArray entity(text, size);
    if (wellFormed.match(QString::fromLatin1(entity)).hasMatch())
        out.append(entity);
    else
        appendEscaped(out, text, size);
}

// Joins an md4c attribute (a link's or image's address) into text that is already HTML-escaped, so
// callers put it into href or content without escaping it again. An absent attribute gives an
// empty result.
QByteArray attributeText(const MD_ATTRIBUTE &attribute)
{
    QByteArray out;
    if (attribute.text == nullptr)
        return out;
    // The offsets hold one entry more than the types, the last being the full size, so i + 1 is
    // valid inside the loop. "a&amp;b" has size 7 and offsets 0, 1, 6, 7: pieces of 1, 5 and 1
    // bytes, the middle one an entity.
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const char *start = attribute.text + attribute.substr_offsets[i];
        const qsizetype size = qsizetype(attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            appendEntity(out, start, size);
            break;
        case MD_TEXT_NULLCHAR:
            out.append("\xEF\xBF\xBD");
            break;
        default:
            appendEscaped(out, start, size);
        }
    }
    return out;
}

// An autolink without a scheme ("www.…", "name@host") gets the one it stands for.
QByteArray autolinkTarget(const QByteArray &href)
{
    // Tested before the "@", so a full address that merely contains one is not turned into a mail
    // link.
    if (href.contains("://") || href.startsWith("mailto:"))
        return href;
    if (href.contains('@'))
        return "mailto:" + href;
    return "http://" + href;
}

// Collects ReplyBlocks from md4c's callbacks. A block directly under the document becomes a piece
// of its own; what lies deeper is appended as HTML to the piece that is open. The callbacks return
// 0 throughout, because any other value makes md4c stop parsing.
class Walker {
public:
    explicit Walker(const ReplyStyle &style)
        : m_style(style)
    {
    }

    // Finished pieces in document order; endPiece is the one place that adds to it.
    QList<ReplyBlock> blocks;

    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        if (type == MD_BLOCK_DOC)
            return 0;
        // The depth is tested before it is raised. For a quote holding a paragraph, the quote
        // arrives at 0 and begins a piece, the paragraph arrives at 1 and is nested.
        if (m_depth++ == 0)
            beginPiece(type, detail);
        else
            openNested(type, detail);
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type, void *detail)
    {
        Q_UNUSED(detail);
        if (type == MD_BLOCK_DOC)
            return 0;
        // Lowered before the test, mirroring enterBlock, so the block that began the piece is the
        // one that ends it.
        if (--m_depth == 0)
            endPiece(type);
        else
            closeNested(type);
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        switch (type) {
        case MD_SPAN_EM:
            m_html.append("<i>");
            break;
        case MD_SPAN_STRONG:
            m_html.append("<b>");
            break;
        case MD_SPAN_DEL:
            m_html.append("<s>");
            break;
        case MD_SPAN_U:
            m_html.append("<u>");
            break;
        case MD_SPAN_CODE:
            m_html.append("<span style=\"font-family:monospace;background-color:" + colour(m_style.inlineCodeBackground)
                + ";\">");
            break;
        case MD_SPAN_A: {
            const auto *link = static_cast<MD_SPAN_A_DETAIL *>(detail);
            QByteArray href = attributeText(link->href);
            if (link->is_autolink)
                href = autolinkTarget(href);
            openLink(href);
            break;
        }
        case MD_SPAN_IMG: {
            // Never an image: a link to its address, labelled with its alt text (or the address).
            const auto *image = static_cast<MD_SPAN_IMG_DETAIL *>(detail);
            const QByteArray source = attributeText(image->src);
            // Alt text can itself contain an image. Only the outermost one opens a link, but each
            // is recorded so that leaveSpan can match them up.
            if (m_imageLevel++ == 0)
                openLink(source);
            // Recorded after openLink, so that labelStart lies behind the opening tag; taken
            // earlier, an empty label could not be recognised.
            m_images.append({source, m_html.size()});
            break;
        }
        default:
            break;
        }
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type, void *detail)
    {
        Q_UNUSED(detail);
        switch (type) {
        case MD_SPAN_EM:
            m_html.append("</i>");
            break;
        case MD_SPAN_STRONG:
            m_html.append("</b>");
            break;
        case MD_SPAN_DEL:
            m_html.append("</s>");
            break;
        case MD_SPAN_U:
            m_html.append("</u>");
            break;
        case MD_SPAN_CODE:
            m_html.append("</span>");
            break;
        case MD_SPAN_A:
            closeLink();
            break;
        case MD_SPAN_IMG: {
            const Image image = m_images.takeLast();
            // Nothing was written since the image opened, for example labelStart 120 and size
            // still 120, so there is no alt text and the already escaped address serves as label.
            if (m_html.size() == image.labelStart)
                m_html.append(image.source);
            if (--m_imageLevel == 0)
                closeLink();
            break;
        }
        default:
            break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const char *text, MD_SIZE size)
    {
        // A top-level code block is kept as raw characters, without escaping, because it leaves in
        // the block's code field and not as HTML.
        if (m_inCodePiece) {
            m_code.append(text, size);
            return 0;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR:
            m_html.append("\xEF\xBF\xBD");
            break;
        case MD_TEXT_BR:
            m_html.append("<br/>");
            break;
        case MD_TEXT_SOFTBR:
            // A soft break is just a line wrap in the source and reads as a space; inside a nested
            // pre element it has to stay a line break.
            m_html.append(m_nestedCode > 0 ? "\n" : " ");
            break;
        case MD_TEXT_ENTITY:
            appendEntity(m_html, text, size);
            break;
        default:
            // Code (and, were it ever enabled, raw HTML) is shown as the characters it is.
            appendEscaped(m_html, text, size);
        }
        return 0;
    }

private:
    // An image whose end has not come yet: its escaped address, and the length of m_html where its
    // label begins.
    struct Image {
        QByteArray source;
        qsizetype labelStart = 0;
    };

    // The value goes into style attributes unescaped, so the style has to hold plain colour values
    // such as "#rrggbb".
    static QByteArray colour(const QString &name) { return name.toLatin1(); }

    void beginPiece(MD_BLOCKTYPE type, void *detail)
    {
        // Starts the piece from nothing. The list, link and image counters are not reset: each
        // enter is paired with a leave, so they are back at 0 between pieces.
        m_piece = ReplyBlock {};
        m_html.clear();
        m_code.clear();
        m_pieceHasBlock = false;
        switch (type) {
        case MD_BLOCK_CODE: {
            const auto *code = static_cast<MD_BLOCK_CODE_DETAIL *>(detail);
            m_piece.kind = QStringLiteral("code");
            m_piece.language = QString::fromUtf8(code->lang.text, code->lang.size);
            // Sends text() to m_code until endPiece clears it; m_html stays empty for this piece.
            m_inCodePiece = true;
            return;
        }
        case MD_BLOCK_H: {
            const unsigned level = static_cast<MD_BLOCK_H_DETAIL *>(detail)->level;
            m_piece.kind = QStringLiteral("heading");
            m_piece.level = int(level);
            // The level is clamped to 1 to 6 before it becomes an index: level 2 reads entry 1, 19
            // pixels.
            m_html.append("<p style=\"margin:0;font-size:" + QByteArray::number(kHeadingPixels[qBound(1u, level, 6u) - 1])
                + "px;font-weight:600;\">");
            return;
        }
        case MD_BLOCK_QUOTE:
            // No tag is written for the quote itself: the kind tells the interface, and the HTML
            // holds just the blocks inside.
            m_piece.kind = QStringLiteral("quote");
            return;
        case MD_BLOCK_HR:
            m_piece.kind = QStringLiteral("rule");
            return;
        default:
            m_piece.kind = QStringLiteral("text");
            // Paragraphs, lists and tables use the same tags as nested ones; m_pieceHasBlock is
            // still false, so they start without a top margin.
            openNested(type, detail);
        }
    }

    void endPiece(MD_BLOCKTYPE type)
    {
        if (m_inCodePiece) {
            // Every line of a code block ends with a line break; the last one is no part of the code.
            if (m_code.endsWith('\n'))
                m_code.chop(1);
            m_piece.code = QString::fromUtf8(m_code);
            m_inCodePiece = false;
        } else if (type == MD_BLOCK_H) {
            m_html.append("</p>");
        } else if (type != MD_BLOCK_QUOTE && type != MD_BLOCK_HR) {
            // Closes what beginPiece opened through openNested; quotes and rules opened no tag.
            closeNested(type);
        }
        m_piece.html = QString::fromUtf8(m_html);
        blocks.append(m_piece);
    }

    // The space above a block inside a piece: none for the first, the style's spacing after that.
    QByteArray margins(bool spaced)
    {
        // Calling this also marks the piece as begun, so it is called once for each block, as its
        // tag is written. With a blockSpacing of 8, the first paragraph gets 0 and the second 8.
        const bool first = !m_pieceHasBlock;
        m_pieceHasBlock = true;
        return "margin-top:" + QByteArray::number(first || !spaced ? 0 : m_style.blockSpacing) + "px;margin-bottom:0px;";
    }

    void openNested(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_P:
            m_html.append("<p style=\"" + margins(true) + "\">");
            break;
        case MD_BLOCK_H: {
            const unsigned level = static_cast<MD_BLOCK_H_DETAIL *>(detail)->level;
            m_html.append("<p style=\"" + margins(true) + "font-size:"
                + QByteArray::number(kHeadingPixels[qBound(1u, level, 6u) - 1]) + "px;font-weight:600;\">");
            break;
        }
        case MD_BLOCK_UL:
            // The depth is read before it is raised: an outermost list is spaced like a paragraph,
            // a list inside a list sits tight under its item's text.
            m_html.append("<ul style=\"" + margins(m_listDepth == 0) + "\">");
            ++m_listDepth;
            break;
        case MD_BLOCK_OL: {
            const auto *list = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            // Keeps the written number, so a list that begins with "3." counts on from 3.
            m_html.append("<ol start=\"" + QByteArray::number(list->start) + "\" style=\"" + margins(m_listDepth == 0)
                + "\">");
            ++m_listDepth;
            break;
        }
        case MD_BLOCK_LI: {
            // Qt's reader draws a task's box in place of the bullet.
            const auto *item = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
            if (!item->is_task)
                m_html.append("<li>");
            else
                m_html.append(item->task_mark == ' ' ? "<li class=\"unchecked\">" : "<li class=\"checked\">");
            // The first paragraph of a loose item starts on the marker's line.
            m_pieceHasBlock = false;
            break;
        }
        case MD_BLOCK_HR:
            m_html.append("<hr/>");
            // A rule does not go through margins(), so it sets the flag itself; otherwise the
            // block after it would lose its spacing.
            m_pieceHasBlock = true;
            break;
        case MD_BLOCK_CODE:
            // Code inside a list or quote stays part of the surrounding HTML, so its text is
            // escaped into m_html, unlike a top-level code block.
            ++m_nestedCode;
            m_html.append("<pre style=\"" + margins(true) + "font-family:monospace;background-color:"
                + colour(m_style.blockCodeBackground) + ";\">");
            break;
        case MD_BLOCK_QUOTE:
            // A quote inside a list or a quote: set in, as Qt's reader draws it.
            m_html.append("<blockquote style=\"" + margins(true) + "margin-left:16px;\">");
            // margins() has just set the flag; clearing it lets the quote's first paragraph start
            // at the quote's top edge.
            m_pieceHasBlock = false;
            break;
        case MD_BLOCK_TABLE:
            m_html.append("<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" style=\"" + margins(true)
                + "border-collapse:collapse;border-style:solid;border-color:" + colour(m_style.tableBorderColor)
                + ";\">");
            break;
        case MD_BLOCK_TR:
            m_html.append("<tr>");
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            // Header and data cells share this detail type. A column without an alignment is
            // written as left, so its header does not take the centring HTML gives th.
            const auto *cell = static_cast<MD_BLOCK_TD_DETAIL *>(detail);
            m_html.append(type == MD_BLOCK_TH ? "<th" : "<td");
            if (cell->align == MD_ALIGN_CENTER)
                m_html.append(" align=\"center\"");
            else if (cell->align == MD_ALIGN_RIGHT)
                m_html.append(" align=\"right\"");
            else
                m_html.append(" align=\"left\"");
            m_html.append(">");
            break;
        }
        // Table head and body groups arrive here and write nothing; their rows go straight into
        // the table.
        default:
            break;
        }
    }

    void closeNested(MD_BLOCKTYPE type)
    {
        switch (type) {
        case MD_BLOCK_P:
        case MD_BLOCK_H:
            m_html.append("</p>");
            break;
        case MD_BLOCK_UL:
            m_html.append("</ul>");
            --m_listDepth;
            // Items and quotes clear the flag when they open, and an empty one leaves it cleared.
            // Setting it on closing keeps the spacing of whatever follows in the same piece.
            m_pieceHasBlock = true;
            break;
        case MD_BLOCK_OL:
            m_html.append("</ol>");
            --m_listDepth;
            m_pieceHasBlock = true;
            break;
        case MD_BLOCK_LI:
            m_html.append("</li>");
            m_pieceHasBlock = true;
            break;
        case MD_BLOCK_CODE:
            --m_nestedCode;
            // Drops the line break that ends the last code line, as endPiece does; with no code at
            // all, m_html ends in the opening tag and nothing is cut.
            if (m_html.endsWith('\n'))
                m_html.chop(1);
            m_html.append("</pre>");
            break;
        case MD_BLOCK_QUOTE:
            m_html.append("</blockquote>");
            m_pieceHasBlock = true;
            break;
        case MD_BLOCK_TABLE:
            m_html.append("</table>");
            break;
        case MD_BLOCK_TR:
            m_html.append("</tr>");
            break;
        case MD_BLOCK_TH:
            m_html.append("</th>");
            break;
        case MD_BLOCK_TD:
            m_html.append("</td>");
            break;
        default:
            break;
        }
    }

    void openLink(const QByteArray &href)
    {
        // A link inside a link cannot be told apart when clicked; the inner one stays its text.
        if (m_linkLevel++ > 0)
            return;
        // The address must already be escaped, as attributeText leaves it, or a quote in it would
        // end the attribute.
        m_html.append("<a href=\"" + href + "\" style=\"color:" + colour(m_style.linkColor) + ";\">");
    }

    void closeLink()
    {
        // Counts down for inner links too, so the tag is closed by the link that opened it: an
        // image inside a link goes from 2 to 1 and writes nothing, then the link reaches 0.
        if (--m_linkLevel == 0)
            m_html.append("</a>");
    }

    // A reference, so the style must outlive the walker; in renderReply it lasts for the whole
    // call.
    const ReplyStyle &m_style;
    ReplyBlock m_piece;
    QByteArray m_html;
    QByteArray m_code;
    QList<Image> m_images;
    int m_depth = 0;
    int m_listDepth = 0;
    int m_linkLevel = 0;
    int m_imageLevel = 0;
    int m_nestedCode = 0;
    bool m_inCodePiece = false;
    // Whether the next block needs space above it; cleared for a new piece, list item or nested
    // quote.
    bool m_pieceHasBlock = false;
};

} // namespace

QList<ReplyBlock> renderReply(const QString &markdown, const ReplyStyle &style)
{
    // Held in a variable because md4c's callbacks get pointers into this buffer; the walker copies
    // what it keeps.
    const QByteArray source = markdown.toUtf8();
    Walker walker(style);
    // Zeroed so that the callbacks left unset are null and the ABI version is the 0 that md4c
    // expects.
    MD_PARSER parser {};
    parser.flags = kParserFlags;
    // md4c takes plain C function pointers, so the lambdas capture nothing and get the walker back
    // through the user pointer given to md_parse.
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *walker) {
        return static_cast<Walker *>(walker)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *detail, void *walker) {
        return static_cast<Walker *>(walker)->leaveBlock(type, detail);
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *walker) {
        return static_cast<Walker *>(walker)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void *detail, void *walker) {
        return static_cast<Walker *>(walker)->leaveSpan(type, detail);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *walker) {
        return static_cast<Walker *>(walker)->text(type, text, size);
    };
    // md4c fails only when memory runs out; whatever was read by then is shown.
    md_parse(source.constData(), MD_SIZE(source.size()), &parser, &walker);
    return walker.blocks;
}
