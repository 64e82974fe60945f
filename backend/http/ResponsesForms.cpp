// The Responses API read into a chat request (messages, function tools, caps, the JSON schema) and a
// finished chat completion written back as a response object with its output items.
#include "http/ResponsesForms.h"

#include <QStringList>

namespace zinth {

namespace {

// Builds the one error shape used here: the code invalid_request, a readable message and the
// member at fault under `param`. The helpers below return it in place of their result, so a caller
// only tests the Result and passes its error on.
Error invalid(const QString &message, const QString &param)
{
    return Error::fromCode(QStringLiteral("invalid_request"), message, {{QStringLiteral("param"), param}});
}

// An explicit JSON null counts the same as an absent member, so {"top_p": null} is neither
// forwarded nor refused. A value of the wrong type does count as given, because this tests
// presence and not type.
bool given(const QJsonObject &body, const QString &key)
{
    const QJsonValue value = body.value(key);
    return !value.isUndefined() && !value.isNull();
}

// The members of the Responses API that need what this server does not keep or run.
Result<void> refuseUnsupported(const QJsonObject &body)
{
    // These three are refused for every value but null, even an empty string, and the first one
    // found in this order is the one reported.
    for (const QString &name : {QStringLiteral("previous_response_id"), QStringLiteral("conversation"),
             QStringLiteral("prompt")}) {
        if (given(body, name))
            return invalid(QStringLiteral("'%1' is not supported: responses are not stored, so every request carries "
                                          "its whole input")
                               .arg(name),
                name);
    }
    // Only a JSON true is refused: toBool gives false for an absent member, for null and for
    // values of other types.
    if (body.value(QStringLiteral("background")).toBool())
        return invalid(QStringLiteral("'background' mode is not supported"), QStringLiteral("background"));
    // The input always goes to the model whole, the output holds only text and function calls, and the gateway
    // takes no reasoning settings: asking otherwise is refused rather than quietly not done. The defaults pass.
    if (given(body, QStringLiteral("truncation")) && body.value(QStringLiteral("truncation")).toString() != u"disabled")
        return invalid(QStringLiteral("'truncation' other than \"disabled\" is not supported: the input is sent whole"),
            QStringLiteral("truncation"));
    const QJsonValue include = body.value(QStringLiteral("include"));
    // An empty array asks for nothing and passes, as do null and an absent member. A non-empty
    // array is refused, and so is a value that is not an array, such as a string.
    if (include.isArray() ? !include.toArray().isEmpty() : given(body, QStringLiteral("include")))
        return invalid(QStringLiteral("'include' is not supported: no output beyond text and function calls is made"),
            QStringLiteral("include"));
    if (given(body, QStringLiteral("reasoning"))) {
        const QJsonObject reasoning = body.value(QStringLiteral("reasoning")).toObject();
        // Settings whose members are all null ask for nothing, so {} and {"effort": null} pass
        // while {"effort": "low"} is refused. A value that is not an object starts out as asked,
        // because toObject turns it into an empty object and the loop would find nothing in it.
        bool asked = !body.value(QStringLiteral("reasoning")).isObject();
        for (auto member = reasoning.begin(); member != reasoning.end(); ++member)
            asked = asked || !member.value().isNull();
        if (asked)
            return invalid(QStringLiteral("'reasoning' settings are not supported by the model gateway"),
                QStringLiteral("reasoning"));
    }
    return {};
}

// A content part's text: input_text, output_text or text; anything else (images, files, audio) is refused.
Result<QString> partsText(const QJsonValue &content, const QString &where)
{
    // The plain string form needs no part checks. Callers pass `where` as the path of the member,
    // such as input[2].content, and the errors below extend it to the exact part.
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return invalid(where + QStringLiteral(" must be a string or an array of text parts"), where);
    QStringList texts;
    const QJsonArray parts = content.toArray();
    // One bad part refuses the whole content, so no part is dropped silently. An element that is
    // not an object becomes an empty one through toObject, has the empty type and fails the type
    // check.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QJsonObject part = parts.at(i).toObject();
        const QString type = part.value(QStringLiteral("type")).toString();
        // The path grows with the nesting: the second part of the first item is reported as
        // input[0].content[1], or as input[0].content[1].text when only its text is wrong.
        const QString partWhere = where + QStringLiteral("[%1]").arg(i);
        if (type != u"input_text" && type != u"output_text" && type != u"text")
            return invalid(partWhere + QStringLiteral(": parts of type '%1' are not supported").arg(type), partWhere);
        if (!part.value(QStringLiteral("text")).isString())
            return invalid(partWhere + QStringLiteral(".text must be a string"), partWhere + QStringLiteral(".text"));
        texts.append(part.value(QStringLiteral("text")).toString());
    }
    // The chat message gets a single string, so the parts "a" and "b" become two lines of one
    // text. An empty array passes and gives an empty text.
    return texts.join(QLatin1Char('\n'));
}

// The input items as chat messages: messages as they are, a function call as the assistant's tool call
// (calls in a row go into one assistant message), its output as the tool's message.
Result<QJsonArray> inputMessages(const QJsonValue &input, const QJsonValue &instructions)
{
    QJsonArray messages;
    // The instructions go ahead of all input as a system message, which shifts the messages by one
    // against the input items. An empty string adds no message.
    if (instructions.isString() && !instructions.toString().isEmpty())
        messages.append(QJsonObject {{QStringLiteral("role"), QStringLiteral("system")},
            {QStringLiteral("content"), instructions.toString()}});
    // A bare string stands for one user message and ends the list.
    if (input.isString()) {
        messages.append(
            QJsonObject {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), input.toString()}});
        return messages;
    }
    if (!input.isArray() || input.toArray().isEmpty())
        return invalid(QStringLiteral("'input' must be a string or a non-empty array of items"), QStringLiteral("input"));

    const QJsonArray items = input.toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = items.at(i).toObject();
        // Errors name the item by its position in `input`, not by the position of the message made
        // from it. The two part ways once there are instructions, joined calls or skipped
        // reasoning items.
        const QString where = QStringLiteral("input[%1]").arg(i);
        // The type may be left out for a message, as in {role, content}. An element that is not an
        // object also arrives here as a message and is then refused, because its content is
        // missing.
        const QString type = item.value(QStringLiteral("type")).toString(QStringLiteral("message"));
        if (type == u"message") {
            const Result<QString> text = partsText(item.value(QStringLiteral("content")), where + QStringLiteral(".content"));
            if (!text)
                return text.error();
            // The role is copied as it is. An absent one leaves the key out, since QJsonObject
            // does not keep a member whose value is undefined.
            messages.append(QJsonObject {{QStringLiteral("role"), item.value(QStringLiteral("role"))},
                {QStringLiteral("content"), text.value()}});
        } else if (type == u"function_call") {
            // The flat item is nested the chat way: call_id becomes the id of the tool call, while
            // name and arguments move under `function`. The item's own `id` is not carried over,
            // as a tool's output refers to call_id.
            const QJsonObject call {{QStringLiteral("id"), item.value(QStringLiteral("call_id"))},
                {QStringLiteral("type"), QStringLiteral("function")},
                {QStringLiteral("function"),
                    QJsonObject {{QStringLiteral("name"), item.value(QStringLiteral("name"))},
                        {QStringLiteral("arguments"), item.value(QStringLiteral("arguments"))}}}};
            // `last` is a copy, so the extended message has to be put back with replace; changing
            // the copy alone would lose the call.
            QJsonObject last = messages.isEmpty() ? QJsonObject() : messages.last().toObject();
            // The role alone decides, so a call also joins an assistant text message right before
            // it, giving one message with both content and tool_calls. For example text, call A,
            // call B, output A, output B become one assistant message with two calls, then two
            // tool messages. A tool or user message in between makes the next call start a new
            // assistant message.
            if (last.value(QStringLiteral("role")).toString() == u"assistant") {
                // This is an empty array when the last message has held only text so far, so its
                // first call starts the list.
                QJsonArray calls = last.value(QStringLiteral("tool_calls")).toArray();
                calls.append(call);
                last.insert(QStringLiteral("tool_calls"), calls);
                messages.replace(messages.size() - 1, last);
            } else {
                // With no assistant message to join, the call gets one of its own, whose content
                // is null because there is no text.
                messages.append(QJsonObject {{QStringLiteral("role"), QStringLiteral("assistant")},
                    {QStringLiteral("content"), QJsonValue::Null}, {QStringLiteral("tool_calls"), QJsonArray {call}}});
            }
        } else if (type == u"function_call_output") {
            // The output takes the same forms as message content, a string or text parts. Its
            // call_id goes into tool_call_id, which has to equal the id of the tool call it
            // answers.
            const Result<QString> output = partsText(item.value(QStringLiteral("output")), where + QStringLiteral(".output"));
            if (!output)
                return output.error();
            messages.append(QJsonObject {{QStringLiteral("role"), QStringLiteral("tool")},
                {QStringLiteral("tool_call_id"), item.value(QStringLiteral("call_id"))},
                {QStringLiteral("content"), output.value()}});
        } else if (type == u"item_reference") {
            return invalid(where + QStringLiteral(": 'item_reference' is not supported: responses are not stored, so "
                                                  "send the items themselves (with 'store': false)"),
                where + QStringLiteral(".type"));
        } else if (type != u"reasoning") {
            // Reasoning items are the model's own notes from an earlier turn: the gateway does not take them.
            return invalid(where + QStringLiteral(": items of type '%1' are not supported").arg(type),
                where + QStringLiteral(".type"));
        }
    }
    // The list can still be empty here, despite the check for a non-empty array, when the input
    // holds only reasoning items and there are no instructions.
    return messages;
}

