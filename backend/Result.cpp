// The shared "ok" error of successful void results.
#include "Result.h"

namespace zinth {

const Error &okError()
{
    static const Error ok {QStringLiteral("ok"), QStringLiteral("ok"), QJsonObject()};
    return ok;
}

} // namespace zinth
