// The one canonical form of an e-mail address: every address that enters the system goes through here, and
// addresses are only ever compared in this form, exactly.
#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

namespace zinth {

constexpr int kMaxEmailLength = 254;

// Trimmed and lower-cased, the form in which addresses have always been stored; no validation.
QString normalizeEmail(const QString &email);

// The normalised address, or 400-style "invalid_request" ("Invalid email address") when it holds a
// control character (NUL included) or an inner blank, lacks an "@" with text on both sides, or is longer
// than kMaxEmailLength characters, or a sign that lower-casing or composition would turn into an ordinary
// letter (Kelvin sign, Angstrom sign, Ohm sign). Other look-alike letters are not folded: they make another
// address.
Result<QString> canonicalEmail(const QString &email);

// The canonical form of each valid entry, in order, without repeats; invalid entries are left out.
QStringList canonicalEmailList(const QStringList &emails, QStringList *refused = nullptr);

} // namespace zinth