// Function tools in the chat form; every other kind runs on OpenAI's servers and is refused by name.
Result<QJsonArray> chatTools(const QJsonValue &tools)
{
    if (!tools.isArray())
        return invalid(QStringLiteral("'tools' must be an array of function tools"), QStringLiteral("tools"));
    QJsonArray converted;
    const QJsonArray list = tools.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject tool = list.at(i).toObject();
        const QString type = tool.value(QStringLiteral("type")).toString();
        // A tool without a type, or an element that is not an object, has the empty type and is
        // refused here too.
        if (type != u"function")
            return invalid(QStringLiteral("tools[%1]: the built-in tool '%2' is not supported; only 'function' tools are")
                               .arg(i)
                               .arg(type),
                QStringLiteral("tools[%1].type").arg(i));
        // Responses tools are flat and chat tools are nested: {type, name, parameters} becomes
        // {type, function: {name, parameters}}. Only these four members are copied, and null ones
        // are left out.
        QJsonObject function;
        for (const QString &key : {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("parameters"),
                 QStringLiteral("strict")})
            if (given(tool, key))
                function.insert(key, tool.value(key));
        converted.append(
            QJsonObject {{QStringLiteral("type"), QStringLiteral("function")}, {QStringLiteral("function"), function}});
    }
    return converted;
}

