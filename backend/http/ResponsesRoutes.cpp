// The Responses route: a whole response object, or its event stream built from the completion's pieces
// (the message's text deltas, each function call's argument deltas, the finished response with its usage).
#include "http/ResponsesRoutes.h"

#include "http/ClientGone.h"
#include "http/OpenAiConventions.h"
#include "http/ResponsesForms.h"
#include "services/CompletionService.h"

#include <QJsonDocument>
#include <QMap>

namespace zinth {

namespace {

// The events of one streamed response. The stream is begun with the first piece, so a turn refused or
// failed before it is an ordinary error answer.
class ResponseStream {
public:
    // Only references to the responder and the echo are kept, so both have to outlive the stream.
    // In answerResponse they live in the coroutine frame.
    ResponseStream(QHttpServerResponder &responder, const ResponsesEcho &echo)
        : m_responder(responder)
        , m_echo(echo)
    {
    }

    // Once this is true the 200 status has gone out, and a failure can only be told through
    // fail().
    bool begun() const { return m_begun; }

    // Turns one piece of the chat stream into events and sends them as one chunk. The completion
    // is stored first because begin() and the item ids read its request id. A first piece with the
    // text "Hi" gives response.created (0), response.in_progress (1), response.output_item.added
    // (2), response.content_part.added (3) and the text delta (4).
    void piece(const Completion &completion, const ChatResponse &piece)
    {
        m_completion = completion;
        QByteArray events = begin();
        if (!piece.content.isEmpty()) {
            // This has to come before the delta, which reads the m_messageIndex set there.
            events += openMessage();
            // The text is gathered because the closing events and the final object repeat it
            // whole.
            m_text += piece.content;
            events += event(QStringLiteral("response.output_text.delta"),
                {{QStringLiteral("item_id"), messageItemId(m_completion.requestId)},
                    {QStringLiteral("output_index"), m_messageIndex}, {QStringLiteral("content_index"), 0},
                    {QStringLiteral("delta"), piece.content}, {QStringLiteral("logprobs"), QJsonArray()}});
        }
        for (qsizetype i = 0; i < piece.toolCalls.size(); ++i)
            events += callDelta(piece.toolCalls.at(i).toObject(), int(i));
        // A piece with neither text nor calls gives no events once the stream has begun. Nothing
        // is written then, as a chunk of length zero marks the end of a chunked HTTP body.
        if (!events.isEmpty())
            m_responder.writeChunk(events);
    }

    // begin() covers a turn that ended without a single piece. The items are closed before items()
    // lists them, since closeItems may still open an empty message. An answer with no content at
    // all thus sends events 0 to 7, from response.created to its final event.
    void end(const Completion &completion)
    {
        m_completion = completion;
        QByteArray events = begin();
        events += closeItems();
        const QString status = finishedStatus(completion);
        events += event(status == u"incomplete" ? QStringLiteral("response.incomplete") : QStringLiteral("response.completed"),
            {{QStringLiteral("response"), responseJson(completion, m_echo, status, items())}});
        m_responder.writeEndChunked(events);
    }

    // OpenAI's "error" event, then the response as failed; the stream ends there.
    void fail(const OpenAiFailure &failure)
    {
        // The stream must have begun before this is called, as no headers are written here. Open
        // items get no closing events; the failed response lists what has arrived of them, with
        // the completion of the last piece.
        QByteArray events = event(QStringLiteral("error"),
            {{QStringLiteral("code"), failure.code}, {QStringLiteral("message"), failure.message},
                {QStringLiteral("param"), failure.param.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(failure.param)}});
        events += event(QStringLiteral("response.failed"),
            {{QStringLiteral("response"),
                responseJson(m_completion, m_echo, QStringLiteral("failed"), items(),
                    {{QStringLiteral("code"), failure.code}, {QStringLiteral("message"), failure.message}})}});
        m_responder.writeEndChunked(events);
    }

private:
    // One function call as pieced together so far. Its ids, name and output index are fixed by the
    // first delta, while the arguments grow with later ones.
    struct Call {
        QString itemId;
        QString callId;
        QString name;
        QString arguments;
        int outputIndex = 0;
    };

    // One server-sent event: a type line, a data line and the blank line that ends it. Compact
    // JSON has no line breaks, so the data fits on one line. Each call uses up a sequence number,
    // so events have to be made in the order they are sent.
    QByteArray event(const QString &type, QJsonObject data)
    {
        data.insert(QStringLiteral("type"), type);
        data.insert(QStringLiteral("sequence_number"), m_sequence++);
        return QByteArrayLiteral("event: ") + type.toUtf8() + QByteArrayLiteral("\ndata: ")
            + QJsonDocument(data).toJson(QJsonDocument::Compact) + QByteArrayLiteral("\n\n");
    }

