// Export documents written from whole conversations, and an import read and checked completely before one
// transaction stores it under new ids.
#include "services/ArchiveService.h"

#include "services/AttachmentPrompt.h"
#include "services/AttachmentService.h"
#include "services/AttachmentText.h"
#include "services/ConversationSettingsService.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace zinth {

namespace {

// Written into exports and compared for equality on import, so raising it makes the reader refuse
// documents exported before, unless the check in read() learns to take both.
constexpr int documentVersion = 1;
// The limit for short fields such as mode, profile, model, provider and file type; text() counts
// it in code points.
constexpr qsizetype maxFieldLength = 200;
// As the upload route takes them.
constexpr qsizetype maxAttachmentNameLength = 255;

// Used for the ids that may be missing, the parent and the current leaf. The reader treats null,
// an empty string and an absent member alike there.
QJsonValue nullWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Empty, damaged or non-array text gives an empty array, so the exported member is an array in
// each case, which is what the import demands of it.
QJsonArray toolCallsOf(const Message &message)
{
    const QJsonDocument parsed = QJsonDocument::fromJson(message.toolCallsJson.toUtf8());
    return parsed.isArray() ? parsed.array() : QJsonArray();
}

// Name, type, size and text: what a copy needs, not the original row's ids or owner.
QJsonArray attachmentsJson(const QList<Attachment> &attachments)
{
    QJsonArray files;
    for (const Attachment &attachment : attachments)
        files.append(QJsonObject {
            {QStringLiteral("name"), attachment.name},
            {QStringLiteral("type"), attachment.type},
            {QStringLiteral("size"), attachment.size},
            {QStringLiteral("text"), attachment.text},
        });
    return files;
}

// The member names must match those DocumentReader::message reads. Ids are written as stored,
// because parent_id and current_leaf_id refer to them inside the document; the import replaces
// them.
QJsonObject archivedMessageJson(const Message &message)
{
    QJsonObject json {
        {QStringLiteral("id"), message.id},
        {QStringLiteral("parent_id"), nullWhenEmpty(message.parentId)},
        {QStringLiteral("role"), message.role},
        {QStringLiteral("content"), message.content},
        {QStringLiteral("reasoning"), message.reasoning},
        {QStringLiteral("model"), message.model},
        {QStringLiteral("backend_model"), message.backendModel},
        {QStringLiteral("provider"), message.provider},
        {QStringLiteral("input_tokens"), message.inputTokens},
        {QStringLiteral("output_tokens"), message.outputTokens},
        {QStringLiteral("estimated"), message.estimated},
        {QStringLiteral("tool_calls"), toolCallsOf(message)},
        {QStringLiteral("status"), message.status},
        {QStringLiteral("created_at"), message.createdAt},
    };
    // Only where there are files, so that a document without them reads as before.
    if (!message.attachments.isEmpty())
        json.insert(QStringLiteral("attachments"), attachmentsJson(message.attachments));
    return json;
}

// The messages from the first one to the leaf (the newest message when the leaf is unknown).
QList<Message> currentBranch(const ArchivedConversation &archived)
{
    // Maps a message id to its position, so that each step to a parent is one lookup instead of a
    // search through the list.
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < archived.messages.size(); ++i)
        index.insert(archived.messages.at(i).id, i);
    QList<Message> branch;
    if (archived.messages.isEmpty())
        return branch;
    // An empty or unknown leaf falls back to the last position: with three messages the walk
    // starts at 2.
    qsizetype at = index.value(archived.currentLeafId, archived.messages.size() - 1);
    // Parents come before their children, so the walk ends; the bound guards a damaged chain all the same.
    while (at >= 0 && branch.size() <= archived.messages.size()) {
        const Message &message = archived.messages.at(at);
        // The walk runs from the leaf up to the root, so each message goes in front to give
        // reading order. With A, then B and C both answering A, and C as the leaf, the branch is
        // A, C and B is left out.
        branch.prepend(message);
        // Both a root and a parent that is not in the list give -1, which ends the loop with the
        // branch collected so far.
        at = message.parentId.isEmpty() ? -1 : index.value(message.parentId, -1);
    }
    return branch;
}

