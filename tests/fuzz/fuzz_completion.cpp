// Fuzz target: the OpenAI chat request reader. Every accepted request must hold only what the gateway is sent
// in the forms it is sent: a known model, messages as objects with a text content, tools as objects.
#include "services/CompletionService.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const zinth::Result<zinth::CompletionRequest> request = zinth::parseCompletionRequest(document.object());
    if (!request) {
        if (request.error().message.isEmpty())
            std::abort();
        return 0;
    }
    if (request->model.isEmpty() || request->messages.isEmpty() || request->maxTokens < 0)
        std::abort();
    for (const QJsonValue &message : request->messages)
        if (!message.isObject() || !message.toObject().value(QStringLiteral("content")).isString())
            std::abort();
    for (const QJsonValue &tool : request->tools)
        if (!tool.isObject())
            std::abort();
    return 0;
}
