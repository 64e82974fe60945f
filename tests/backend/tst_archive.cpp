// Exports and imports on a real SQLite file: a round trip keeps text, roles, order, versions and files under new
// ids, refused documents leave the database as it was, the Markdown form, and the routes against the real backend.
#include "StoreSupport.h"
#include "FakeGateway.h"
#include "StderrCapture.h"
#include "TestSupport.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/AttachmentRepository.h"
#include "repositories/ConversationRepository.h"
#include "services/ArchiveService.h"
#include "services/AttachmentText.h"
#include "services/SearchService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zinth;
using namespace zinth::test;

namespace {

const QString alice = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString bob = QStringLiteral("00000000-0000-4000-8000-00000000000b");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A conversation's messages as "role|content|status|parent's content" in stored order: ids left out, so two
// copies under different ids compare equal when their text, order and tree agree.
QStringList shapeOf(const QJsonObject &conversation)
{
    QHash<QString, QString> contentOf;
    QStringList shape;
    for (const QJsonValue &value : conversation.value("messages").toArray()) {
        const QJsonObject message = value.toObject();
        contentOf.insert(message.value("id").toString(), message.value("content").toString());
        shape.append(QStringList {message.value("role").toString(), message.value("content").toString(),
            message.value("status").toString(),
            message.value("parent_id").isNull() ? QStringLiteral("-")
                                                : contentOf.value(message.value("parent_id").toString(), "?")}
                .join(u'|'));
    }
    shape.append(QStringLiteral("leaf:") + contentOf.value(conversation.value("current_leaf_id").toString()));
    return shape;
}

// A message's files as the export writes them, in order.
QJsonArray filesOf(const QJsonObject &conversation, qsizetype message)
{
    return conversation.value("messages").toArray().at(message).toObject().value("attachments").toArray();
}

} // namespace

class ArchiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void roundTripKeepsEveryVersionUnderNewIds();
    void userDocumentRoundTrip();
    void attachmentsRoundTrip_data();
    void attachmentsRoundTrip();
    void importTakesFilesUpToTheUploadBounds();
    void archivedFlagSurvives_data();
    void archivedFlagSurvives();
    void refusalsLeaveTheDatabaseUnchanged_data();
    void refusalsLeaveTheDatabaseUnchanged();
    void markdownShowsTheCurrentBranch();
    void markdownShowsFilesInSafeFences();
    void exportIsLimitedToTheOwner();
    void routes();
    void continuedImportFramesItsFiles();

private:
    // Question, answer, a regenerated answer, and a follow-up on the regenerated one; renamed, pinned, instructed.
    QString branchedConversation(const QString &userId);
    // Two files on the first question (one holding a code fence) and one on the follow-up; gives the conversation.
    QString conversationWithFiles(const QString &userId);
    void attach(const QString &messageId, const QString &userId, const Attachment &file);
    qint64 count(const QString &sql);
    QStringList column(const QString &sql);
    QString counts();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<ConversationRepository> m_conversations;
    std::unique_ptr<ArchiveService> m_archive;
};

void ArchiveTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<db::Database>();
    QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("zinth.db"))).ok());
    StderrCapture quiet;
    QVERIFY(migrateDatabase(*m_db).ok());
    QVERIFY(insertUser(*m_db, alice, QStringLiteral("alice@example.test")));
    QVERIFY(insertUser(*m_db, bob, QStringLiteral("bob@example.test")));
    m_conversations = std::make_unique<ConversationRepository>(*m_db);
    m_archive = std::make_unique<ArchiveService>(*m_db, QuotaPolicy {1000000, 10000000, 0.8});
}

void ArchiveTest::cleanup()
{
    m_archive.reset();
    m_conversations.reset();
    m_db.reset();
    m_dir.reset();
}

QString ArchiveTest::branchedConversation(const QString &userId)
{
    const Result<Conversation> created = m_conversations->create(userId, QStringLiteral("Sohbet"), {}, {});
    if (!created)
        return {};
    const auto add = [&](const QString &role, const QString &content, const QString &status = QStringLiteral("complete")) {
        Message message;
        message.conversationId = created->id;
        message.role = role;
        message.content = content;
        message.status = status;
        message.model = role == u"assistant" ? QStringLiteral("ZINTH-1") : QString();
        message.toolCallsJson = role == u"assistant" ? QStringLiteral(R"([{"id":"t1","type":"function"}])") : QString();
        return m_conversations->addMessage(message);
    };
    const Result<Message> question = add(QStringLiteral("user"), QStringLiteral("Kod örneği ver"));
    add(QStringLiteral("assistant"), QStringLiteral("```python\nprint(1)\n```"), QStringLiteral("stopped"));
    Message regenerated;
    regenerated.conversationId = created->id;
    regenerated.role = QStringLiteral("assistant");
    regenerated.content = QStringLiteral("İkinci sürüm:\n```js\nlet a = 1;\n");
    regenerated.model = QStringLiteral("ZINTH-1");
    m_conversations->addChain(created->id, {regenerated}, question->id);
    add(QStringLiteral("user"), QStringLiteral("Teşekkürler"));
    ConversationChange change;
    change.title = QStringLiteral("Kod örnekleri");
    change.pinned = true;
    change.instructions = QStringLiteral("Kısa yaz.");
    m_conversations->change(userId, created->id, change);
    return created->id;
}