    // Does its work once and returns nothing on later calls. The headers are written directly,
    // while the two opening events are returned for the caller to send together with its own.
    QByteArray begin()
    {
        if (m_begun)
            return {};
        m_begun = true;
        m_responder.writeBeginChunked(openAiStreamHeaders(m_completion.requestId), StatusCode::Ok);
        const QJsonObject started {{QStringLiteral("response"),
            responseJson(m_completion, m_echo, QStringLiteral("in_progress"), QJsonArray())}};
        // One event at a time: the order of a sum's operands is not fixed, the sequence numbers are.
        QByteArray events = event(QStringLiteral("response.created"), started);
        events += event(QStringLiteral("response.in_progress"), started);
        return events;
    }

    // Announces the message and its one text part when the first text arrives. Until then
    // m_messageIndex is -1, which is also how closeItems and items know that there is no message.
    QByteArray openMessage()
    {
        if (m_messageIndex >= 0)
            return {};
        // The message and the calls share one counter, so the output index follows the order of
        // opening: when text comes first the message is 0 and the first call 1, and the other way
        // round when a call comes first.
        m_messageIndex = m_nextOutput++;
        const QString id = messageItemId(m_completion.requestId);
        QByteArray events = event(QStringLiteral("response.output_item.added"),
            {{QStringLiteral("output_index"), m_messageIndex},
                {QStringLiteral("item"), messageItem(id, QString(), QStringLiteral("in_progress"))}});
        events += event(QStringLiteral("response.content_part.added"),
            {{QStringLiteral("item_id"), id}, {QStringLiteral("output_index"), m_messageIndex},
                {QStringLiteral("content_index"), 0}, {QStringLiteral("part"), textPart(QString())}});
        return events;
    }

    // One tool-call delta of the chat stream: the first of its index opens a function call item.
    QByteArray callDelta(const QJsonObject &delta, int position)
    {
        // A delta without an index is taken as the call at its position in the piece.
        const int index = delta.value(QStringLiteral("index")).toInt(position);
        const QJsonObject function = delta.value(QStringLiteral("function")).toObject();
        QByteArray events;
        auto found = m_calls.find(index);
        if (found == m_calls.end()) {
            Call call;
            call.itemId = functionCallItemId(m_completion.requestId, index);
            call.callId = delta.value(QStringLiteral("id")).toString();
            call.name = function.value(QStringLiteral("name")).toString();
            call.outputIndex = m_nextOutput++;
            // insert returns an iterator to the map's own copy. Arguments have to be added through
            // it, since `call` is gone after this block.
            found = m_calls.insert(index, call);
            events += event(QStringLiteral("response.output_item.added"),
                {{QStringLiteral("output_index"), call.outputIndex},
                    {QStringLiteral("item"),
                        functionCallItem(call.itemId, call.callId, call.name, QString(), QStringLiteral("in_progress"))}});
        }
        // Arguments arrive as fragments of JSON text, such as {"a": and then 1}, and are joined
        // without being parsed. A first delta without arguments only opens the item.
        const QString arguments = function.value(QStringLiteral("arguments")).toString();
        if (!arguments.isEmpty()) {
            found->arguments += arguments;
            events += event(QStringLiteral("response.function_call_arguments.delta"),
                {{QStringLiteral("item_id"), found->itemId}, {QStringLiteral("output_index"), found->outputIndex},
                    {QStringLiteral("delta"), arguments}});
        }
        return events;
    }

    // The same form as the part inside messageItem, so that the events and the finished item
    // agree; a change to one belongs in the other.
    static QJsonObject textPart(const QString &text)
    {
        return {{QStringLiteral("type"), QStringLiteral("output_text")}, {QStringLiteral("text"), text},
            {QStringLiteral("annotations"), QJsonArray()}};
    }

    // Sends the closing events with the full text and arguments, the message first and then the
    // calls by their chat index, as QMap sorts its keys. That need not be the order of opening, so
    // output_index is what ties an event to its item.
    QByteArray closeItems()
    {
        QByteArray events;
        // A finished stream has at least one item, just as outputItems gives for a whole answer.
        if (m_messageIndex < 0 && m_calls.isEmpty())
            events += openMessage();
        if (m_messageIndex >= 0) {
            const QString id = messageItemId(m_completion.requestId);
            events += event(QStringLiteral("response.output_text.done"),
                {{QStringLiteral("item_id"), id}, {QStringLiteral("output_index"), m_messageIndex},
                    {QStringLiteral("content_index"), 0}, {QStringLiteral("text"), m_text},
                    {QStringLiteral("logprobs"), QJsonArray()}});
            events += event(QStringLiteral("response.content_part.done"),
                {{QStringLiteral("item_id"), id}, {QStringLiteral("output_index"), m_messageIndex},
                    {QStringLiteral("content_index"), 0}, {QStringLiteral("part"), textPart(m_text)}});
            events += event(QStringLiteral("response.output_item.done"),
                {{QStringLiteral("output_index"), m_messageIndex},
                    {QStringLiteral("item"), messageItem(id, m_text, QStringLiteral("completed"))}});
        }
        for (const Call &call : std::as_const(m_calls)) {
            events += event(QStringLiteral("response.function_call_arguments.done"),
                {{QStringLiteral("item_id"), call.itemId}, {QStringLiteral("output_index"), call.outputIndex},
                    {QStringLiteral("arguments"), call.arguments}});
            events += event(QStringLiteral("response.output_item.done"),
                {{QStringLiteral("output_index"), call.outputIndex},
                    {QStringLiteral("item"),
                        functionCallItem(call.itemId, call.callId, call.name, call.arguments, QStringLiteral("completed"))}});
        }
        return events;
    }