// "2026-12-21T09:00:05.123Z" as "2026-12-21 09:00 UTC".
QString readableTime(const QString &iso)
{
    // The slices below need characters 0 to 15; anything shorter is shown as it stands.
    if (iso.size() < 16)
        return iso;
    return iso.left(10) + u' ' + iso.mid(11, 5) + QStringLiteral(" UTC");
}

// Gives the Turkish label used in Markdown headings; a role without one appears under its stored
// name.
QString roleName(const QString &role)
{
    if (role == u"user")
        return QStringLiteral("Kullanıcı");
    if (role == u"assistant")
        return QStringLiteral("Asistan");
    if (role == u"system")
        return QStringLiteral("Sistem");
    return role;
}

// 512 as "512 bayt", 1536 as "1,5 KB".
QString readableSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bayt").arg(bytes);
    // The unit is chosen from the bytes before rounding, so 1048575 bytes reads "1024,0 KB" and
    // one byte more reads "1,0 MB".
    const bool mebibytes = bytes >= 1024 * 1024;
    const double amount = double(bytes) / (mebibytes ? 1024.0 * 1024.0 : 1024.0);
    // QString::number writes a decimal point whatever the locale, so the Turkish comma is put in
    // by hand.
    return QString::number(amount, 'f', 1).replace(u'.', u',')
        + (mebibytes ? QStringLiteral(" MB") : QStringLiteral(" KB"));
}