void ArchiveTest::attach(const QString &messageId, const QString &userId, const Attachment &file)
{
    AttachmentRepository attachments(*m_db);
    Attachment upload = file;
    upload.userId = userId;
    const Result<Attachment> added = attachments.add(upload);
    QVERIFY(added);
    const Result<QList<Attachment>> sendable = attachments.sendable(userId, {added->id}, std::nullopt);
    QVERIFY(sendable);
    QVERIFY(attachments.attach(messageId, userId, sendable.value()));
}

QString ArchiveTest::conversationWithFiles(const QString &userId)
{
    const QString id = branchedConversation(userId);
    const QStringList messages
        = column(QStringLiteral("SELECT id FROM messages WHERE conversation_id = '%1' ORDER BY seq").arg(id));
    if (messages.size() != 4)
        return {};
    attach(messages.at(0), userId, Attachment {{}, {}, {}, "notlar.md", "text/markdown", 15, "# Plan\nİlk adım", {}});
    attach(messages.at(0), userId,
        Attachment {{}, {}, {}, "rapor.pdf", "application/pdf", 20480, "Sayfa 1\n```js\nx\n```\n", {}});
    attach(messages.at(3), userId, Attachment {{}, {}, {}, "kod.py", "text/x-python", 13, "print(\"```\")\n", {}});
    return id;
}

qint64 ArchiveTest::count(const QString &sql)
{
    auto statement = m_db->prepare(sql);
    return statement && statement->step() ? statement->int64(0) : -1;
}

QStringList ArchiveTest::column(const QString &sql)
{
    QStringList values;
    auto statement = m_db->prepare(sql);
    while (statement && statement->step())
        values.append(statement->text(0));
    return values;
}

QString ArchiveTest::counts()
{
    return QStringLiteral("%1 conversations, %2 messages, %3 indexed, %4 attachments")
        .arg(count(QStringLiteral("SELECT COUNT(*) FROM conversations")))
        .arg(count(QStringLiteral("SELECT COUNT(*) FROM messages")))
        .arg(count(QStringLiteral("SELECT COUNT(*) FROM search_index")))
        .arg(count(QStringLiteral("SELECT COUNT(*) FROM attachments")));
}

void ArchiveTest::roundTripKeepsEveryVersionUnderNewIds()
{
    const QString id = branchedConversation(alice);
    const Result<QJsonObject> exported = m_archive->conversationDocument(alice, id);
    QVERIFY(exported);
    QCOMPARE(exported->value("format").toString(), QStringLiteral("zinth.conversation"));
    const QJsonObject original = exported->value("conversation").toObject();
    QCOMPARE(original.value("messages").toArray().size(), 4);
    QCOMPARE(shapeOf(original),
        (QStringList {"user|Kod örneği ver|complete|-", "assistant|```python\nprint(1)\n```|stopped|Kod örneği ver",
            "assistant|İkinci sürüm:\n```js\nlet a = 1;\n|complete|Kod örneği ver",
            "user|Teşekkürler|complete|İkinci sürüm:\n```js\nlet a = 1;\n", "leaf:Teşekkürler"}));

    // Bob imports Alice's export: new conversation, new ids, the same text, roles, order and tree.
    const Result<ImportSummary> imported = m_archive->importDocument(bob, compact(*exported));
    QVERIFY2(imported, qPrintable(imported.error().message));
    QCOMPARE(imported->conversationIds.size(), 1);
    QCOMPARE(imported->messages, 4);
    const QString copyId = imported->conversationIds.first();
    QVERIFY(copyId != id);
    const Result<QJsonObject> again = m_archive->conversationDocument(bob, copyId);
    QVERIFY(again);
    const QJsonObject copy = again->value("conversation").toObject();
    QCOMPARE(shapeOf(copy), shapeOf(original));
    for (const QString &key : {"title", "pinned", "instructions", "mode", "profile_id", "created_at"})
        QCOMPARE(copy.value(key), original.value(key));
    QSet<QString> originalIds;
    for (const QJsonValue &message : original.value("messages").toArray())
        originalIds.insert(message.toObject().value("id").toString());
    const QJsonArray copied = copy.value("messages").toArray();
    for (qsizetype i = 0; i < copied.size(); ++i) {
        const QJsonObject message = copied.at(i).toObject();
        const QJsonObject source = original.value("messages").toArray().at(i).toObject();
        QVERIFY(!originalIds.contains(message.value("id").toString()));
        for (const QString &key : {"tool_calls", "model", "created_at", "input_tokens", "estimated"})
            QCOMPARE(message.value(key), source.value(key));
    }
    QCOMPARE(copied.at(1).toObject().value("tool_calls").toArray().size(), 1);
    // Alice's own conversation is untouched, and the copy is in the search index.
    QCOMPARE(shapeOf(m_archive->conversationDocument(alice, id)->value("conversation").toObject()), shapeOf(original));
    SearchService search(*m_db);
    const Result<SearchResults> found = search.search(bob, QStringLiteral("tesekkurler"), 10, 0);
    QVERIFY(found);
    QCOMPARE(found->results.size(), 1);
    QCOMPARE(found->results.first().conversation.id, copyId);
    // The listing follows the imported current branch.
    const QList<Message> listed = *m_conversations->messages(copyId, 10);
    QCOMPARE(listed.size(), 3);
    QCOMPARE(listed.last().content, QStringLiteral("Teşekkürler"));
}

