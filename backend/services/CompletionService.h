// Chat completions for tools that speak OpenAI's chat API and keep their own history: the request read and
// checked, the turn reserved, relayed and settled as a chat turn is, and nothing stored.
#pragma once

#include "Models.h"
#include "Result.h"
#include "gateway/AmbrelGateway.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace zinth {

class ChatService;

struct CompletionRequest {
    // A profile id or "auto".
    QString model;
    // The conversation as the tool sent it, each content as one text.
    QJsonArray messages;
    // Unset when the request gave none: the model's own default applies.
    std::optional<double> temperature;
    // 0 when the request gave none; "max_completion_tokens" when given, else "max_tokens".
    int maxTokens = 0;
    // The cap was given as "max_completion_tokens" and goes on under that name.
    bool capAsCompletionTokens = false;
    // Further members of the chat API, checked and passed on as given.
    QJsonObject options;
    bool stream = false;
    bool includeUsage = false;
    QJsonArray tools;
    QJsonValue toolChoice;
};

// An OpenAI chat request; "invalid_request" (or "model_not_found") with a message naming the member at fault
// and that member under "param" in the details. Members this system does not know are ignored.
Result<CompletionRequest> parseCompletionRequest(const QJsonObject &body);

// A model id the OpenAI-compatible routes answer for: a profile id or "auto".
bool isKnownModel(const QString &model);
// "model_not_found", with the model under "param" in the details.
Error modelNotFound(const QString &model);

// One completion as the route answers it: its name and, once finished, the answer and what was booked.
struct Completion {
    // "chatcmpl-" and the turn's request id.
    QString id;
    // The turn's request id, as its books name it.
    QString requestId;
    // Seconds since the epoch.
    qint64 created = 0;
    // The model as the request named it.
    QString model;
    QString content;
    QString reasoning;
    QJsonArray toolCalls;
    QString finishReason;
    // Every choice of a whole answer as the gateway gave it; the texts above are the first one's.
    QJsonArray choices;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
};

// The texts of one choice of a gateway answer: its "message" (whole) or "delta" (streamed).
struct ChoiceText {
    int index = 0;
    QString content;
    QString reasoning;
    QJsonArray toolCalls;
    QString finishReason;
    QJsonValue logprobs;
};
ChoiceText choiceText(const QJsonValue &choice, qsizetype position);

class CompletionService {
public:
    explicit CompletionService(ChatService &chat);

    // Failures: the quota codes (the message names the reset time), "gateway_error" (details "cause": the
    // gateway's code, "request_id", and the gateway error's own details) and the database's codes. A triggered `abort` stops the turn; what it used is booked.
    QCoro::Task<Result<Completion>> complete(User user, QString apiKeyId, CompletionRequest request, RequestAbort *abort);
    // `onPiece` gets the completion's name and every piece of the gateway's stream as it arrives.
    QCoro::Task<Result<Completion>> stream(User user, QString apiKeyId, CompletionRequest request,
        std::function<void(const Completion &, const ChatResponse &)> onPiece, RequestAbort *abort);

private:
    struct Turn;
    Result<Turn> begin(const User &user, const QString &apiKeyId, const CompletionRequest &request);
    // The gateway's failure as this route reports it, after the turn's tokens are booked or released.
    Error fail(const Turn &turn, const ChatResponse &used, const Error &error, bool delivered, RequestAbort *abort,
        int latencyMs);

    ChatService &m_chat;
};

} // namespace zinth