// The string form passes on unchanged. The function form is rebuilt from flat to nested: {type:
// function, name: f} becomes {type: function, function: {name: f}}. Other choices, such as a
// built-in tool, are refused.
Result<QJsonValue> chatToolChoice(const QJsonValue &choice)
{
    if (choice.isString())
        return choice;
    const QJsonObject object = choice.toObject();
    if (object.value(QStringLiteral("type")).toString() == u"function" && object.value(QStringLiteral("name")).isString())
        return QJsonValue(QJsonObject {{QStringLiteral("type"), QStringLiteral("function")},
            {QStringLiteral("function"), QJsonObject {{QStringLiteral("name"), object.value(QStringLiteral("name"))}}}});
    return invalid(QStringLiteral("'tool_choice' must be 'auto', 'none', 'required' or a function"),
        QStringLiteral("tool_choice"));
}

// text.format as the chat API's response_format.
Result<QJsonValue> responseFormat(const QJsonValue &text)
{
    // Missing levels fall through without a check: a `text` that holds only other members gives an
    // undefined format, and there is nothing to convert.
    const QJsonValue format = text.toObject().value(QStringLiteral("format"));
    if (format.isUndefined() || format.isNull())
        return QJsonValue();
    // This local hides the helper given() for the rest of the function. A format that is not an
    // object becomes an empty one here, so it has the empty type and is refused below.
    const QJsonObject given = format.toObject();
    const QString type = given.value(QStringLiteral("type")).toString();
    if (type == u"text")
        return QJsonValue();
    if (type == u"json_object")
        return QJsonValue(QJsonObject {{QStringLiteral("type"), type}});
    if (type != u"json_schema")
        return invalid(QStringLiteral("'text.format.type' must be 'text', 'json_object' or 'json_schema'"),
            QStringLiteral("text.format.type"));
    // The Responses API keeps name, schema and strict beside the type, the chat API one level
    // down. Taking the type out of a copy leaves just what belongs under json_schema: {type, name,
    // schema} becomes {type, json_schema: {name, schema}}. The schema itself is not looked into
    // here.
    QJsonObject schema = given;
    schema.remove(QStringLiteral("type"));
    return QJsonValue(QJsonObject {{QStringLiteral("type"), type}, {QStringLiteral("json_schema"), schema}});
}

