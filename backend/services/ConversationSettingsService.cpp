// Checks a conversation change field by field before anything is stored.
#include "services/ConversationSettingsService.h"

namespace zinth {

namespace {

// Turns a JSON request body into a set of optional changes and hands it to the conversation
// repository. An absent member leaves its field unset, while a present one must pass its check, so
// a single wrong member refuses the whole body before the repository is called. A parse error is
// passed on unchanged.
Error invalid(const QString &message)
{
    return Error::fromCode(QStringLiteral("invalid_request"), message);
}

// Characters as the user counts them: a pair of surrogates is one.
qsizetype characterCount(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

Result<ConversationChange> conversationChangeFromJson(const QJsonObject &body)
{
    ConversationChange change;
    if (body.contains(u"title")) {
        const QJsonValue title = body.value(u"title");
        // Anything but text counts as length 0, so the range check below refuses null, numbers and
        // blank titles alike.
        const qsizetype length = title.isString() ? characterCount(title.toString().trimmed()) : 0;
        if (length < 1 || length > maxConversationTitleLength)
            return invalid(QStringLiteral("title must be text of 1 to %1 characters").arg(maxConversationTitleLength));
        change.title = title.toString().trimmed();
    }
    if (body.contains(u"pinned")) {
        const QJsonValue pinned = body.value(u"pinned");
        if (!pinned.isBool())
            return invalid(QStringLiteral("pinned must be true or false"));
        change.pinned = pinned.toBool();
    }
    if (body.contains(u"instructions")) {
        const QJsonValue instructions = body.value(u"instructions");
        // Only the upper bound is checked: empty text is accepted and sets the instructions to "",
        // unlike leaving the member out.
        if (!instructions.isString()
            || characterCount(instructions.toString().trimmed()) > maxConversationInstructionsLength)
            return invalid(QStringLiteral("instructions must be text of at most %1 characters")
                    .arg(maxConversationInstructionsLength));
        change.instructions = instructions.toString().trimmed();
    }
    // Unknown members are ignored above, so a body holding nothing else ends here.
    if (!change.title && !change.pinned && !change.instructions)
        return invalid(QStringLiteral("Nothing to change: give title, pinned or instructions"));
    return change;
}

Result<Conversation> ConversationSettingsService::change(
    const QString &userId, const QString &conversationId, const QJsonObject &body)
{
    const Result<ConversationChange> change = conversationChangeFromJson(body);
    if (!change)
        return change.error();
    return m_conversations.change(userId, conversationId, *change);
}

} // namespace zinth