// A file name as literal text inside the bold of its heading line.
QString escapedInline(const QString &text)
{
    QString escaped;
    // Puts a backslash before each character that Markdown could read as formatting, so the name
    // a_b.txt keeps its underscore instead of starting emphasis.
    for (const QChar c : text) {
        if (QStringView(u"\\`*_[]<>~|").contains(c))
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

// "📎 **name** (size)", then the text in a fence that nothing inside it can close.
QString attachmentMarkdown(const Attachment &attachment)
{
    const QString fence = codeFenceFor(attachment.text);
    // The closing fence must begin a line of its own. A line break is added only when the text
    // lacks one at its end; an empty text needs none, since the break after the opening fence
    // already serves.
    const QString end = attachment.text.isEmpty() || attachment.text.endsWith(u'\n') ? QString() : QStringLiteral("\n");
    // All five values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%2" inside a file name or the file's text would be taken for a marker and
    // filled in.
    return QStringLiteral("\n📎 **%1** (%2)\n\n%3\n%4%5%3\n")
        .arg(escapedInline(attachment.name), readableSize(attachment.size), fence, attachment.text, end);
}

// A text whose code fence is left open would swallow the rest of the document; it is closed at its end.
QString withClosedFences(const QString &text)
{
    // Multiline mode lets the caret match at each line start, so fences anywhere in the text are
    // found; four or more leading spaces make an indented line, not a fence.
    static const QRegularExpression fence(QStringLiteral("^ {0,3}(```|~~~)"), QRegularExpression::MultilineOption);
    qsizetype open = 0;
    for (auto it = fence.globalMatch(text); it.hasNext(); it.next())
        ++open;
    // Fence lines are taken to open and close in turns, so an even count leaves nothing open. A
    // reply stopped in the middle of a code block has one fence line and gets a closing one.
    if (open % 2 == 0)
        return text;
    return text + (text.endsWith(u'\n') ? QString() : QStringLiteral("\n")) + QStringLiteral("```");
}

// ---- Reading a document ----

// The error of the first failed result, in the order given (the order of the fields in a document's form).
template <typename... Results> std::optional<Error> firstFailure(const Results &...results)
{
    // The fold goes through the results from left to right, and once an error is held the later
    // ones are passed over. The results may have different value types, as only ok() and error()
    // are used. An empty optional means that all succeeded.
    std::optional<Error> failure;
    ((failure || results.ok() ? void() : void(failure = results.error())), ...);
    return failure;
}

// Turns a parsed document into conversations, going down from read() through conversation() and
// message() to attachment(). Each level gets the path of its value, so an error can name the
// place, such as "conversations[0].messages[2].role". The first problem ends the reading and no
// partial list comes back, which lets the caller store the result without further checks of its
// form.
class DocumentReader {
public:
    Result<QList<ArchivedConversation>> read(const QJsonObject &document)
    {
        // A document without a version is accepted. One that has the member must hold the number
        // itself: null, "1" as text or 1.5 become -1 and are refused.
        if (document.contains(u"version") && document.value(u"version").toInt(-1) != documentVersion)
            return problem(QStringLiteral("version"), QStringLiteral("must be %1").arg(documentVersion));
        const QString format = document.value(u"format").toString();
        QList<ArchivedConversation> conversations;
        // Of a user document only the conversations are read; the profile and usage that the
        // export also writes are ignored.
        if (format == userDocumentFormat) {
            if (!document.value(u"conversations").isArray())
                return problem(QStringLiteral("conversations"), QStringLiteral("must be an array"));
            const QJsonArray list = document.value(u"conversations").toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                Result<ArchivedConversation> read
                    = conversation(list.at(i), QStringLiteral("conversations[%1]").arg(i));
                if (!read)
                    return read.error();
                conversations.append(*read);
            }
        } else if (format == conversationDocumentFormat) {
            // A missing member arrives here as an undefined value, which conversation() refuses
            // because it is not an object.
            Result<ArchivedConversation> read
                = conversation(document.value(u"conversation"), QStringLiteral("conversation"));
            if (!read)
                return read.error();
            conversations.append(*read);
        } else {
            return problem(QStringLiteral("format"),
                QStringLiteral("must be \"%1\" or \"%2\"").arg(userDocumentFormat, conversationDocumentFormat));
        }
        return conversations;
    }

private:
    // Builds the error for a failed check in the document: the path, a blank, then the rule that
    // was broken.
    static Error problem(const QString &path, const QString &what)
    {
        return Error::fromCode(QStringLiteral("invalid_request"), path + u' ' + what);
    }

    static bool isTimestamp(const QString &text)
    {
        // The fraction must have exactly three digits and the zone must be Z, so
        // "2026-01-31T12:00:00Z" is refused.
        static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)"));
        return form.match(text).hasMatch();
    }

    // An optional text: absent gives `fallback`; present must be a string of at most `maxLength` characters.
    static Result<QString> text(const QJsonObject &object, const QString &key, const QString &path,
        const QString &fallback, qsizetype maxLength)
    {
        // An explicit null counts as absent here, unlike in flag() and count(), which refuse it.
        if (!object.contains(key) || object.value(key).isNull())
            return fallback;
        if (!object.value(key).isString())
            return problem(path + u'.' + key, QStringLiteral("must be text"));
        const QString value = object.value(key).toString();
        // Counted in code points, so an emoji stored as two UTF-16 units counts once. A negative
        // maxLength means no limit and skips the conversion.
        if (maxLength >= 0 && value.toUcs4().size() > maxLength)
            return problem(path + u'.' + key, QStringLiteral("must be at most %1 characters").arg(maxLength));
        return value;
    }

    static Result<QString> time(const QJsonObject &object, const QString &key, const QString &path)
    {
        const Result<QString> value = text(object, key, path, QString(), -1);
        if (!value)
            return value;
        // Absent, null and empty all give the current time, so a document written by hand may
        // leave its times out.
        if (value->isEmpty())
            return timeutil::isoNowUtc();
        if (!isTimestamp(*value))
            return problem(path + u'.' + key, QStringLiteral("must be a UTC timestamp like 2026-01-31T12:00:00.000Z"));
        return value;
    }

    // Absent means false; a present member must be a real JSON boolean, so null, 0 and "true" are
    // errors.
    static Result<bool> flag(const QJsonObject &object, const QString &key, const QString &path)
    {
        if (!object.contains(key))
            return false;
        if (!object.value(key).isBool())
            return problem(path + u'.' + key, QStringLiteral("must be true or false"));
        return object.value(key).toBool();
    }

    static Result<qint64> count(const QJsonObject &object, const QString &key, const QString &path)
    {
        if (!object.contains(key))
            return qint64(0);
        const QJsonValue value = object.value(key);
        const double number = value.toDouble(-1);
        // JSON has a single number type, read as a double, so whole numbers are recognised by
        // converting there and back: 12.0 passes as 12, while 1.5 comes back as 1 and is refused.
        if (!value.isDouble() || number < 0 || number != double(qint64(number)))
            return problem(path + u'.' + key, QStringLiteral("must be a whole number of 0 or more"));
        return qint64(number);
    }

    Result<ArchivedConversation> conversation(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            return problem(path, QStringLiteral("must be an object"));
        const QJsonObject object = value.toObject();
        ArchivedConversation archived;
        Conversation &conversation = archived.conversation;
        // A fresh id keeps the copy apart from the original, which may still exist in the same
        // database. It is set first because each message below takes it as its conversationId.
        conversation.id = ids::uuidV4();

        // The fields are all read before any is tested, so firstFailure can report the first bad
        // one in this order. A new field must be added to that call too, since its value is
        // dereferenced below without another check.
        const Result<QString> title = text(object, QStringLiteral("title"), path, QString(), maxConversationTitleLength);
        const Result<QString> mode = text(object, QStringLiteral("mode"), path, QStringLiteral("chat"), maxFieldLength);
        const Result<QString> profile
            = text(object, QStringLiteral("profile_id"), path, QStringLiteral("zinth-1"), maxFieldLength);
        const Result<QString> instructions
            = text(object, QStringLiteral("instructions"), path, QString(), maxConversationInstructionsLength);
        const Result<bool> pinned = flag(object, QStringLiteral("pinned"), path);
        const Result<bool> archivedFlag = flag(object, QStringLiteral("archived"), path);
        const Result<QString> created = time(object, QStringLiteral("created_at"), path);
        const Result<QString> updated = time(object, QStringLiteral("updated_at"), path);
        if (const std::optional<Error> failure
            = firstFailure(title, mode, profile, instructions, pinned, archivedFlag, created, updated))
            return *failure;
        // Trimmed only after the length check, so outer blanks count towards the limit, and a
        // title of blanks ends up empty.
        conversation.title = title->trimmed();
        // text() gives its fallback only for an absent or null member; a present but empty one
        // needs the default again here, as does the profile below.
        conversation.mode = mode->isEmpty() ? QStringLiteral("chat") : *mode;
        conversation.profileId = profile->isEmpty() ? QStringLiteral("zinth-1") : *profile;
        conversation.instructions = instructions->trimmed();
        conversation.pinned = *pinned;
        conversation.archived = *archivedFlag;
        conversation.createdAt = *created;
        conversation.updatedAt = *updated;

        // The member may be left out, which gives a conversation without messages, but null or any
        // other type is an error.
        if (object.contains(u"messages") && !object.value(u"messages").isArray())
            return problem(path + QStringLiteral(".messages"), QStringLiteral("must be an array"));
        const QJsonArray messages = object.value(u"messages").toArray();
        // Old ids to new ones; a parent must be among the messages before its child.
        QHash<QString, QString> renamed;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QString at = path + QStringLiteral(".messages[%1]").arg(i);
            // Passed by reference: each message adds its old and new id to the map, and the next
            // ones resolve their parents in it. The messages must therefore be read in document
            // order.
            Result<Message> read = message(messages.at(i), at, renamed);
            if (!read)
                return read.error();
            read->conversationId = conversation.id;
            // Numbered from 1 by position in the document; a seq from the document is not
            // consulted.
            read->seq = int(i + 1);
            archived.messages.append(*read);
        }

        const QJsonValue leaf = object.value(u"current_leaf_id");
        if (leaf.isString() && !leaf.toString().isEmpty()) {
            // The leaf is given by its old id and translated through the completed map, so this
            // has to come after the loop over the messages.
            if (!renamed.contains(leaf.toString()))
                return problem(path + QStringLiteral(".current_leaf_id"), QStringLiteral("names no message of it"));
            archived.currentLeafId = renamed.value(leaf.toString());
        } else if (!leaf.isUndefined() && !leaf.isNull() && !leaf.isString()) {
            return problem(path + QStringLiteral(".current_leaf_id"), QStringLiteral("must be text or null"));
        } else if (!archived.messages.isEmpty()) {
            // Without a leaf the last message becomes current, the same choice currentBranch
            // makes. A conversation without messages keeps an empty leaf.
            archived.currentLeafId = archived.messages.last().id;
        }
        return archived;
    }

    Result<Message> message(const QJsonValue &value, const QString &path, QHash<QString, QString> &renamed)
    {
        if (!value.isObject())
            return problem(path, QStringLiteral("must be an object"));
        const QJsonObject object = value.toObject();
        Message message;

        // toString() gives an empty string for a number or a missing member, so an id of 5 without
        // quotes is refused as well.
        const QString oldId = object.value(u"id").toString();
        if (oldId.isEmpty())
            return problem(path + QStringLiteral(".id"), QStringLiteral("must be non-empty text"));
        // With a repeated id, a later parent_id could mean either message, so the second one is
        // refused.
        if (renamed.contains(oldId))
            return problem(path + QStringLiteral(".id"), QStringLiteral("repeats an earlier message's id"));
        const QJsonValue parent = object.value(u"parent_id");
        if (parent.isString() && !parent.toString().isEmpty()) {
            // Only messages read before this one are in the map, and this one is added at the very
            // end. A message can thus name neither itself nor a later one as its parent, which
            // rules out cycles.
            if (!renamed.contains(parent.toString()))
                return problem(path + QStringLiteral(".parent_id"), QStringLiteral("names no earlier message"));
            message.parentId = renamed.value(parent.toString());
        } else if (!parent.isUndefined() && !parent.isNull() && !parent.isString()) {
            return problem(path + QStringLiteral(".parent_id"), QStringLiteral("must be text or null"));
        }

        message.role = object.value(u"role").toString();
        if (message.role != u"user" && message.role != u"assistant" && message.role != u"system")
            return problem(path + QStringLiteral(".role"), QStringLiteral("must be \"user\", \"assistant\" or \"system\""));
        // Content must be present but may be empty, and its length is not limited here.
        if (!object.value(u"content").isString())
            return problem(path + QStringLiteral(".content"), QStringLiteral("must be text"));
        message.content = object.value(u"content").toString();
        // Only an absent status becomes "complete"; null or a number turns into an empty string
        // and fails the check below.
        message.status = object.contains(u"status") ? object.value(u"status").toString() : QStringLiteral("complete");
        if (message.status != u"complete" && message.status != u"stopped" && message.status != u"error")
            return problem(path + QStringLiteral(".status"), QStringLiteral("must be \"complete\", \"stopped\" or \"error\""));
        if (object.contains(u"tool_calls") && !object.value(u"tool_calls").isArray())
            return problem(path + QStringLiteral(".tool_calls"), QStringLiteral("must be an array"));
        const QJsonArray toolCalls = object.value(u"tool_calls").toArray();

        // No limit, as for the content; the names below are held to maxFieldLength.
        const Result<QString> reasoning = text(object, QStringLiteral("reasoning"), path, QString(), -1);
        const Result<QString> model = text(object, QStringLiteral("model"), path, QString(), maxFieldLength);
        const Result<QString> backendModel
            = text(object, QStringLiteral("backend_model"), path, QString(), maxFieldLength);
        const Result<QString> provider = text(object, QStringLiteral("provider"), path, QString(), maxFieldLength);
        const Result<qint64> input = count(object, QStringLiteral("input_tokens"), path);
        const Result<qint64> output = count(object, QStringLiteral("output_tokens"), path);
        const Result<bool> estimated = flag(object, QStringLiteral("estimated"), path);
        const Result<QString> created = time(object, QStringLiteral("created_at"), path);
        if (const std::optional<Error> failure
            = firstFailure(reasoning, model, backendModel, provider, input, output, estimated, created))
            return *failure;
        message.reasoning = *reasoning;
        message.model = *model;
        message.backendModel = *backendModel;
        message.provider = *provider;
        message.inputTokens = *input;
        message.outputTokens = *output;
        message.estimated = *estimated;
        message.createdAt = *created;
        // An empty array is stored as an empty string, which toolCallsOf turns back into an empty
        // array on the next export.
        message.toolCallsJson
            = toolCalls.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(toolCalls).toJson(QJsonDocument::Compact));

        // The id and createdAt must be set before attachments() is called, since it copies both
        // from the message into each file.
        message.id = ids::uuidV4();
        Result<QList<Attachment>> files = attachments(object, path, message);
        if (!files)
            return files.error();
        message.attachments = std::move(files).value();
        // Added only once the whole message has passed, so the map holds just the messages that
        // later ones may refer to.
        renamed.insert(oldId, message.id);
        return message;
    }

    // "attachments": absent or null is none; at most maxAttachmentsPerMessage files, each bounded as an upload
    // is. They get new ids on `message` (already renamed) and its time, so that they list in document order.
    static Result<QList<Attachment>> attachments(const QJsonObject &object, const QString &path, const Message &message)
    {
        const QJsonValue value = object.value(u"attachments");
        QList<Attachment> files;
        if (value.isUndefined() || value.isNull())
            return files;
        const QString listPath = path + QStringLiteral(".attachments");
        if (!value.isArray())
            return problem(listPath, QStringLiteral("must be an array"));
        const QJsonArray list = value.toArray();
        // The count is checked before any file is read, so an overlong list is refused at once.
        if (list.size() > maxAttachmentsPerMessage)
            return problem(listPath, QStringLiteral("must hold at most %1 files").arg(maxAttachmentsPerMessage));
        for (qsizetype i = 0; i < list.size(); ++i) {
            Result<Attachment> file = attachment(list.at(i), listPath + QStringLiteral("[%1]").arg(i));
            if (!file)
                return file.error();
            file->id = ids::uuidV4();
            file->messageId = message.id;
            file->createdAt = message.createdAt;
            files.append(*file);
        }
        return files;
    }

    static Result<Attachment> attachment(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            return problem(path, QStringLiteral("must be an object"));
        const QJsonObject object = value.toObject();
        const Result<QString> name = text(object, QStringLiteral("name"), path, QString(), maxAttachmentNameLength);
        const Result<QString> type
            = text(object, QStringLiteral("type"), path, QStringLiteral("text/plain"), maxFieldLength);
        // An absent size gives 0 here, just like a written 0; the contains() test near the end
        // tells the two apart.
        const Result<qint64> size = count(object, QStringLiteral("size"), path);
        if (const std::optional<Error> failure = firstFailure(name, type, size))
            return *failure;
        Attachment attachment;
        attachment.name = attachmentName(*name);
        // Checked after attachmentName, so that a missing name and one of which it leaves nothing
        // are refused alike.
        if (attachment.name.isEmpty())
            return problem(path + QStringLiteral(".name"), QStringLiteral("must be a non-empty file name"));
        attachment.type = type->isEmpty() ? QStringLiteral("text/plain") : *type;
        // The text must be present, though it may be empty: the copy holds nothing else of the
        // file's content.
        if (!object.value(u"text").isString())
            return problem(path + QStringLiteral(".text"), QStringLiteral("must be text"));
        attachment.text = object.value(u"text").toString();
        // The limit is in UTF-8 bytes, not characters: a text of Turkish letters such as "ş" takes
        // two bytes for each and reaches it at half the length.
        const qsizetype textBytes = attachment.text.toUtf8().size();
        if (textBytes > maxAttachmentTextBytes)
            return problem(path + QStringLiteral(".text"),
                QStringLiteral("must be at most %1 bytes of UTF-8 (512 KiB)").arg(maxAttachmentTextBytes));
        // A document written by hand may leave the size out: the text's is the closest to the file's.
        attachment.size = object.contains(u"size") ? *size : textBytes;
        return attachment;
    }
};

} // namespace