void ArchiveTest::userDocumentRoundTrip()
{
    branchedConversation(alice);
    m_conversations->create(alice, QStringLiteral("Boş sohbet"), {}, {});
    m_conversations->create(bob, QStringLiteral("Bob'un"), {}, {});
    User user;
    user.id = alice;
    user.email = QStringLiteral("alice@example.test");
    const Result<QJsonObject> document = m_archive->userDocument(user);
    QVERIFY(document);
    QCOMPARE(document->value("format").toString(), QStringLiteral("zinth.export"));
    QCOMPARE(document->value("profile").toObject().value("email").toString(), QStringLiteral("alice@example.test"));
    QVERIFY(document->value("usage").toObject().contains("quota"));
    const QJsonArray conversations = document->value("conversations").toArray();
    QCOMPARE(conversations.size(), 2);

    const Result<ImportSummary> imported = m_archive->importDocument(alice, compact(*document));
    QVERIFY2(imported, qPrintable(imported.error().message));
    QCOMPARE(imported->conversationIds.size(), 2);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE user_id = '%1'").arg(alice)), 4);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE user_id = '%1'").arg(bob)), 1);
    for (int i = 0; i < 2; ++i) {
        const QString copyId = imported->conversationIds.at(i);
        const QJsonObject copy = m_archive->conversationDocument(alice, copyId)->value("conversation").toObject();
        QCOMPARE(shapeOf(copy), shapeOf(conversations.at(i).toObject()));
    }
}

void ArchiveTest::attachmentsRoundTrip_data()
{
    QTest::addColumn<bool>("wholeExport");
    QTest::newRow("conversation document") << false;
    QTest::newRow("full export") << true;
}