// Takes the dashes out, so 12ab-34cd becomes 12ab34cd. QString's remove works in place, hence the
// copy of the const argument.
QString hexOf(const QString &requestId)
{
    return QString(requestId).remove(QLatin1Char('-'));
}

} // namespace

// Rewrites the body as a chat request and lets parseCompletionRequest read that, while the echo
// keeps the caller's own values for the response object. The first problem found ends the parse,
// in the order refused members, input, tools, tool choice, text format and then the chat request
// as a whole.
Result<ResponsesRequest> parseResponsesRequest(const QJsonObject &body)
{
    if (const Result<void> refused = refuseUnsupported(body); !refused)
        return refused.error();

    ResponsesRequest parsed;
    const Result<QJsonArray> messages
        = inputMessages(body.value(QStringLiteral("input")), body.value(QStringLiteral("instructions")));
    if (!messages)
        return messages.error();

    // The same request as the chat API asks it, so that it is checked and relayed the same way.
    QJsonObject chat {{QStringLiteral("model"), body.value(QStringLiteral("model"))},
        {QStringLiteral("messages"), messages.value()}};
    // These members go by the same name in both forms. Null ones are left out, so the chat parser
    // sees them as absent.
    for (const QString &key : {QStringLiteral("temperature"), QStringLiteral("top_p"), QStringLiteral("stream"),
             QStringLiteral("parallel_tool_calls"), QStringLiteral("user")})
        if (given(body, key))
            chat.insert(key, body.value(key));
    // The cap has another name in the chat form, so the error handling below has to turn it back.
    if (given(body, QStringLiteral("max_output_tokens")))
        chat.insert(QStringLiteral("max_tokens"), body.value(QStringLiteral("max_output_tokens")));
    if (given(body, QStringLiteral("tools"))) {
        const Result<QJsonArray> tools = chatTools(body.value(QStringLiteral("tools")));
        if (!tools)
            return tools.error();
        // An empty list is accepted but not forwarded.
        if (!tools->isEmpty())
            chat.insert(QStringLiteral("tools"), tools.value());
        // The echo repeats the tools as the caller sent them, in the flat form and not the
        // converted one, and also when the list is empty.
        parsed.echo.tools = body.value(QStringLiteral("tools")).toArray();
    }
    if (given(body, QStringLiteral("tool_choice"))) {
        const Result<QJsonValue> choice = chatToolChoice(body.value(QStringLiteral("tool_choice")));
        if (!choice)
            return choice.error();
        chat.insert(QStringLiteral("tool_choice"), choice.value());
        // Here too the echo keeps the caller's form, not the nested one. Without the member it
        // stays at its default, "auto".
        parsed.echo.toolChoice = body.value(QStringLiteral("tool_choice"));
    }
    if (given(body, QStringLiteral("text"))) {
        const Result<QJsonValue> format = responseFormat(body.value(QStringLiteral("text")));
        if (!format)
            return format.error();
        if (!format->isUndefined())
            chat.insert(QStringLiteral("response_format"), format.value());
        // When `text` is not given, the echo keeps its default, the plain text format.
        parsed.echo.text = body.value(QStringLiteral("text")).toObject();
    }

    Result<CompletionRequest> completion = parseCompletionRequest(chat);
    if (!completion) {
        // The chat names of the members the caller gave under other names.
        Error error = completion.error();
        // The caller knows only the Responses names, so a param such as messages[3].content is
        // reported as input. The index is dropped because messages and items do not line up:
        // instructions add a message and joined calls take some away. Params without a branch here
        // keep their name.
        QString param = error.details.value(QStringLiteral("param")).toString();
        if (param == u"max_tokens")
            param = QStringLiteral("max_output_tokens");
        else if (param == u"response_format")
            param = QStringLiteral("text.format");
        else if (param.startsWith(QStringLiteral("messages")))
            param = QStringLiteral("input");
        // The wording needs the same renaming as the param. Where the quoted name does not occur,
        // replace changes nothing.
        error.message.replace(QStringLiteral("'max_tokens'"), QStringLiteral("'max_output_tokens'"));
        error.details.insert(QStringLiteral("param"), param);
        return error;
    }
    // `completion` is moved from here and must not be read afterwards, which is why the error
    // branch above comes first.
    parsed.completion = std::move(completion).value();
    // The echo shows null for a setting the caller left open, not a value chosen further on: a cap
    // of 500 is repeated as 500, no cap as null.
    parsed.echo.instructions = given(body, QStringLiteral("instructions")) ? body.value(QStringLiteral("instructions"))
                                                                            : QJsonValue(QJsonValue::Null);
    parsed.echo.maxOutputTokens = given(body, QStringLiteral("max_output_tokens"))
        ? body.value(QStringLiteral("max_output_tokens"))
        : QJsonValue(QJsonValue::Null);
    parsed.echo.temperature = given(body, QStringLiteral("temperature")) ? body.value(QStringLiteral("temperature"))
                                                                          : QJsonValue(QJsonValue::Null);
    parsed.echo.topP
        = given(body, QStringLiteral("top_p")) ? body.value(QStringLiteral("top_p")) : QJsonValue(QJsonValue::Null);
    // Only a given value replaces the default of true; toBool on an absent member would give
    // false.
    if (given(body, QStringLiteral("parallel_tool_calls")))
        parsed.echo.parallelToolCalls = body.value(QStringLiteral("parallel_tool_calls")).toBool();
    // Metadata is repeated in the response object and takes no part in the chat request. It is an
    // empty object when absent.
    parsed.echo.metadata = body.value(QStringLiteral("metadata")).toObject();
    return parsed;
}

