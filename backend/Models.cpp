// JSON forms of the records, as clients receive them.
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace zinth {

// Turns each record into the JSON object a client receives, copying its fields under fixed keys.
// Some values are derived on the way, such as the admin flag from the role, and some fields are
// held back, such as the user's googleSub. Optional keys are added after the fixed ones, only when
// there is something to show, so clients must allow for their absence. The methods change no
// record, and Message relies on Attachment for the form of its files.
QJsonObject User::toJson(bool withQuotaOverride) const
{
    QJsonObject json {
        {QStringLiteral("id"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("name"), name},
        {QStringLiteral("picture"), picture},
        {QStringLiteral("role"), role},
        {QStringLiteral("status"), status},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("lastSeenAt"), lastSeenAt},
        {QStringLiteral("isAdmin"), role == QLatin1String("admin")},
    };
    // Zero, the default, means no override. With 5000 stored, the key appears only if the caller
    // asks for it; zero or a negative number leaves it out either way.
    if (withQuotaOverride && quotaOverride > 0)
        json.insert(QStringLiteral("quotaOverride"), quotaOverride);
    return json;
}

// Leaves out userId, so the owner is not part of what a client sees.
QJsonObject Conversation::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("profileId"), profileId},
        {QStringLiteral("projectPath"), projectPath},
        {QStringLiteral("archived"), archived},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("updatedAt"), updatedAt},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("instructions"), instructions},
    };
}

QJsonObject Message::toJson() const
{
    // An empty parentId becomes JSON null rather than an empty string, so the parent_id key is
    // present even for a first message. A version and versions of 0 are sent as they are and mean
    // that the places were not read.
    QJsonObject json {
        {QStringLiteral("id"), id},
        {QStringLiteral("conversationId"), conversationId},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("role"), role},
        {QStringLiteral("content"), content},
        {QStringLiteral("reasoning"), reasoning},
        {QStringLiteral("model"), model},
        {QStringLiteral("backendModel"), backendModel},
        {QStringLiteral("provider"), provider},
        {QStringLiteral("inputTokens"), inputTokens},
        {QStringLiteral("outputTokens"), outputTokens},
        {QStringLiteral("estimated"), estimated},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("parent_id"), parentId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(parentId)},
        {QStringLiteral("status"), status},
        {QStringLiteral("version"), version},
        {QStringLiteral("versions"), versions},
    };
    if (!versionIds.isEmpty())
        json.insert(QStringLiteral("sibling_ids"), QJsonArray::fromStringList(versionIds));
    // Tool calls are kept as JSON text and parsed again here, so that clients get a real array
    // instead of a string. Text that does not parse, or that holds something other than an array,
    // drops the key without failing the message: "[]" gives an empty array, "{}" gives no key.
    if (!toolCallsJson.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(toolCallsJson.toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError && doc.isArray())
            json.insert(QStringLiteral("toolCalls"), doc.array());
    }
    if (!attachments.isEmpty()) {
        QJsonArray files;
        // Each file passes through Attachment::toJson, so its extracted text stays out of the
        // message as well.
        for (const Attachment &attachment : attachments)
            files.append(attachment.toJson());
        json.insert(QStringLiteral("attachments"), files);
    }
    return json;
}

QJsonObject Attachment::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("type"), type},
        {QStringLiteral("size"), size}};
}

// The userId is left out, as in a conversation.
QJsonObject UsageEvent::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("period"), period},
        {QStringLiteral("requestId"), requestId},
        {QStringLiteral("model"), model},
        {QStringLiteral("provider"), provider},
        {QStringLiteral("inputTokens"), inputTokens},
        {QStringLiteral("outputTokens"), outputTokens},
        {QStringLiteral("estimated"), estimated},
        {QStringLiteral("status"), status},
        {QStringLiteral("createdAt"), createdAt},
    };
}

// The details object is nested as stored, with no filtering here, so whatever is recorded in it
// reaches the reader of the entry.
QJsonObject AuditEntry::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("actorId"), actorId},
        {QStringLiteral("actorEmail"), actorEmail},
        {QStringLiteral("action"), action},
        {QStringLiteral("target"), target},
        {QStringLiteral("details"), details},
        {QStringLiteral("ip"), ip},
        {QStringLiteral("createdAt"), createdAt},
    };
}

// A new field holding credentials must be reduced to a flag, as env is with hasEnv, and not added
// as it stands.
QJsonObject McpServerConfig::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("transport"), transport},
        {QStringLiteral("command"), command},
        {QStringLiteral("args"), QJsonArray::fromStringList(args)},
        {QStringLiteral("url"), url},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("permissions"), permissions},
        {QStringLiteral("hasEnv"), !env.isEmpty()},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("updatedAt"), updatedAt},
    };
}

// An empty scope list is sent as an empty array, so the key is present in every state.
QJsonObject ConnectorState::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("status"), status},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
        {QStringLiteral("accountLabel"), accountLabel},
        {QStringLiteral("updatedAt"), updatedAt},
    };
}

} // namespace zinth