void ArchiveTest::attachmentsRoundTrip()
{
    QFETCH(bool, wholeExport);
    const QString id = conversationWithFiles(alice);
    QVERIFY(!id.isEmpty());
    const QStringList aliceFiles = column(QStringLiteral("SELECT id FROM attachments ORDER BY rowid"));
    QCOMPARE(aliceFiles.size(), 3);

    const QJsonObject original = m_archive->conversationDocument(alice, id)->value("conversation").toObject();
    // Name, type, size and text, in upload order; no ids or owner; messages without files carry no key.
    QCOMPARE(filesOf(original, 0),
        (QJsonArray {
            QJsonObject {{"name", "notlar.md"}, {"type", "text/markdown"}, {"size", 15}, {"text", "# Plan\nİlk adım"}},
            QJsonObject {{"name", "rapor.pdf"}, {"type", "application/pdf"}, {"size", 20480},
                {"text", "Sayfa 1\n```js\nx\n```\n"}}}));
    QCOMPARE(filesOf(original, 3),
        (QJsonArray {
            QJsonObject {{"name", "kod.py"}, {"type", "text/x-python"}, {"size", 13}, {"text", "print(\"```\")\n"}}}));
    for (const int plain : {1, 2})
        QVERIFY(!original.value("messages").toArray().at(plain).toObject().contains("attachments"));

    QByteArray document;
    if (wholeExport) {
        User user;
        user.id = alice;
        const Result<QJsonObject> whole = m_archive->userDocument(user);
        QVERIFY(whole);
        QCOMPARE(whole->value("conversations").toArray().size(), 1);
        QCOMPARE(filesOf(whole->value("conversations").toArray().at(0).toObject(), 0), filesOf(original, 0));
        document = compact(*whole);
    } else {
        document = compact(*m_archive->conversationDocument(alice, id));
    }

    const Result<ImportSummary> imported = m_archive->importDocument(bob, document);
    QVERIFY2(imported, qPrintable(imported.error().message));
    QCOMPARE(imported->attachments, 3);
    QCOMPARE(imported->toJson().value("imported").toObject().value("attachments").toInt(), 3);
    const QString copyId = imported->conversationIds.first();
    const QJsonObject copy = m_archive->conversationDocument(bob, copyId)->value("conversation").toObject();
    QCOMPARE(shapeOf(copy), shapeOf(original));
    for (qsizetype i = 0; i < 4; ++i)
        QCOMPARE(filesOf(copy, i), filesOf(original, i));

    // New rows, Bob's, on the copy's messages at the same places; Alice's rows as they were.
    const QStringList copyMessages
        = column(QStringLiteral("SELECT id FROM messages WHERE conversation_id = '%1' ORDER BY seq").arg(copyId));
    QCOMPARE(column(QStringLiteral("SELECT message_id FROM attachments WHERE user_id = '%1' ORDER BY rowid").arg(bob)),
        (QStringList {copyMessages.at(0), copyMessages.at(0), copyMessages.at(3)}));
    const QStringList bobFiles
        = column(QStringLiteral("SELECT id FROM attachments WHERE user_id = '%1' ORDER BY rowid").arg(bob));
    QCOMPARE(bobFiles.size(), 3);
    for (const QString &file : bobFiles)
        QVERIFY(!aliceFiles.contains(file));
    QCOMPARE(column(QStringLiteral("SELECT id FROM attachments WHERE user_id = '%1' ORDER BY rowid").arg(alice)),
        aliceFiles);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM attachments a JOIN messages m ON m.id = a.message_id "
                                  "WHERE a.user_id = '%1' AND m.conversation_id = '%2'")
                       .arg(alice, id)),
        3);
}

void ArchiveTest::importTakesFilesUpToTheUploadBounds()
{
    // Five files, one with exactly 512 KiB of UTF-8 text in two-byte characters; a path as the name keeps its
    // last element, a missing type reads as text/plain and a missing size as the text's bytes.
    const QString largest(maxAttachmentTextBytes / 2, u'ş');
    QJsonArray files {QJsonObject {{"name", "belgeler/büyük.txt"}, {"text", largest}}};
    for (int i = 1; i < 5; ++i)
        files.append(QJsonObject {
            {"name", QStringLiteral("f%1.txt").arg(i)}, {"type", "text/csv"}, {"size", 4}, {"text", "a,b\n"}});
    const QJsonObject document {{"format", "zinth.conversation"},
        {"conversation",
            QJsonObject {{"messages",
                QJsonArray {
                    QJsonObject {{"id", "q"}, {"role", "user"}, {"content", "Oku"}, {"attachments", files}}}}}}};
    const Result<ImportSummary> imported = m_archive->importDocument(alice, compact(document));
    QVERIFY2(imported, qPrintable(imported.error().message));
    QCOMPARE(imported->attachments, 5);
    QCOMPARE(column(QStringLiteral("SELECT name || '|' || type || '|' || size || '|' || length(text) FROM attachments "
                                   "ORDER BY rowid")),
        (QStringList {QStringLiteral("büyük.txt|text/plain|%1|%2").arg(maxAttachmentTextBytes).arg(largest.size()),
            "f1.txt|text/csv|4|4", "f2.txt|text/csv|4|4", "f3.txt|text/csv|4|4", "f4.txt|text/csv|4|4"}));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM attachments WHERE user_id = '%1' AND message_id = "
                                  "(SELECT id FROM messages WHERE conversation_id = '%2')")
                       .arg(alice, imported->conversationIds.first())),
        5);
}

void ArchiveTest::archivedFlagSurvives_data()
{
    QTest::addColumn<bool>("archived");
    QTest::newRow("archived") << true;
    QTest::newRow("not archived") << false;
}

