// OpenAI's Responses API in the terms of a chat completion: a request read into the chat request it asks
// for, and a finished completion written as a response object. Nothing is stored: every request carries
// its whole input.
#pragma once

#include "Result.h"
#include "services/CompletionService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace zinth {

// What the response object repeats of its request.
struct ResponsesEcho {
    QJsonValue instructions = QJsonValue::Null;
    QJsonValue maxOutputTokens = QJsonValue::Null;
    QJsonValue temperature = QJsonValue::Null;
    QJsonValue topP = QJsonValue::Null;
    QJsonValue toolChoice = QStringLiteral("auto");
    QJsonArray tools;
    QJsonObject text {{QStringLiteral("format"), QJsonObject {{QStringLiteral("type"), QStringLiteral("text")}}}};
    bool parallelToolCalls = true;
    QJsonObject metadata;
};

struct ResponsesRequest {
    CompletionRequest completion;
    ResponsesEcho echo;
};

// "invalid_request" naming the member at fault under "param"; members that need stored responses or tools
// run by the server (built-in tools, "previous_response_id", background mode, ...) are refused by name.
Result<ResponsesRequest> parseResponsesRequest(const QJsonObject &body);

// "resp_" and the turn's request id; the items get ids of their own kind from the same id.
QString responseId(const QString &requestId);
QString messageItemId(const QString &requestId);
QString functionCallItemId(const QString &requestId, int index);

// The response object; `status` "in_progress" (with no output yet), "completed", "incomplete" (the answer
// reached its cap) or "failed" (with `error`).
QJsonObject responseJson(const Completion &completion, const ResponsesEcho &echo, const QString &status,
    const QJsonArray &output, const QJsonObject &error = {});
QJsonObject responseUsage(const Completion &completion);
// The output items of a whole answer: the message with its text, then one item per tool call.
QJsonArray outputItems(const Completion &completion);
QJsonObject messageItem(const QString &id, const QString &text, const QString &status);
QJsonObject functionCallItem(
    const QString &id, const QString &callId, const QString &name, const QString &arguments, const QString &status);
// "completed", or "incomplete" when the answer stopped at its cap.
QString finishedStatus(const Completion &completion);

} // namespace zinth
