// Structured operational log: one compact JSON object per line on standard error, credentials redacted.
#pragma once

#include <QJsonObject>
#include <QString>

namespace zinth::log {

enum class Level { debug = 0, info = 1, warn = 2, error = 3 };

void write(Level level, const QString &category, const QString &message, const QJsonObject &fields = {});

// The fields object with every credential-like key's value replaced by "[redacted]", at any depth.
QJsonObject redact(const QJsonObject &fields);

} // namespace zinth::log