// The number of conversations is taken from the id list, so the two cannot disagree. The ids are
// the new ones, in document order, by which a client can open the copies.
QJsonObject ImportSummary::toJson() const
{
    return QJsonObject {
        {QStringLiteral("imported"),
            QJsonObject {{QStringLiteral("conversations"), conversationIds.size()},
                {QStringLiteral("messages"), messages}, {QStringLiteral("attachments"), attachments}}},
        {QStringLiteral("conversation_ids"), QJsonArray::fromStringList(conversationIds)},
    };
}

// Writes every message, those on abandoned branches included, where the Markdown form shows only
// the current branch. The order of the list is kept, and the reader depends on it: it refuses a
// parent that comes after its child.
QJsonObject archivedConversationJson(const ArchivedConversation &archived)
{
    const Conversation &conversation = archived.conversation;
    QJsonArray messages;
    for (const Message &message : archived.messages)
        messages.append(archivedMessageJson(message));
    return QJsonObject {
        {QStringLiteral("id"), conversation.id},
        {QStringLiteral("title"), conversation.title},
        {QStringLiteral("mode"), conversation.mode},
        {QStringLiteral("profile_id"), conversation.profileId},
        {QStringLiteral("pinned"), conversation.pinned},
        {QStringLiteral("archived"), conversation.archived},
        {QStringLiteral("instructions"), conversation.instructions},
        {QStringLiteral("created_at"), conversation.createdAt},
        {QStringLiteral("updated_at"), conversation.updatedAt},
        {QStringLiteral("current_leaf_id"), nullWhenEmpty(archived.currentLeafId)},
        {QStringLiteral("messages"), messages},
    };
}