void ArchiveTest::archivedFlagSurvives()
{
    QFETCH(bool, archived);
    const QString id = branchedConversation(alice);
    QVERIFY(m_conversations->update(alice, id, std::nullopt, std::nullopt, std::nullopt, archived));
    const Result<QJsonObject> exported = m_archive->conversationDocument(alice, id);
    QCOMPARE(exported->value("conversation").toObject().value("archived").toBool(), archived);
    const Result<ImportSummary> imported = m_archive->importDocument(bob, compact(*exported));
    QVERIFY2(imported, qPrintable(imported.error().message));
    const QString copyId = imported->conversationIds.first();
    QCOMPARE(count(QStringLiteral("SELECT archived FROM conversations WHERE id = '%1'").arg(copyId)), archived ? 1 : 0);
    QCOMPARE(m_conversations->get(bob, copyId)->archived, archived);
    QCOMPARE(m_archive->conversationDocument(bob, copyId)->value("conversation").toObject().value("archived").toBool(),
        archived);
}

void ArchiveTest::refusalsLeaveTheDatabaseUnchanged_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    const auto one = [](const QByteArray &conversation) {
        return R"({"format": "zinth.conversation", "version": 1, "conversation": )" + conversation + "}";
    };
    const QByteArray good = R"({"id": "a", "role": "user", "content": "Selam"})";
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "The document is not valid JSON: unterminated object at byte 11";
    QTest::newRow("not an object") << QByteArray("[1]") << "The document must be a JSON object";
    QTest::newRow("unknown format") << QByteArray(R"({"format": "other"})")
                                    << R"(format must be "zinth.export" or "zinth.conversation")";
    QTest::newRow("later version") << QByteArray(R"({"format": "zinth.export", "version": 2, "conversations": []})")
                                   << "version must be 1";
    QTest::newRow("conversations not a list") << QByteArray(R"({"format": "zinth.export", "conversations": {}})")
                                              << "conversations must be an array";
    QTest::newRow("second conversation wrong, first fine")
        << QByteArray(R"({"format": "zinth.export", "conversations": [{"title": "İyi", "messages": [)" + good
               + R"(]}, {"title": 5}]})")
        << "conversations[1].title must be text";
    QTest::newRow("title too long") << one("{\"title\": \"" + QByteArray(201, 'a') + "\"}")
                                    << "conversation.title must be at most 200 characters";
    QTest::newRow("instructions too long") << one("{\"instructions\": \"" + QByteArray(8001, 'a') + "\"}")
                                           << "conversation.instructions must be at most 8000 characters";
    QTest::newRow("messages not a list") << one(R"({"messages": "x"})") << "conversation.messages must be an array";
    QTest::newRow("unknown role") << one(R"({"messages": [{"id": "a", "role": "robot", "content": ""}]})")
                                  << R"(conversation.messages[0].role must be "user", "assistant" or "system")";
    QTest::newRow("content missing") << one(R"({"messages": [{"id": "a", "role": "user"}]})")
                                     << "conversation.messages[0].content must be text";
    QTest::newRow("no id") << one(R"({"messages": [{"role": "user", "content": "x"}]})")
                           << "conversation.messages[0].id must be non-empty text";
    QTest::newRow("repeated id") << one("{\"messages\": [" + good + ", " + good + "]}")
                                 << "conversation.messages[1].id repeats an earlier message's id";
    QTest::newRow("parent after its child")
        << one(R"({"messages": [{"id": "b", "parent_id": "c", "role": "user", "content": "x"},
                  {"id": "c", "role": "assistant", "content": "y"}]})")
        << "conversation.messages[0].parent_id names no earlier message";
    QTest::newRow("unknown status") << one(R"({"messages": [{"id": "a", "role": "user", "content": "x", "status": "ok"}]})")
                                    << R"(conversation.messages[0].status must be "complete", "stopped" or "error")";
    QTest::newRow("negative tokens")
        << one(R"({"messages": [{"id": "a", "role": "user", "content": "x", "input_tokens": -3}]})")
        << "conversation.messages[0].input_tokens must be a whole number of 0 or more";
    QTest::newRow("bad time") << one(R"({"created_at": "yesterday"})")
                              << "conversation.created_at must be a UTC timestamp like 2026-01-31T12:00:00.000Z";
    QTest::newRow("unknown leaf") << one("{\"current_leaf_id\": \"zz\", \"messages\": [" + good + "]}")
                                  << "conversation.current_leaf_id names no message of it";
    QTest::newRow("tool calls not a list")
        << one(R"({"messages": [{"id": "a", "role": "assistant", "content": "", "tool_calls": {}}]})")
        << "conversation.messages[0].tool_calls must be an array";

    // Files: each member checked as an upload is, the first problem named.
    const auto withFiles = [&](const QByteArray &files) {
        return one(R"({"messages": [{"id": "a", "role": "user", "content": "x", "attachments": )" + files + "}]}");
    };
    const QByteArray file = R"({"name": "a.txt", "type": "text/plain", "size": 1, "text": "a"})";
    QTest::newRow("files not a list") << withFiles(R"({"name": "a.txt"})")
                                      << "conversation.messages[0].attachments must be an array";
    QTest::newRow("six files") << withFiles("[" + QByteArrayList(6, file).join(", ") + "]")
                               << "conversation.messages[0].attachments must hold at most 5 files";
    QTest::newRow("file not an object") << withFiles("[" + file + R"(, "b.txt"])")
                                        << "conversation.messages[0].attachments[1] must be an object";
    QTest::newRow("file without a name") << withFiles(R"([{"text": "a"}])")
                                         << "conversation.messages[0].attachments[0].name must be a non-empty file name";
    QTest::newRow("name only a path") << withFiles(R"([{"name": "docs/", "text": "a"}])")
                                      << "conversation.messages[0].attachments[0].name must be a non-empty file name";
    QTest::newRow("name a number") << withFiles(R"([{"name": 7, "text": "a"}])")
                                   << "conversation.messages[0].attachments[0].name must be text";
    QTest::newRow("name too long") << withFiles("[{\"name\": \"" + QByteArray(256, 'n') + "\", \"text\": \"a\"}]")
                                   << "conversation.messages[0].attachments[0].name must be at most 255 characters";
    QTest::newRow("type a list") << withFiles(R"([{"name": "a.txt", "type": [], "text": "a"}])")
                                 << "conversation.messages[0].attachments[0].type must be text";
    QTest::newRow("size negative") << withFiles(R"([{"name": "a.txt", "size": -1, "text": "a"}])")
                                   << "conversation.messages[0].attachments[0].size must be a whole number of 0 or more";
    QTest::newRow("size a text") << withFiles(R"([{"name": "a.txt", "size": "1", "text": "a"}])")
                                 << "conversation.messages[0].attachments[0].size must be a whole number of 0 or more";
    QTest::newRow("text missing") << withFiles(R"([{"name": "a.txt"}])")
                                  << "conversation.messages[0].attachments[0].text must be text";
    QTest::newRow("text over 512 KiB")
        << withFiles("[{\"name\": \"a.txt\", \"text\": \"" + QByteArray(maxAttachmentTextBytes + 1, 'a') + "\"}]")
        << "conversation.messages[0].attachments[0].text must be at most 524288 bytes of UTF-8 (512 KiB)";
    QTest::newRow("text over 512 KiB in two-byte characters")
        << withFiles("[{\"name\": \"a.txt\", \"text\": \""
               + QString(maxAttachmentTextBytes / 2, u'ş').toUtf8() + "a\"}]")
        << "conversation.messages[0].attachments[0].text must be at most 524288 bytes of UTF-8 (512 KiB)";
    QTest::newRow("later message's file wrong, earlier files fine")
        << one(R"({"messages": [{"id": "a", "role": "user", "content": "x", "attachments": [)" + file
               + R"(]}, {"id": "b", "parent_id": "a", "role": "user", "content": "y", "attachments": [{"name": "b"}]}]})")
        << "conversation.messages[1].attachments[0].text must be text";
    QTest::newRow("second conversation's file wrong")
        << QByteArray(R"({"format": "zinth.export", "conversations": [{"messages": [{"id": "a", "role": "user",
               "content": "x", "attachments": [)" + file + R"(]}]}, {"messages": [{"id": "a", "role": "user",
               "content": "x", "attachments": [)" + file + ", " + file + R"(, 5]}]}]})")
        << "conversations[1].messages[0].attachments[2] must be an object";
}

