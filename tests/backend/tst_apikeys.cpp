// Personal API keys driven through a real backend process: the key life cycle from creation to refusal, digests
// as the only stored form, every refusal of /v1/models in OpenAI's error form, name rules, the administrator
// routes, revocation through disabled accounts and revoked sessions, and the usage breakdown by key.
#include "TestSupport.h"
#include "util/Time.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

const QString kPastPeriod = QStringLiteral("2025-03");

QString currentMonth()
{
    return timeutil::monthKey(QDateTime::currentDateTimeUtc());
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QJsonObject errorObject(const TestReply &reply)
{
    return reply.json().value(QStringLiteral("error")).toObject();
}

} // namespace

class ApiKeysTest : public QObject {
    Q_OBJECT

private:
    BackendProcess m_backend;
    QString m_boss; // listed administrator
    QString m_ann;
    QString m_annId;
    QString m_ben;
    QString m_benId;

    ApiClient api(const QString &token = {}) const { return ApiClient(m_backend.baseUrl(), token); }

    QString signInDev(const QString &email)
    {
        return api()
            .post(QStringLiteral("/api/v1/auth/dev"), {{"email", email}})
            .json()
            .value(QStringLiteral("token"))
            .toString();
    }

    QString userId(const QString &email) const
    {
        return rows(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email}).value(0);
    }

    QStringList rows(const QString &sql, const QVariantList &values = {}) const
    {
        return queryRows(m_backend.databasePath(), sql, values);
    }

    // A new key of the session's user: the whole creation answer.
    QJsonObject createKey(const QString &session, const QString &name)
    {
        const TestReply reply = api(session).post(QStringLiteral("/api/v1/keys"), {{"name", name}});
        if (reply.status != 200)
            qWarning("key creation answered %d: %s", reply.status, reply.body.constData());
        return reply.json();
    }

    TestReply models(const QString &credential) const { return api(credential).get(QStringLiteral("/v1/models")); }

    // The key as the owner's list shows it; empty when the list does not hold it.
    QJsonObject listedKey(const QString &session, const QString &keyId) const
    {
        const QJsonArray keys = api(session).get(QStringLiteral("/api/v1/keys")).json().value("keys").toArray();
        for (const QJsonValue &key : keys)
            if (key.toObject().value(QStringLiteral("id")).toString() == keyId)
                return key.toObject();
        return {};
    }

    static void expectOpenAiError(const TestReply &reply, int status, const QString &code)
    {
        QVERIFY2(reply.status == status, reply.body.constData());
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject root = reply.json();
        QCOMPARE(root.keys(), QStringList {QStringLiteral("error")});
        const QJsonObject error = errorObject(reply);
        QCOMPARE(error.keys(), (QStringList {"code", "message", "param", "type"}));
        QCOMPARE(error.value(QStringLiteral("code")).toString(), code);
        QVERIFY(!error.value(QStringLiteral("message")).toString().isEmpty());
        QCOMPARE(error.value(QStringLiteral("type")).toString(),
            status >= 500 ? QStringLiteral("server_error") : QStringLiteral("invalid_request_error"));
        QVERIFY(error.value(QStringLiteral("param")).isNull());
    }

    static void expectModelList(const TestReply &reply)
    {
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonObject expected = QJsonDocument::fromJson(R"({"object": "list", "data": [
            {"id": "zinth-1", "object": "model", "owned_by": "zinth"},
            {"id": "zinth-1-fast", "object": "model", "owned_by": "zinth"},
            {"id": "zinth-1-coder", "object": "model", "owned_by": "zinth"},
            {"id": "zinth-1-reasoning", "object": "model", "owned_by": "zinth"}]})")
                                         .object();
        QCOMPARE(reply.json(), expected);
    }

    QStringList auditOf(const QString &keyId) const
    {
        return rows(QStringLiteral("SELECT action, actor_email, target FROM audit_log WHERE target = ? "
                                   "ORDER BY created_at, action"),
            {keyId});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend.setSetting(QStringLiteral("auth/admin_emails"), QStringLiteral("boss@example.com"));
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
        m_boss = signInDev(QStringLiteral("boss@example.com"));
        m_ann = signInDev(QStringLiteral("ann@example.com"));
        m_ben = signInDev(QStringLiteral("ben@example.com"));
        QVERIFY(!m_boss.isEmpty() && !m_ann.isEmpty() && !m_ben.isEmpty());
        m_annId = userId(QStringLiteral("ann@example.com"));
        m_benId = userId(QStringLiteral("ben@example.com"));
    }

    void keyLifeCycle()
    {
        const QJsonObject created = createKey(m_ann, QStringLiteral("  Editor plug-in  "));
        const QString secret = created.value(QStringLiteral("key")).toString();
        const QString keyId = created.value(QStringLiteral("id")).toString();
        static const QRegularExpression form(QStringLiteral("^zk-[A-Za-z0-9_-]{43}$"));
        QVERIFY2(form.match(secret).hasMatch(), qPrintable(secret));
        QCOMPARE(created.value(QStringLiteral("name")).toString(), QStringLiteral("Editor plug-in"));
        QCOMPARE(created.value(QStringLiteral("prefix")).toString(), secret.left(6));
        QCOMPARE(created.value(QStringLiteral("userId")).toString(), m_annId);
        const QString createdAt = created.value(QStringLiteral("createdAt")).toString();
        QCOMPARE(createdAt.size(), 24);
        QVERIFY(created.value(QStringLiteral("lastUsedAt")).isNull());
        QVERIFY(created.value(QStringLiteral("revokedAt")).isNull());

        // Listed without the secret: neither the key nor its digest appears anywhere in the answer.
        const TestReply list = api(m_ann).get(QStringLiteral("/api/v1/keys"));
        QCOMPARE(list.status, 200);
        QVERIFY(!list.body.contains(secret.mid(3).toUtf8()));
        QVERIFY(!list.body.contains(sha256Hex(secret).toUtf8()));
        const QJsonObject listed = listedKey(m_ann, keyId);
        QCOMPARE(
            listed.keys(), (QStringList {"createdAt", "id", "lastUsedAt", "name", "prefix", "revokedAt", "userId"}));
        QCOMPARE(listed.value(QStringLiteral("prefix")).toString(), secret.left(6));
        QCOMPARE(listed.value(QStringLiteral("createdAt")).toString(), createdAt);
        QVERIFY(listed.value(QStringLiteral("lastUsedAt")).isNull());

        // Used on /v1/models; the use is noted.
        expectModelList(models(secret));
        const QString lastUsed = listedKey(m_ann, keyId).value(QStringLiteral("lastUsedAt")).toString();
        QVERIFY2(lastUsed >= createdAt && lastUsed.size() == 24, qPrintable(lastUsed));

        // Revoked, then refused; revoking again keeps the first revocation time.
        const TestReply revoked = api(m_ann).send("DELETE", QStringLiteral("/api/v1/keys/") + keyId);
        QVERIFY2(revoked.status == 200, revoked.body.constData());
        QCOMPARE(revoked.json(), QJsonObject({{"success", true}}));
        expectOpenAiError(models(secret), 401, QStringLiteral("invalid_api_key"));
        const QString revokedAt = listedKey(m_ann, keyId).value(QStringLiteral("revokedAt")).toString();
        QCOMPARE(revokedAt.size(), 24);
        QCOMPARE(api(m_ann).send("DELETE", QStringLiteral("/api/v1/keys/") + keyId).status, 200);
        QCOMPARE(listedKey(m_ann, keyId).value(QStringLiteral("revokedAt")).toString(), revokedAt);
        expectOpenAiError(models(secret), 401, QStringLiteral("invalid_api_key"));

        // One audit entry for the creation and one for the revocation, both by the owner.
        QCOMPARE(auditOf(keyId),
            (QStringList {"api_key_created|ann@example.com|" + keyId, "api_key_revoked|ann@example.com|" + keyId}));
    }

    void someoneElsesKeyIsNotFound()
    {
        const QJsonObject annKey = createKey(m_ann, QStringLiteral("Ann's script"));
        const QString keyId = annKey.value(QStringLiteral("id")).toString();
        const QString secret = annKey.value(QStringLiteral("key")).toString();

        const TestReply stolen = api(m_ben).send("DELETE", QStringLiteral("/api/v1/keys/") + keyId);
        QCOMPARE(stolen.status, 404);
        QCOMPARE(stolen.errorCode(), QStringLiteral("api_key_not_found"));
        const TestReply unknown = api(m_ben).send("DELETE", QStringLiteral("/api/v1/keys/no-such-key"));
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.errorCode(), QStringLiteral("api_key_not_found"));

        QVERIFY(listedKey(m_ben, keyId).isEmpty());
        QVERIFY(!listedKey(m_ann, keyId).isEmpty());
        expectModelList(models(secret));
        QCOMPARE(auditOf(keyId), QStringList {"api_key_created|ann@example.com|" + keyId});
    }

    void onlyTheDigestIsStored()
    {
        const QJsonObject created = createKey(m_ben, QStringLiteral("Stored"));
        const QString secret = created.value(QStringLiteral("key")).toString();
        const QString keyId = created.value(QStringLiteral("id")).toString();
        QVERIFY(!secret.isEmpty());

        QCOMPARE(rows(QStringLiteral("SELECT user_id, name, prefix, digest FROM api_keys WHERE id = ?"), {keyId}),
            QStringList {m_benId + "|Stored|" + secret.left(6) + "|" + sha256Hex(secret)});
        // The random part of the secret is nowhere in the database file or its write-ahead log.
        // The digest is found in the same bytes, so they are the ones the key went to.
        const QByteArray random = secret.mid(6).toUtf8();
        QByteArray bytes;
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(m_backend.databasePath() + suffix);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        QVERIFY(bytes.contains(sha256Hex(secret).toUtf8()));
        QVERIFY(!bytes.contains(random));
    }

    void sessionWorksOnModels() { expectModelList(models(m_ann)); }

    void openAiErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("no credential") << QByteArray("GET") << QByteArray() << 401 << "invalid_api_key";
        QTest::newRow("empty bearer") << QByteArray("GET") << QByteArray("Bearer   ") << 401 << "invalid_api_key";
        QTest::newRow("other scheme") << QByteArray("GET") << QByteArray("Basic {key}") << 401 << "invalid_api_key";
        QTest::newRow("lower-case bearer")
            << QByteArray("GET") << QByteArray("bearer {key}") << 401 << "invalid_api_key";
        QTest::newRow("unknown key") << QByteArray("GET") << QByteArray("Bearer zk-" + QByteArray(43, 'A')) << 401
                                     << "invalid_api_key";
        QTest::newRow("key with a character more")
            << QByteArray("GET") << QByteArray("Bearer {key}x") << 401 << "invalid_api_key";
        QTest::newRow("unknown session") << QByteArray("GET") << QByteArray("Bearer not-a-session") << 401
                                         << "invalid_api_key";
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("Bearer {key}") << 405 << "method_not_allowed";
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("Bearer {key}") << 405 << "method_not_allowed";
    }

    void openAiErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        QFETCH(QString, code);
        const QString secret = createKey(m_ben, QStringLiteral("Probe")).value(QStringLiteral("key")).toString();
        QVERIFY(!secret.isEmpty());
        HeaderList headers;
        if (!authorization.isEmpty())
            headers.append({"Authorization", QByteArray(authorization).replace("{key}", secret.toUtf8())});
        expectOpenAiError(api().send(method, QStringLiteral("/v1/models"), {}, headers), status, code);
        // The working key next to it still works.
        expectModelList(models(secret));
    }

    void keyNames_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("storedName"); // empty: refused with 400
        QTest::addColumn<QString>("message");

        const QString tooLong = QStringLiteral("Key name must be 1 to 100 characters");
        QTest::newRow("plain") << QByteArray(R"({"name":"Terminal"})") << "Terminal" << QString();
        QTest::newRow("trimmed") << QByteArray("{\"name\":\" \\t Vim \\n\"}") << "Vim" << QString();
        QTest::newRow("one character") << QByteArray(R"({"name":"x"})") << "x" << QString();
        QTest::newRow("100 characters") << QByteArray(R"({"name":")" + QByteArray(100, 'n') + R"("})")
                                        << QString(100, u'n') << QString();
        QTest::newRow("100 after trimming")
            << QByteArray(R"({"name":"  )" + QByteArray(100, 'm') + R"(  "})") << QString(100, u'm') << QString();
        QTest::newRow("Turkish letters") << QByteArray(R"({"name":"Çalışma anahtarı"})")
                                         << QStringLiteral("Çalışma anahtarı") << QString();
        QTest::newRow("101 characters") << QByteArray(R"({"name":")" + QByteArray(101, 'n') + R"("})") << QString()
                                        << tooLong;
        QTest::newRow("empty") << QByteArray(R"({"name":""})") << QString() << tooLong;
        QTest::newRow("blanks only") << QByteArray(R"({"name":"   "})") << QString() << tooLong;
        QTest::newRow("missing") << QByteArray("{}") << QString() << tooLong;
        QTest::newRow("a number") << QByteArray(R"({"name":5})") << QString() << QStringLiteral("name must be a string");
        QTest::newRow("empty body") << QByteArray() << QString() << QStringLiteral("Empty request body");
        QTest::newRow("an array") << QByteArray("[1,2]") << QString()
                                  << QStringLiteral("Request body must be a JSON object");
    }

    void keyNames()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, storedName);
        QFETCH(QString, message);
        const qint64 before = rows(QStringLiteral("SELECT COUNT(*) FROM api_keys")).value(0).toLongLong();
        const TestReply reply = api(m_ben).send("POST", QStringLiteral("/api/v1/keys"), body);
        if (storedName.isEmpty()) {
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.errorCode(), QStringLiteral("invalid_request"));
            QCOMPARE(reply.errorMessage(), message);
            QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM api_keys")).value(0).toLongLong(), before);
            return;
        }
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QString keyId = reply.json().value(QStringLiteral("id")).toString();
        QCOMPARE(reply.json().value(QStringLiteral("name")).toString(), storedName);
        QCOMPARE(rows(QStringLiteral("SELECT name FROM api_keys WHERE id = ?"), {keyId}), QStringList {storedName});
    }

    void keyRoutesRefuse_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("list without session") << QByteArray("GET") << "/api/v1/keys" << false << 401 << "unauthorized";
        QTest::newRow("create without session")
            << QByteArray("POST") << "/api/v1/keys" << false << 401 << "unauthorized";
        QTest::newRow("revoke without session")
            << QByteArray("DELETE") << "/api/v1/keys/{key}" << false << 401 << "unauthorized";
        QTest::newRow("PUT on the list") << QByteArray("PUT") << "/api/v1/keys" << true << 405 << "method_not_allowed";
        QTest::newRow("GET one key") << QByteArray("GET") << "/api/v1/keys/{key}" << true << 405
                                     << "method_not_allowed";
        QTest::newRow("admin list as a user")
            << QByteArray("GET") << "/api/v1/admin/users/{owner}/keys" << true << 403 << "forbidden";
        QTest::newRow("admin revoke as a user")
            << QByteArray("DELETE") << "/api/v1/admin/users/{owner}/keys/{key}" << true << 403 << "forbidden";
        QTest::newRow("usage by key as a user")
            << QByteArray("GET") << "/api/v1/admin/usage/keys" << true << 403 << "forbidden";
        QTest::newRow("admin list without session")
            << QByteArray("GET") << "/api/v1/admin/users/{owner}/keys" << false << 401 << "unauthorized";
        QTest::newRow("usage by key without session")
            << QByteArray("GET") << "/api/v1/admin/usage/keys" << false << 401 << "unauthorized";
    }

    void keyRoutesRefuse()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, code);
        const QJsonObject created = createKey(m_ann, QStringLiteral("Target"));
        const QString keyId = created.value(QStringLiteral("id")).toString();
        path.replace(QStringLiteral("{key}"), keyId).replace(QStringLiteral("{owner}"), m_annId);

        const TestReply reply
            = api(signedIn ? m_ann : QString()).send(method, path, QByteArrayLiteral("{\"name\":\"x\"}"));
        QVERIFY2(reply.status == status, reply.body.constData());
        QCOMPARE(reply.errorCode(), code);
        // Nothing was revoked or added on the way.
        QVERIFY(listedKey(m_ann, keyId).value(QStringLiteral("revokedAt")).isNull());
        expectModelList(models(created.value(QStringLiteral("key")).toString()));
    }

    void administratorsSeeAndRevokeKeys()
    {
        const QString carl = signInDev(QStringLiteral("carl@example.com"));
        const QString carlId = userId(QStringLiteral("carl@example.com"));
        const QJsonObject first = createKey(carl, QStringLiteral("First"));
        const QJsonObject second = createKey(carl, QStringLiteral("Second"));
        const ApiClient boss = api(m_boss);

        const TestReply list = boss.get(QStringLiteral("/api/v1/admin/users/%1/keys").arg(carlId));
        QVERIFY2(list.status == 200, list.body.constData());
        const QJsonArray keys = list.json().value(QStringLiteral("keys")).toArray();
        QCOMPARE(keys.size(), 2);
        QStringList names;
        for (const QJsonValue &key : keys) {
            names << key.toObject().value(QStringLiteral("name")).toString();
            QVERIFY(!key.toObject().contains(QStringLiteral("key")));
            QCOMPARE(key.toObject().value(QStringLiteral("userId")).toString(), carlId);
        }
        names.sort();
        QCOMPARE(names, (QStringList {"First", "Second"}));
        QVERIFY(!list.body.contains(first.value(QStringLiteral("key")).toString().mid(6).toUtf8()));

        const TestReply unknownUser = boss.get(QStringLiteral("/api/v1/admin/users/no-such-user/keys"));
        QCOMPARE(unknownUser.status, 404);
        QCOMPARE(unknownUser.errorCode(), QStringLiteral("user_not_found"));

        // The key must belong to the user named in the path.
        const QString firstId = first.value(QStringLiteral("id")).toString();
        const TestReply wrongOwner
            = boss.send("DELETE", QStringLiteral("/api/v1/admin/users/%1/keys/%2").arg(m_annId, firstId));
        QCOMPARE(wrongOwner.status, 404);
        QCOMPARE(wrongOwner.errorCode(), QStringLiteral("api_key_not_found"));
        expectModelList(models(first.value(QStringLiteral("key")).toString()));

        const TestReply revoked
            = boss.send("DELETE", QStringLiteral("/api/v1/admin/users/%1/keys/%2").arg(carlId, firstId));
        QVERIFY2(revoked.status == 200, revoked.body.constData());
        expectOpenAiError(
            models(first.value(QStringLiteral("key")).toString()), 401, QStringLiteral("invalid_api_key"));
        expectModelList(models(second.value(QStringLiteral("key")).toString()));
        QCOMPARE(auditOf(firstId),
            (QStringList {
                "api_key_created|carl@example.com|" + firstId, "api_key_revoked|boss@example.com|" + firstId}));
        QVERIFY(!listedKey(carl, firstId).value(QStringLiteral("revokedAt")).isNull());
    }

    void disabledUsersKeysAreRefused()
    {
        const QString dora = signInDev(QStringLiteral("dora@example.com"));
        const QString doraId = userId(QStringLiteral("dora@example.com"));
        const QString secret = createKey(dora, QStringLiteral("Dora's")).value(QStringLiteral("key")).toString();
        expectModelList(models(secret));

        const ApiClient boss = api(m_boss);
        QCOMPARE(boss.send("PATCH", QStringLiteral("/api/v1/admin/users/") + doraId, R"({"status":"disabled"})").status,
            200);
        expectOpenAiError(models(secret), 401, QStringLiteral("account_disabled"));
        // Her session is refused on the same route in the same form.
        expectOpenAiError(models(dora), 401, QStringLiteral("account_disabled"));

        QCOMPARE(
            boss.send("PATCH", QStringLiteral("/api/v1/admin/users/") + doraId, R"({"status":"active"})").status, 200);
        expectModelList(models(secret));
    }

    void revokedSessionsRevokeKeys()
    {
        QString eve = signInDev(QStringLiteral("eve@example.com"));
        const QString eveId = userId(QStringLiteral("eve@example.com"));
        const QJsonObject before = createKey(eve, QStringLiteral("Before"));
        const QString keyId = before.value(QStringLiteral("id")).toString();
        const QString secret = before.value(QStringLiteral("key")).toString();
        expectModelList(models(secret));
        // A sign-out of one session is not a revocation of the account's access.
        QString other = signInDev(QStringLiteral("eve@example.com"));
        QCOMPARE(api(other).post(QStringLiteral("/api/v1/auth/logout")).status, 200);
        expectModelList(models(secret));

        QCOMPARE(api(m_boss).post(QStringLiteral("/api/v1/admin/users/%1/revoke-sessions").arg(eveId)).status, 200);
        expectOpenAiError(models(secret), 401, QStringLiteral("invalid_api_key"));
        expectOpenAiError(models(eve), 401, QStringLiteral("invalid_api_key"));
        QCOMPARE(rows(QStringLiteral("SELECT action, target, json_extract(details_json, '$.reason') FROM audit_log "
                                     "WHERE action = 'api_key_revoked' AND target = ?"),
                     {keyId}),
            QStringList {"api_key_revoked|" + keyId + "|sessions_revoked"});

        // A key made after the revocation works.
        eve = signInDev(QStringLiteral("eve@example.com"));
        const QString after = createKey(eve, QStringLiteral("After")).value(QStringLiteral("key")).toString();
        expectModelList(models(after));
        expectOpenAiError(models(secret), 401, QStringLiteral("invalid_api_key"));
    }

    void usageByKey()
    {
        const QString fay = signInDev(QStringLiteral("fay@example.com"));
        const QString fayId = userId(QStringLiteral("fay@example.com"));
        const QString heavy = createKey(fay, QStringLiteral("Heavy")).value(QStringLiteral("id")).toString();
        const QString light = createKey(m_ben, QStringLiteral("Light")).value(QStringLiteral("id")).toString();
        const QString idle = createKey(fay, QStringLiteral("Idle")).value(QStringLiteral("id")).toString();
        const QString old = createKey(fay, QStringLiteral("Old")).value(QStringLiteral("id")).toString();
        QVERIFY(!heavy.isEmpty() && !light.isEmpty() && !idle.isEmpty() && !old.isEmpty());

        struct Event {
            QString userId;
            QString keyId; // empty: a desktop chat
            QString period;
            qint64 input;
            qint64 output;
        };
        const QList<Event> events {
            {fayId, heavy, currentMonth(), 1000, 500},
            {fayId, heavy, currentMonth(), 300, 200},
            {m_benId, light, currentMonth(), 40, 2},
            {fayId, {}, currentMonth(), 99999, 1},
            {fayId, old, kPastPeriod, 7, 3},
            {fayId, heavy, kPastPeriod, 1, 1},
        };
        int n = 0;
        for (const Event &event : events)
            QVERIFY(changeRows(m_backend.databasePath(),
                QStringLiteral("INSERT INTO usage_events (id, user_id, period, request_id, input_tokens, "
                               "output_tokens, created_at, api_key_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {QStringLiteral("planted-%1").arg(++n), event.userId, event.period, QStringLiteral("r-%1").arg(n),
                    event.input, event.output, timeutil::isoNowUtc(),
                    event.keyId.isEmpty() ? QVariant() : QVariant(event.keyId)}));
        api(m_boss).send("DELETE", QStringLiteral("/api/v1/admin/users/%1/keys/%2").arg(fayId, old));

        const auto row = [](const QString &keyId, const QString &name, const QString &user, const QString &email,
                             bool revoked, qint64 input, qint64 output, qint64 requests) {
            return QJsonObject {{"keyId", keyId}, {"name", name}, {"userId", user}, {"email", email},
                {"revoked", revoked}, {"inputTokens", input}, {"outputTokens", output}, {"tokens", input + output},
                {"requests", requests}};
        };
        const ApiClient boss = api(m_boss);
        const TestReply current = boss.get(QStringLiteral("/api/v1/admin/usage/keys"));
        QVERIFY2(current.status == 200, current.body.constData());
        const QJsonArray expectedCurrent {row(heavy, "Heavy", fayId, "fay@example.com", false, 1300, 700, 2),
            row(light, "Light", m_benId, "ben@example.com", false, 40, 2, 1)};
        QCOMPARE(current.json(), QJsonObject({{"keys", expectedCurrent}}));
        QCOMPARE(boss.get(QStringLiteral("/api/v1/admin/usage/keys?period=") + currentMonth()).json(), current.json());

        // The past month, with a key revoked since.
        const QJsonArray expectedPast {row(old, "Old", fayId, "fay@example.com", true, 7, 3, 1),
            row(heavy, "Heavy", fayId, "fay@example.com", false, 1, 1, 1)};
        QCOMPARE(boss.get(QStringLiteral("/api/v1/admin/usage/keys?period=") + kPastPeriod).json(),
            QJsonObject({{"keys", expectedPast}}));
        QCOMPARE(boss.get(QStringLiteral("/api/v1/admin/usage/keys?period=2020-01")).json(),
            QJsonObject({{"keys", QJsonArray()}}));
    }
};

QTEST_GUILESS_MAIN(ApiKeysTest)
#include "tst_apikeys.moc"