// Meant for reading, not for import: messages off the current branch, reasoning, tool calls and
// token counts are left out.
QString archivedConversationMarkdown(const ArchivedConversation &archived)
{
    const Conversation &conversation = archived.conversation;
    QString out;
    out += QStringLiteral("# %1\n\n").arg(conversation.title.isEmpty() ? QStringLiteral("Sohbet") : conversation.title);
    out += QStringLiteral("- Oluşturuldu: %1\n").arg(readableTime(conversation.createdAt));
    out += QStringLiteral("- Son etkinlik: %1\n").arg(readableTime(conversation.updatedAt));
    out += QStringLiteral("- Profil: %1\n").arg(conversation.profileId);
    if (!conversation.instructions.isEmpty())
        out += QStringLiteral("\n## Talimatlar\n\n%1\n").arg(withClosedFences(conversation.instructions));
    for (const Message &message : currentBranch(archived)) {
        QString heading = roleName(message.role);
        // The model is named only for replies that have one, giving a heading like "Asistan (m1) ·
        // 2026-12-21 09:00 UTC · durduruldu".
        if (message.role == u"assistant" && !message.model.isEmpty())
            heading += QStringLiteral(" (%1)").arg(message.model);
        heading += QStringLiteral(" · ") + readableTime(message.createdAt);
        // Only a reply that was cut short or failed is marked; a complete one gets no suffix.
        if (message.status == u"stopped")
            heading += QStringLiteral(" · durduruldu");
        else if (message.status == u"error")
            heading += QStringLiteral(" · hata");
        // Heading and content go into one arg() call, so a "%2" in a model name stays as it is.
        // The fences are closed for each message by itself, before its files and the next rule
        // follow.
        out += QStringLiteral("\n---\n\n### %1\n\n%2\n").arg(heading, withClosedFences(message.content));
        for (const Attachment &attachment : message.attachments)
            out += attachmentMarkdown(attachment);
    }
    return out;
}