void ArchiveTest::refusalsLeaveTheDatabaseUnchanged()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    branchedConversation(alice);
    const QString before = counts();
    const Result<ImportSummary> imported = m_archive->importDocument(alice, body);
    QVERIFY(!imported);
    QCOMPARE(imported.error().code, QStringLiteral("invalid_request"));
    QCOMPARE(imported.error().message, message);
    QCOMPARE(counts(), before);
}

void ArchiveTest::markdownShowsTheCurrentBranch()
{
    const QString id = branchedConversation(alice);
    const Result<QString> markdown = m_archive->conversationMarkdown(alice, id);
    QVERIFY(markdown);
    QVERIFY2(markdown->startsWith(QStringLiteral("# Kod örnekleri\n")), qPrintable(*markdown));
    QVERIFY(markdown->contains(QStringLiteral("\n## Talimatlar\n\nKısa yaz.\n")));
    QVERIFY(markdown->contains(QStringLiteral("### Kullanıcı · ")));
    QVERIFY(markdown->contains(QStringLiteral("### Asistan (ZINTH-1) · ")));
    // The current branch only: the regenerated answer, not the stopped one it replaced.
    QVERIFY(!markdown->contains(QStringLiteral("print(1)")));
    // Its unclosed fence is closed before the next heading, so the follow-up stays a heading.
    QVERIFY2(markdown->contains(QStringLiteral("let a = 1;\n```\n\n---\n\n### Kullanıcı")), qPrintable(*markdown));
    QVERIFY(markdown->endsWith(QStringLiteral("Teşekkürler\n")));
    QCOMPARE(markdown->count(QStringLiteral("```")) % 2, 0);
}