    // The items in the order they were opened.
    QJsonArray items() const
    {
        // There is one slot for each output index handed out, and each index went to the message
        // or to one call, so every slot is filled. Another kind of item that takes a number from
        // m_nextOutput must be placed here too, or an empty object would be sent.
        QList<QJsonObject> ordered(m_nextOutput);
        if (m_messageIndex >= 0)
            ordered[m_messageIndex] = messageItem(messageItemId(m_completion.requestId), m_text, QStringLiteral("completed"));
        for (const Call &call : m_calls)
            ordered[call.outputIndex]
                = functionCallItem(call.itemId, call.callId, call.name, call.arguments, QStringLiteral("completed"));
        QJsonArray output;
        for (const QJsonObject &item : ordered)
            output.append(item);
        return output;
    }

    QHttpServerResponder &m_responder;
    const ResponsesEcho &m_echo;
    // The latest completion passed in. fail() gets none of its own and takes the request id, model
    // and usage from here.
    Completion m_completion;
    bool m_begun = false;
    int m_sequence = 0;
    int m_nextOutput = 0;
    int m_messageIndex = -1;
    QString m_text;
    // Keyed by the index in the chat stream, not by the output index.
    QMap<int, Call> m_calls;
};

// `request` is a reference and is read only before the first co_await; keep it so, as it may be
// gone after a suspension. The responder is taken by value so that it lives in the coroutine
// frame.
QCoro::Task<> answerResponse(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth,
    ApiKeyService &keys, CompletionService &completions, QTcpSocket *connection)
{
    if (!checkOpenAiMethod(request, Method::Post, responder))
        co_return;
    const Result<ApiCaller> caller = requireApiCaller(request, auth, keys, responder);
    if (!caller)
        co_return;
    const Result<QJsonObject> body = parseJsonBody(request);
    // A body that cannot be read as JSON and a refused member end in the same error branch.
    const Result<ResponsesRequest> parsed
        = body ? parseResponsesRequest(body.value()) : Result<ResponsesRequest>(body.error());
    if (!parsed) {
        writeOpenAiRefusal(responder, parsed.error());
        co_return;
    }
    // This has to live until the awaited call is over, because complete and stream get only the
    // bare pointer.
    const std::unique_ptr<RequestAbort> clientGone = abortWhenClientLeaves(connection);
    const ResponsesEcho &echo = parsed->echo;

    if (!parsed->completion.stream) {
        const Result<Completion> answered
            = co_await completions.complete(caller->user, caller->keyId, parsed->completion, clientGone.get());
        if (!answered)
            writeOpenAiFailure(responder, openAiFailure(answered.error()));
        else
            writeOpenAiJson(responder, StatusCode::Ok,
                responseJson(answered.value(), echo, finishedStatus(answered.value()), outputItems(answered.value())),
                answered->requestId);
        co_return;
    }

    ResponseStream stream(responder, echo);
    // The callback refers to `stream`, which stays alive in this coroutine's frame while the call
    // is awaited. Pieces are written as they come, and the returned result only decides how the
    // answer ends.
    const Result<Completion> streamed = co_await completions.stream(
        caller->user, caller->keyId, parsed->completion,
        [&stream](const Completion &completion, const ChatResponse &piece) { stream.piece(completion, piece); },
        clientGone.get());
    // A failure before the first piece can still be answered with an HTTP status of its own, since
    // no headers have been sent. After that the failure has to travel as events inside the stream.
    if (streamed)
        stream.end(streamed.value());
    else if (stream.begun())
        stream.fail(openAiFailure(streamed.error()));
    else
        writeOpenAiFailure(responder, openAiFailure(streamed.error()));
}

} // namespace

// The lambda keeps references to all four arguments, so they have to stay alive as long as
// requests are served. The connection is looked up here, while the request is at hand.
void registerResponsesRoutes(RouteTable &routes, AuthService &auth, ApiKeyService &keys, CompletionService &completions)
{
    routes.addAsync(QStringLiteral("/v1/responses"),
        [&routes, &auth, &keys, &completions](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return answerResponse(request, std::move(responder), auth, keys, completions, routes.connectionOf(request));
        });
}

} // namespace zinth
