// The engine's network access limited to the program's own resources and a few named addresses (the
// backend), so that no view, whatever it is given to draw, can make the program fetch anything else.
#pragma once

#include <QtCore/QList>
#include <QtCore/QUrl>

class QQmlEngine;

// Installs a network access factory whose managers answer every request outside qrc:, data: and the
// given address prefixes with an error at once, without any connection being made.
void restrictNetworkAccess(QQmlEngine &engine, const QList<QUrl> &allowedPrefixes);

// Whether a request for url may leave the program under these prefixes.
bool isAllowedLoad(const QUrl &url, const QList<QUrl> &allowedPrefixes);
