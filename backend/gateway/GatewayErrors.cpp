// Fixed texts of gateway failures; the details of each failure are logged, never passed on.
#include "gateway/GatewayErrors.h"

#include "Log.h"

#include <QHash>

namespace zinth {

namespace {

QString fixedMessage(const QString &code)
{
    static const QHash<QString, QString> messages {
        {QStringLiteral("rate_limited"), QStringLiteral("Model gateway is busy, try again shortly")},
        {QStringLiteral("server_error"), QStringLiteral("Model gateway failed")},
        {QStringLiteral("unauthorized"), QStringLiteral("Model gateway refused the backend's credentials")},
        {QStringLiteral("forbidden"), QStringLiteral("Model gateway refused the request")},
        {QStringLiteral("http_error"), QStringLiteral("Model gateway rejected the request")},
        {QStringLiteral("network_error"), QStringLiteral("Model gateway could not be reached")},
        {QStringLiteral("timeout"), QStringLiteral("Model gateway did not answer in time")},
        {QStringLiteral("gateway_timeout"), QStringLiteral("Model gateway did not finish in time")},
        {QStringLiteral("invalid_response"), QStringLiteral("Model gateway sent an invalid answer")},
        {QStringLiteral("ambrel_error"), QStringLiteral("Model gateway reported an error")},
        {QStringLiteral("answer_too_large"), QStringLiteral("Model answer is too large")},
    };
    return messages.value(code, QStringLiteral("Model gateway request failed"));
}

} // namespace

Error presentedGatewayError(const Error &error)
{
    log::write(log::Level::warn, QStringLiteral("ambrel"), QStringLiteral("Gateway call failed"),
        {{QStringLiteral("error"), error.code}, {QStringLiteral("message"), error.message},
            {QStringLiteral("details"), error.details}});
    // A stop asked for on this side carries no text of the gateway's.
    if (error.code == u"cancelled")
        return Error::fromCode(error.code, error.message);
    // A request the gateway called invalid is told as such; one over the model's context length is the
    // one a user can mend (a new conversation, a shorter message).
    if (error.code == u"http_error" && error.details.value(QStringLiteral("status")).toInt() == 400) {
        const QString cause = error.details.value(QStringLiteral("error"))[QStringLiteral("code")].toString();
        return Error::fromCode(error.code,
            cause == u"context_length_exceeded" ? QStringLiteral("The conversation is too long for the model")
                                                : QStringLiteral("Model gateway refused the request as invalid"));
    }
    return Error::fromCode(error.code, fixedMessage(error.code));
}

Error gatewayTimeoutError()
{
    return Error::fromCode(QStringLiteral("gateway_timeout"), fixedMessage(QStringLiteral("gateway_timeout")));
}

Error answerTooLargeError()
{
    return Error::fromCode(QStringLiteral("answer_too_large"), fixedMessage(QStringLiteral("answer_too_large")));
}

} // namespace zinth
