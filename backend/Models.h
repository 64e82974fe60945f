// Plain records handed between repositories, services and the HTTP layer, with their JSON forms.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace zinth {

struct User {
    QString id;
    QString email;
    QString name;
    QString picture;
    QString role = QStringLiteral("user");
    QString status = QStringLiteral("active");
    QString googleSub;
    qint64 quotaOverride = 0;
    QString createdAt;
    QString lastSeenAt;

    QJsonObject toJson(bool withQuotaOverride) const;
};

struct Conversation {
    QString id;
    QString userId;
    QString title;
    QString mode = QStringLiteral("chat");
    QString profileId = QStringLiteral("zinth-1");
    QString projectPath;
    bool archived = false;
    QString createdAt;
    QString updatedAt;
    // Pinned conversations come first in their owner's list.
    bool pinned = false;
    // Sent to the model after the profile's system prompt on every turn.
    QString instructions;

    QJsonObject toJson() const;
};

// A file given with a user's message: its text as extracted at upload, linked to the message once sent.
struct Attachment {
    QString id;
    // Empty until the attachment is sent with a message.
    QString messageId;
    QString userId;
    QString name;
    QString type;
    qint64 size = 0;
    QString text;
    QString createdAt;

    // "id", "name", "type", "size": never the text nor the owner.
    QJsonObject toJson() const;
};

struct Message {
    QString id;
    QString conversationId;
    int seq = 0;
    QString role;
    QString content;
    QString reasoning;
    QString model;
    QString backendModel;
    QString provider;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool estimated = false;
    QString toolCallsJson;
    QString createdAt;
    // The message this one follows; empty for a conversation's first messages.
    QString parentId;
    // How the message ended: "complete", "stopped" (its client stopped it) or "error".
    QString status = QStringLiteral("complete");
    // Place among the messages with the same parent, in creation order (1-based), and how many there are;
    // 0 where they were not read.
    int version = 0;
    int versions = 0;
    // The ids of every version at the message's place, in version order; filled where messages are listed for
    // their owner and the place has more than one.
    QStringList versionIds;
    // Filled where messages are listed for their owner; "attachments" appears only when there are some.
    QList<Attachment> attachments;

    QJsonObject toJson() const;
};

struct UsageEvent {
    QString id;
    QString userId;
    QString period;
    QString requestId;
    QString model;
    QString provider;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool estimated = false;
    QString status;
    QString createdAt;

    QJsonObject toJson() const;
};

struct AuditEntry {
    QString id;
    QString actorId;
    QString actorEmail;
    QString action;
    QString target;
    QJsonObject details;
    QString ip;
    QString createdAt;

    QJsonObject toJson() const;
};

struct McpServerConfig {
    QString id;
    QString userId;
    QString name;
    QString transport;
    QString command;
    QStringList args;
    QJsonObject env;
    QString url;
    bool enabled = true;
    QJsonObject permissions;
    QString createdAt;
    QString updatedAt;

    // The env values never leave the backend; clients only learn whether there are any.
    QJsonObject toJson() const;
};

struct ConnectorState {
    QString id;
    QString status;
    QStringList scopes;
    QString accountLabel;
    QString updatedAt;

    QJsonObject toJson() const;
};

} // namespace zinth