Result<QList<ArchivedConversation>> conversationsFromDocument(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The parser's own message and byte offset are passed on, since a large document would
    // otherwise give no hint of where it is broken.
    if (parseError.error != QJsonParseError::NoError)
        return Error::fromCode(QStringLiteral("invalid_request"),
            QStringLiteral("The document is not valid JSON: %1 at byte %2")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    // Valid JSON may also have an array at its root, which has no format member to read.
    if (!document.isObject())
        return Error::fromCode(QStringLiteral("invalid_request"), QStringLiteral("The document must be a JSON object"));
    return DocumentReader().read(document.object());
}

ArchiveService::ArchiveService(db::Database &db, const QuotaPolicy &quota, db::ReadPool *reads)
    : m_quota(quota)
    , m_reads(reads)
    , m_conversations(db)
    , m_archive(db)
    , m_usage(db)
{
}

// The lookup with the user's id has to come first: m_archive.read is given only the conversation
// found there and no user to check it against. The error of the lookup is passed on unchanged.
Result<ArchivedConversation> ArchiveService::readOwn(const QString &userId, const QString &conversationId)
{
    const Result<Conversation> conversation = m_conversations.get(userId, conversationId);
    if (!conversation)
        return conversation.error();
    return m_archive.read(*conversation);
}

Result<QString> ArchiveService::conversationMarkdown(const QString &userId, const QString &conversationId)
{
    const Result<ArchivedConversation> archived = readOwn(userId, conversationId);
    if (!archived)
        return archived.error();
    return archivedConversationMarkdown(*archived);
}

Result<QJsonObject> ArchiveService::conversationDocument(const QString &userId, const QString &conversationId)
{
    const Result<ArchivedConversation> archived = readOwn(userId, conversationId);
    if (!archived)
        return archived.error();
    // Format and version are what read() checks before anything else, so the result can be
    // imported again as it is. The export time is only for information and is not read back.
    return QJsonObject {
        {QStringLiteral("format"), conversationDocumentFormat},
        {QStringLiteral("version"), documentVersion},
        {QStringLiteral("exported_at"), timeutil::isoNowUtc()},
        {QStringLiteral("conversation"), archivedConversationJson(*archived)},
    };
}

// Any read that fails fails the whole export, so the user does not get a document that lacks
// conversations without saying so.
Result<QJsonObject> ArchiveService::userDocument(const User &user)
{
    const Result<QList<Conversation>> conversations = m_archive.conversationsOf(user.id);
    if (!conversations)
        return conversations.error();
    QJsonArray exported;
    for (const Conversation &conversation : *conversations) {
        const Result<ArchivedConversation> archived = m_archive.read(conversation);
        if (!archived)
            return archived.error();
        exported.append(archivedConversationJson(*archived));
    }

    // The snapshot also fixes the period: the events below are filtered by it, so the quota and
    // the listed events speak of the same month.
    const Result<QuotaSnapshot> quota = m_usage.snapshot(user.id, m_quota, user.quotaOverride, QString());
    if (!quota)
        return quota.error();
    const Result<QList<UsageEvent>> events = m_usage.recentEvents(user.id, -1);
    if (!events)
        return events.error();
    QJsonArray monthEvents;
    for (const UsageEvent &event : *events)
        if (event.period == quota->period)
            monthEvents.append(event.toJson());

    return QJsonObject {
        {QStringLiteral("format"), userDocumentFormat},
        {QStringLiteral("version"), documentVersion},
        {QStringLiteral("exported_at"), timeutil::isoNowUtc()},
        {QStringLiteral("profile"), user.toJson(true)},
        {QStringLiteral("conversations"), exported},
        {QStringLiteral("usage"),
            QJsonObject {{QStringLiteral("period"), quota->period}, {QStringLiteral("quota"), quota->toJson()},
                {QStringLiteral("events"), monthEvents}}},
    };
}

// The body is read and checked to its end before the first write, so a bad document changes
// nothing. The new ids are made during that reading, so importing one document twice gives two
// separate copies.
Result<ImportSummary> ArchiveService::importDocument(const QString &userId, const QByteArray &body)
{
    const Result<QList<ArchivedConversation>> conversations = conversationsFromDocument(body);
    if (!conversations)
        return conversations.error();
    // The owner is the userId given by the caller; the reader takes none from the document, so
    // another user's export becomes this user's copy.
    if (const Result<void> stored = m_archive.store(userId, *conversations); !stored)
        return stored.error();
    ImportSummary summary;
    // Counted from the conversations just handed to store(), and only after it succeeded, so a
    // failed import reports no numbers.
    for (const ArchivedConversation &archived : *conversations) {
        summary.conversationIds.append(archived.conversation.id);
        summary.messages += archived.messages.size();
        for (const Message &message : archived.messages)
            summary.attachments += message.attachments.size();
    }
    return summary;
}

} // namespace zinth