// The id is worked out from the request id, so the events and objects of one turn show the same
// one without its being kept anywhere: 12ab-34cd gives resp_12ab34cd.
QString responseId(const QString &requestId)
{
    return QStringLiteral("resp_") + hexOf(requestId);
}

// There is no index in it, so a response can hold only one message item. The stream keeps to that
// by opening its message once.
QString messageItemId(const QString &requestId)
{
    return QStringLiteral("msg_") + hexOf(requestId);
}

// The index tells the calls of one turn apart: 12ab-34cd with index 1 gives fc_12ab34cd_1. This
// names the output item only; a later function_call_output has to use the call_id instead.
QString functionCallItemId(const QString &requestId, int index)
{
    return QStringLiteral("fc_%1_%2").arg(hexOf(requestId)).arg(index);
}

// The two details are fixed at 0 and not measured. The total is the plain sum: 12 prompt and 30
// completion tokens give 42.
QJsonObject responseUsage(const Completion &completion)
{
    return {{QStringLiteral("input_tokens"), completion.promptTokens},
        {QStringLiteral("input_tokens_details"), QJsonObject {{QStringLiteral("cached_tokens"), 0}}},
        {QStringLiteral("output_tokens"), completion.completionTokens},
        {QStringLiteral("output_tokens_details"), QJsonObject {{QStringLiteral("reasoning_tokens"), 0}}},
        {QStringLiteral("total_tokens"), completion.promptTokens + completion.completionTokens}};
}