void ArchiveTest::markdownShowsFilesInSafeFences()
{
    const QString id = conversationWithFiles(alice);
    QVERIFY(!id.isEmpty());
    const QStringList messages
        = column(QStringLiteral("SELECT id FROM messages WHERE conversation_id = '%1' ORDER BY seq").arg(id));
    attach(messages.at(3), alice, Attachment {{}, {}, {}, "not_[1]*.txt", "text/plain", 1536, "İçerik", {}});
    const Result<QString> markdown = m_archive->conversationMarkdown(alice, id);
    QVERIFY(markdown);
    // Under the question, its two files: name, size, and a fence longer than the backticks inside.
    QVERIFY2(markdown->contains(QStringLiteral(
                 "Kod örneği ver\n\n📎 **notlar.md** (15 bayt)\n\n```\n# Plan\nİlk adım\n```\n"
                 "\n📎 **rapor.pdf** (20,0 KB)\n\n````\nSayfa 1\n```js\nx\n```\n````\n\n---\n\n### Asistan")),
        qPrintable(*markdown));
    // Under the follow-up; a name's Markdown characters are written as themselves.
    QVERIFY2(markdown->endsWith(QStringLiteral("Teşekkürler\n\n📎 **kod.py** (13 bayt)\n\n````\nprint(\"```\")\n````\n"
                                               "\n📎 **not\\_\\[1\\]\\*.txt** (1,5 KB)\n\n```\nİçerik\n```\n")),
        qPrintable(*markdown));
}

void ArchiveTest::exportIsLimitedToTheOwner()
{
    const QString id = branchedConversation(alice);
    QCOMPARE(m_archive->conversationDocument(bob, id).error().code, QStringLiteral("conversation_not_found"));
    QCOMPARE(m_archive->conversationMarkdown(bob, id).error().code, QStringLiteral("conversation_not_found"));
    User other;
    other.id = bob;
    QCOMPARE(m_archive->userDocument(other)->value("conversations").toArray().size(), 0);
}

void ArchiveTest::routes()
{
    FakeGateway gateway;
    BackendProcess backend;
    backend.setSetting(QStringLiteral("ambrel/base_url"), gateway.baseUrl());
    QVERIFY2(backend.start(), qPrintable(backend.output()));
    const QString base = backend.baseUrl() + QStringLiteral("/api/v1");
    ApiClient client(base);
    client.token = client.post(QStringLiteral("/auth/dev"), {{"email", "keeper@zinth.test"}})
                       .json()
                       .value("token")
                       .toString();
    ApiClient other(base);
    other.token = other.post(QStringLiteral("/auth/dev"), {{"email", "other@zinth.test"}})
                      .json()
                      .value("token")
                      .toString();
    gateway.setFallback(GatewayReply::whole(completion(QStringLiteral("Merhaba!"), 3, 4)));
    const QString id
        = client.post(QStringLiteral("/chat"), {{"content", "Selam"}}).json().value("conversation_id").toString();
    QVERIFY(!id.isEmpty());

    const TestReply markdown = client.get(QStringLiteral("/conversations/%1/export?format=md").arg(id));
    QCOMPARE(markdown.status, 200);
    QCOMPARE(markdown.headers.value("content-type"), QByteArray("text/markdown; charset=utf-8"));
    QVERIFY(QString::fromUtf8(markdown.body).contains(QStringLiteral("Merhaba!")));
    const TestReply json = client.get(QStringLiteral("/conversations/%1/export?format=json").arg(id));
    QCOMPARE(json.status, 200);
    QCOMPARE(json.json().value("conversation").toObject().value("messages").toArray().size(), 2);
    QCOMPARE(client.get(QStringLiteral("/conversations/%1/export?format=pdf").arg(id)).status, 400);
    QCOMPARE(other.get(QStringLiteral("/conversations/%1/export?format=md").arg(id)).status, 404);
    QCOMPARE(ApiClient(base).get(QStringLiteral("/me/export")).status, 401);

    // The whole export goes back in as new conversations, also past the 1 MiB bound of other requests.
    QJsonObject document = client.get(QStringLiteral("/me/export")).json();
    QCOMPARE(document.value("conversations").toArray().size(), 1);
    QJsonArray padded = document.value("conversations").toArray();
    QJsonObject big {{"title", "Büyük"},
        {"messages", QJsonArray {QJsonObject {{"id", "m"}, {"role", "user"}, {"content", QString(1500000, u'x')}}}}};
    padded.append(big);
    document.insert("conversations", padded);
    const TestReply imported = client.send("POST", QStringLiteral("/me/import"), compact(document));
    QCOMPARE(imported.status, 201);
    QCOMPARE(imported.json().value("imported").toObject().value("conversations").toInt(), 2);
    QCOMPARE(client.get(QStringLiteral("/conversations")).json().value("conversations").toArray().size(), 3);
    QCOMPARE(other.get(QStringLiteral("/conversations")).json().value("conversations").toArray().size(), 0);

    const TestReply refused = client.send("POST", QStringLiteral("/me/import"), R"({"format": "zinth.export"})");
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.errorMessage(), QStringLiteral("conversations must be an array"));
    QCOMPARE(client.get(QStringLiteral("/conversations")).json().value("conversations").toArray().size(), 3);
    QCOMPARE(client.send("GET", QStringLiteral("/me/import")).status, 405);
}

