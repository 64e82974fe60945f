// E-mail canonicalisation: trim, lower-case, refuse what cannot be one plain address.
#include "util/Email.h"

#include <algorithm>

namespace zinth {

namespace {

Error invalidEmail()
{
    return Error::fromCode(QStringLiteral("invalid_request"), QStringLiteral("Invalid email address"));
}

bool hasControlOrBlank(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // Separators cover every Unicode blank; the C0/C1 controls include NUL, CR, LF and tab.
        if (category == QChar::Other_Control || QChar::isSpace(c) || category == QChar::Separator_Space
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

// A character that lower-casing or canonical composition would turn into another, ordinary one: the Kelvin
// sign becomes "k", the Angstrom sign "å", the Ohm sign "ω". Kept, such a spelling would reach the account of
// the ordinary address.
bool hasLookAlikeSign(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80)
            continue;
        const QString single = QString::fromUcs4(&c, 1);
        if (single.normalized(QString::NormalizationForm_C) != single)
            return true;
        const QString lower = single.toLower();
        if (std::all_of(lower.cbegin(), lower.cend(), [](QChar l) { return l.unicode() < 0x80; }))
            return true;
    }
    return false;
}

} // namespace

QString normalizeEmail(const QString &email)
{
    return email.trimmed().toLower();
}

Result<QString> canonicalEmail(const QString &email)
{
    if (hasLookAlikeSign(email))
        return invalidEmail();
    const QString normalized = normalizeEmail(email);
    // Counted in code points, so a letter outside the basic plane is one character.
    if (normalized.toUcs4().size() > kMaxEmailLength || hasControlOrBlank(normalized))
        return invalidEmail();
    const qsizetype at = normalized.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == normalized.size() - 1)
        return invalidEmail();
    return normalized;
}

QStringList canonicalEmailList(const QStringList &emails, QStringList *refused)
{
    QStringList canonical;
    for (const QString &email : emails) {
        const Result<QString> address = canonicalEmail(email);
        if (!address) {
            if (refused)
                refused->append(email);
            continue;
        }
        if (!canonical.contains(address.value()))
            canonical.append(address.value());
    }
    return canonical;
}

} // namespace zinth