// "length" is the chat API's finish reason at the token cap. Every other reason, tool calls
// included, counts as completed.
QString finishedStatus(const Completion &completion)
{
    return completion.finishReason == u"length" ? QStringLiteral("incomplete") : QStringLiteral("completed");
}

// Every call fills in the same set of members, with null where there is nothing to tell, so the
// object has one shape from the start of a stream to its end. The caller has to pass a status and
// an output that belong together; they are not compared with the completion.
QJsonObject responseJson(const Completion &completion, const ResponsesEcho &echo, const QString &status,
    const QJsonArray &output, const QJsonObject &error)
{
    // Usage is null only while in progress. A failed response carries the counts of the completion
    // passed in.
    const bool finished = status != u"in_progress";
    return {{QStringLiteral("id"), responseId(completion.requestId)}, {QStringLiteral("object"), QStringLiteral("response")},
        {QStringLiteral("created_at"), completion.created}, {QStringLiteral("status"), status},
        {QStringLiteral("model"), completion.model}, {QStringLiteral("output"), output},
        {QStringLiteral("error"), error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error)},
        {QStringLiteral("incomplete_details"),
            status == u"incomplete" ? QJsonValue(QJsonObject {{QStringLiteral("reason"), QStringLiteral("max_output_tokens")}})
                                    : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("instructions"), echo.instructions}, {QStringLiteral("max_output_tokens"), echo.maxOutputTokens},
        {QStringLiteral("temperature"), echo.temperature}, {QStringLiteral("top_p"), echo.topP},
        {QStringLiteral("tool_choice"), echo.toolChoice}, {QStringLiteral("tools"), echo.tools},
        {QStringLiteral("parallel_tool_calls"), echo.parallelToolCalls}, {QStringLiteral("text"), echo.text},
        {QStringLiteral("metadata"), echo.metadata}, {QStringLiteral("previous_response_id"), QJsonValue::Null},
        {QStringLiteral("store"), false},
        {QStringLiteral("usage"), finished ? QJsonValue(responseUsage(completion)) : QJsonValue(QJsonValue::Null)}};
}

// A message in progress has no content parts and its `text` is ignored, because the stream
// announces the part with an event of its own. With any other status there is exactly one part,
// even when the text is empty.
QJsonObject messageItem(const QString &id, const QString &text, const QString &status)
{
    QJsonArray content;
    if (status != u"in_progress")
        content.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("output_text")},
            {QStringLiteral("text"), text}, {QStringLiteral("annotations"), QJsonArray()}});
    return {{QStringLiteral("type"), QStringLiteral("message")}, {QStringLiteral("id"), id},
        {QStringLiteral("status"), status}, {QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"), content}};
}

// `id` names the item within the response, `callId` the call that the tool's output must answer.
// The arguments stay a string of JSON text and are not parsed.
QJsonObject functionCallItem(
    const QString &id, const QString &callId, const QString &name, const QString &arguments, const QString &status)
{
    return {{QStringLiteral("type"), QStringLiteral("function_call")}, {QStringLiteral("id"), id},
        {QStringLiteral("call_id"), callId}, {QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments},
        {QStringLiteral("status"), status}};
}

QJsonArray outputItems(const Completion &completion)
{
    QJsonArray output;
    // An answer with neither text nor calls still gets a message with empty text, so the output is
    // never empty. An answer with calls alone has no message item.
    if (!completion.content.isEmpty() || completion.toolCalls.isEmpty())
        output.append(messageItem(messageItemId(completion.requestId), completion.content, QStringLiteral("completed")));
    // The position in the list serves as the index in the item id. A member missing from a call
    // becomes an empty string.
    for (qsizetype i = 0; i < completion.toolCalls.size(); ++i) {
        const QJsonObject call = completion.toolCalls.at(i).toObject();
        const QJsonObject function = call.value(QStringLiteral("function")).toObject();
        output.append(functionCallItem(functionCallItemId(completion.requestId, int(i)),
            call.value(QStringLiteral("id")).toString(), function.value(QStringLiteral("name")).toString(),
            function.value(QStringLiteral("arguments")).toString(), QStringLiteral("completed")));
    }
    return output;
}

} // namespace zinth