void ArchiveTest::continuedImportFramesItsFiles()
{
    FakeGateway gateway;
    BackendProcess backend;
    backend.setSetting(QStringLiteral("ambrel/base_url"), gateway.baseUrl());
    QVERIFY2(backend.start(), qPrintable(backend.output()));
    ApiClient client(backend.baseUrl() + QStringLiteral("/api/v1"));
    client.token
        = client.post(QStringLiteral("/auth/dev"), {{"email", "importer@zinth.test"}}).json().value("token").toString();
    const QJsonObject document {{"format", "zinth.conversation"},
        {"conversation",
            QJsonObject {{"title", "İçe aktarılan"},
                {"messages",
                    QJsonArray {QJsonObject {{"id", "q"}, {"role", "user"}, {"content", "Bunları özetle"},
                                    {"attachments",
                                        QJsonArray {QJsonObject {{"name", "notlar.md"}, {"type", "text/markdown"},
                                                        {"size", 16}, {"text", "# Plan\nİlk adım"}},
                                            QJsonObject {{"name", "kod.py"}, {"text", "print(\"```\")\n"}}}}},
                        QJsonObject {{"id", "a"}, {"parent_id", "q"}, {"role", "assistant"}, {"content", "Özet"}}}}}}};
    const TestReply imported = client.send("POST", QStringLiteral("/me/import"), compact(document));
    QCOMPARE(imported.status, 201);
    QCOMPARE(imported.json().value("imported").toObject().value("attachments").toInt(), 2);
    const QString id = imported.json().value("conversation_ids").toArray().at(0).toString();

    // The listing shows the files as uploaded ones are shown, without their text.
    const QJsonArray listed = client.get(QStringLiteral("/conversations/") + id).json().value("messages").toArray();
    QCOMPARE(listed.size(), 2);
    const QJsonArray files = listed.at(0).toObject().value("attachments").toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).toObject().value("name").toString(), QStringLiteral("notlar.md"));
    QVERIFY(!files.at(0).toObject().contains("text"));

    // The next turn's history frames them exactly as it frames uploaded files.
    gateway.push(GatewayReply::whole(completion(QStringLiteral("Devam ediyorum"), 3, 4)));
    const TestReply reply = client.post(QStringLiteral("/chat"), {{"content", "Devam"}, {"conversation_id", id}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(gateway.requests().size(), 1);
    const QJsonArray sent = gateway.requests().last().json().value("messages").toArray();
    QStringList contents;
    for (const QJsonValue &message : sent)
        if (message.toObject().value("role").toString() != u"system")
            contents.append(message.toObject().value("content").toString());
    QCOMPARE(contents,
        (QStringList {QStringLiteral("Bunları özetle\n\nAttached file: notlar.md\n```\n# Plan\nİlk adım\n```"
                                     "\n\nAttached file: kod.py\n````\nprint(\"```\")\n\n````"),
            QStringLiteral("Özet"), QStringLiteral("Devam")}));
}

QTEST_GUILESS_MAIN(ArchiveTest)
#include "tst_archive.moc"
