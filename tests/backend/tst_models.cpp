// Tests of the records' JSON forms: keys, value types and the keys that must stay out.
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace zinth;

namespace {

// An integer and a fraction both come out as "number". Undefined breaks out of the switch to the
// last return, which also catches a value outside the listed types, so the function has a result
// on every path.
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    // QJsonValue reports Double for integers too, so counts such as seq or inputTokens appear as
    // "number" in the expected lists.
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

// The object's keys with their JSON types, as "key:type", in key order.
QStringList shape(const QJsonObject &json)
{
    QStringList result;
    // QJsonObject iterates in sorted key order whatever the order of insertion, so expected lists
    // must be sorted too. For sampleUser() in the full form, the entry with 500000 becomes
    // "quotaOverride:number", placed between "picture:string" and "role:string".
    for (auto it = json.begin(); it != json.end(); ++it)
        result.append(it.key() + u':' + typeName(it.value()));
    return result;
}

// Leaves role and status unset, so they keep the record's own defaults. userFields() relies on
// this when it expects "user" and "active". Tests that need another role or quota change their own
// copy.
User sampleUser()
{
    User user;
    user.id = QStringLiteral("u-1");
    user.email = QStringLiteral("ada@example.com");
    user.name = QStringLiteral("Ada");
    user.picture = QStringLiteral("https://example.com/ada.png");
    // A distinctive text that no other field contains, so userFields() can search the whole output
    // for it.
    user.googleSub = QStringLiteral("google-sub-123");
    // Must stay above zero: the two user rows in shapes_data() differ by the quotaOverride key,
    // which the form leaves out for zero and negative values.
    user.quotaOverride = 500000;
    user.createdAt = QStringLiteral("2025-03-01T10:00:00.000Z");
    user.lastSeenAt = QStringLiteral("2025-03-02T10:00:00.000Z");
    return user;
}

// Takes the tool calls as raw text, because messageToolCalls() also feeds it text that does not
// parse. The parent, status, reasoning, model and provider fields stay at their defaults;
// messageFields() fills them itself.
Message sampleMessage(const QString &toolCallsJson)
{
    Message message;
    message.id = QStringLiteral("m-1");
    message.conversationId = QStringLiteral("c-1");
    message.seq = 3;
    message.role = QStringLiteral("assistant");
    message.content = QStringLiteral("Merhaba");
    message.inputTokens = 12;
    message.outputTokens = 34;
    message.toolCallsJson = toolCallsJson;
    return message;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. The class has no fields: every test
// builds its own records, so none depends on the order of the others.
class ModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shapes_data();
    void shapes();
    void userIsAdmin_data();
    void userIsAdmin();
    void userQuotaOverride_data();
    void userQuotaOverride();
    void userFields();
    void messageToolCalls_data();
    void messageToolCalls();
    void messageFields();
    void largeCountsStayExact();
    void conversationFields();
    void auditDetailsUnchanged();
    void mcpServerHidesEnv_data();
    void mcpServerHidesEnv();
    void connectorFields();
    void defaults();
};

// Each row pairs a finished JSON object with its complete key list, so a key that is added,
// dropped, renamed or given another type fails the row. Several rows use default-constructed
// records, which shows that their keys are written even when nobody has set the fields.
void ModelsTest::shapes_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QStringList>("expected");

    // The true argument asks for the form with the quota. Its list matches the next row's except
    // for quotaOverride, the one key the flag controls.
    QTest::newRow("user, own record") << sampleUser().toJson(true)
                                      << QStringList {"createdAt:string", "email:string", "id:string", "isAdmin:bool",
                                             "lastSeenAt:string", "name:string", "picture:string",
                                             "quotaOverride:number", "role:string", "status:string"};
    QTest::newRow("user, admin listing") << sampleUser().toJson(false)
                                         << QStringList {"createdAt:string", "email:string", "id:string",
                                                "isAdmin:bool", "lastSeenAt:string", "name:string", "picture:string",
                                                "role:string", "status:string"};
    QTest::newRow("conversation") << Conversation().toJson()
                                  << QStringList {"archived:bool", "createdAt:string", "id:string", "mode:string",
                                         "profileId:string", "projectPath:string", "title:string", "updatedAt:string"};
    // Without tool calls the toolCalls key is missing altogether, whereas a missing parent is
    // still written, as parent_id with null. The underscore in that key differs from the camel
    // case of the others and is part of the expected form.
    QTest::newRow("message without tool calls")
        << sampleMessage(QString()).toJson()
        << QStringList {"backendModel:string", "content:string", "conversationId:string", "createdAt:string",
               "estimated:bool", "id:string", "inputTokens:number", "model:string", "outputTokens:number",
               "parent_id:null", "provider:string", "reasoning:string", "role:string", "seq:number",
               "status:string", "version:number", "versions:number"};
    QTest::newRow("usage event") << UsageEvent().toJson()
                                 << QStringList {"createdAt:string", "estimated:bool", "id:string",
                                        "inputTokens:number", "model:string", "outputTokens:number", "period:string",
                                        "provider:string", "requestId:string", "status:string"};
    // Details must be an object even for an entry that has none set, so a reader never has to deal
    // with null there.
    QTest::newRow("audit entry") << AuditEntry().toJson()
                                 << QStringList {"action:string", "actorEmail:string", "actorId:string",
                                        "createdAt:string", "details:object", "id:string", "ip:string",
                                        "target:string"};
    // The environment is represented by the hasEnv flag alone. Args and permissions keep their
    // array and object types on a server with nothing configured.
    QTest::newRow("mcp server") << McpServerConfig().toJson()
                                << QStringList {"args:array", "command:string", "createdAt:string", "enabled:bool",
                                       "hasEnv:bool", "id:string", "name:string", "permissions:object",
                                       "transport:string", "updatedAt:string", "url:string"};
    QTest::newRow("connector") << ConnectorState().toJson()
                               << QStringList {"accountLabel:string", "id:string", "scopes:array", "status:string",
                                      "updatedAt:string"};
}

void ModelsTest::shapes()
{
    QFETCH(QJsonObject, json);
    QFETCH(QStringList, expected);
    // Compares the lists as a whole, so one surplus or missing key is enough to fail.
    QCOMPARE(shape(json), expected);
    // None of the forms names its owner or a Google subject.
    QVERIFY(!json.contains(QStringLiteral("userId")));
    // These two checks do not depend on the expected column, so they would still fail if someone
    // added such a key to both a form and its row.
    QVERIFY(!json.contains(QStringLiteral("googleSub")));
}

// The rows pin an exact, case-sensitive comparison without trimming: "admin" grants the flag,
// while "Admin", "ADMIN" and " admin" do not.
void ModelsTest::userIsAdmin_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("isAdmin");

    // Qt Test stores a plain string literal as a QString, which is why these values fit the role
    // column without a conversion.
    QTest::newRow("admin") << "admin" << true;
    QTest::newRow("user") << "user" << false;
    QTest::newRow("capitalised") << "Admin" << false;
    QTest::newRow("upper case") << "ADMIN" << false;
    QTest::newRow("padded") << " admin" << false;
    QTest::newRow("empty") << "" << false;
}

void ModelsTest::userIsAdmin()
{
    QFETCH(QString, role);
    QFETCH(bool, isAdmin);
    User user = sampleUser();
    user.role = role;
    // The flag that controls quotaOverride must have no effect on isAdmin or role, so both forms
    // are checked for every role.
    for (bool withQuotaOverride : {true, false}) {
        const QJsonObject json = user.toJson(withQuotaOverride);
        QCOMPARE(json.value(QStringLiteral("isAdmin")).toBool(), isAdmin);
        // The role is written as stored, even when it is not recognised: " admin" keeps its
        // leading space although isAdmin is false.
        QCOMPARE(json.value(QStringLiteral("role")).toString(), role);
    }
}

// The key appears when two conditions hold together: the form was asked for with true, and the
// value is greater than zero. So 1 with true is present, 0 and -5 with true are absent, and 500000
// with false is absent.
void ModelsTest::userQuotaOverride_data()
{
    QTest::addColumn<qint64>("quotaOverride");
    QTest::addColumn<bool>("withQuotaOverride");
    QTest::addColumn<bool>("present");

    // The explicit qint64 is needed because Qt Test requires streamed data to match the column's
    // type; a bare literal would be an int.
    QTest::newRow("own record, positive") << qint64(500000) << true << true;
    QTest::newRow("own record, one") << qint64(1) << true << true;
    QTest::newRow("own record, zero") << qint64(0) << true << false;
    QTest::newRow("own record, negative") << qint64(-5) << true << false;
    QTest::newRow("listing, positive") << qint64(500000) << false << false;
    QTest::newRow("listing, zero") << qint64(0) << false << false;
}

void ModelsTest::userQuotaOverride()
{
    QFETCH(qint64, quotaOverride);
    QFETCH(bool, withQuotaOverride);
    QFETCH(bool, present);
    User user = sampleUser();
    user.quotaOverride = quotaOverride;
    const QJsonObject json = user.toJson(withQuotaOverride);
    QCOMPARE(json.contains(QStringLiteral("quotaOverride")), present);
    if (present) {
        // toInteger() falls back to a default for values that are not numbers, so the type is
        // checked first.
        QVERIFY(json.value(QStringLiteral("quotaOverride")).isDouble());
        QCOMPARE(json.value(QStringLiteral("quotaOverride")).toInteger(), quotaOverride);
    }
}

void ModelsTest::userFields()
{
    const User user = sampleUser();
    const QJsonObject json = user.toJson(true);
    QCOMPARE(json.value(QStringLiteral("id")).toString(), user.id);
    QCOMPARE(json.value(QStringLiteral("email")).toString(), user.email);
    QCOMPARE(json.value(QStringLiteral("name")).toString(), user.name);
    QCOMPARE(json.value(QStringLiteral("picture")).toString(), user.picture);
    // sampleUser() sets neither role nor status, so this line and the next compare the defaults
    // after they have passed through toJson().
    QCOMPARE(json.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    QCOMPARE(json.value(QStringLiteral("createdAt")).toString(), user.createdAt);
    QCOMPARE(json.value(QStringLiteral("lastSeenAt")).toString(), user.lastSeenAt);
    // The Google subject is an identity link, never shown to any client.
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Searching the serialised text catches the value under any key or nesting level, which a test
    // for one key name would miss. The sample holds no characters that JSON escapes, so it would
    // appear literally if it were written.
    QVERIFY(!text.contains(user.googleSub.toUtf8()));
}

// The key depends on the stored text parsing as a JSON array. Rows with present set to false still
// need an expected array, since every column must be filled, but the test does not read it.
void ModelsTest::messageToolCalls_data()
{
    QTest::addColumn<QString>("toolCallsJson");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QJsonArray>("expected");

    QTest::newRow("empty text") << "" << false << QJsonArray();
    QTest::newRow("not JSON") << "not json" << false << QJsonArray();
    QTest::newRow("truncated array") << "[{\"id\":" << false << QJsonArray();
    // Valid JSON is not enough: an object at the top level is dropped just like text that fails to
    // parse.
    QTest::newRow("object") << "{\"id\":\"call-1\"}" << false << QJsonArray();
    // An empty array is kept as [], so it remains distinct from a message with no toolCalls key.
    QTest::newRow("empty array") << "[]" << true << QJsonArray();
    QTest::newRow("array of calls") << R"([{"id":"call-1","type":"function"},{"id":"call-2"}])" << true
                                    << QJsonArray {QJsonObject {{"id", "call-1"}, {"type", "function"}},
                                           QJsonObject {{"id", "call-2"}}};
    // Whitespace around the array is accepted, and the elements need not be objects: the numbers 1
    // and 2 pass through as they are.
    QTest::newRow("array with blanks around") << "  [1, 2]\n" << true << QJsonArray {1, 2};
}

void ModelsTest::messageToolCalls()
{
    QFETCH(QString, toolCallsJson);
    QFETCH(bool, present);
    QFETCH(QJsonArray, expected);
    const QJsonObject json = sampleMessage(toolCallsJson).toJson();
    QCOMPARE(json.contains(QStringLiteral("toolCalls")), present);
    if (present) {
        // toArray() returns an empty array for other types, so without this check the "[]" row
        // would also pass if the form held, say, a string.
        QVERIFY(json.value(QStringLiteral("toolCalls")).isArray());
        QCOMPARE(json.value(QStringLiteral("toolCalls")).toArray(), expected);
    }
    // The raw text must not appear under its field name in any row, whether or not it could be
    // parsed.
    QVERIFY(!json.contains(QStringLiteral("toolCallsJson")));
}

// Works in two stages on one record: first a message with no parent and default status, then the
// same message with its version fields set.
void ModelsTest::messageFields()
{
    Message message = sampleMessage(QString());
    message.reasoning = QStringLiteral("thinking");
    message.model = QStringLiteral("zinth-1");
    message.backendModel = QStringLiteral("backend-model");
    message.provider = QStringLiteral("provider-x");
    message.estimated = true;
    message.createdAt = QStringLiteral("2025-03-01T10:00:00.000Z");
    const QJsonObject json = message.toJson();

    QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("m-1"));
    QCOMPARE(json.value(QStringLiteral("conversationId")).toString(), QStringLiteral("c-1"));
    QCOMPARE(json.value(QStringLiteral("seq")).toInteger(), 3);
    QCOMPARE(json.value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));
    QCOMPARE(json.value(QStringLiteral("content")).toString(), QStringLiteral("Merhaba"));
    QCOMPARE(json.value(QStringLiteral("reasoning")).toString(), QStringLiteral("thinking"));
    QCOMPARE(json.value(QStringLiteral("model")).toString(), QStringLiteral("zinth-1"));
    QCOMPARE(json.value(QStringLiteral("backendModel")).toString(), QStringLiteral("backend-model"));
    QCOMPARE(json.value(QStringLiteral("provider")).toString(), QStringLiteral("provider-x"));
    QCOMPARE(json.value(QStringLiteral("inputTokens")).toInteger(), 12);
    QCOMPARE(json.value(QStringLiteral("outputTokens")).toInteger(), 34);
    QCOMPARE(json.value(QStringLiteral("estimated")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("createdAt")).toString(), message.createdAt);
    // A missing key would give Undefined, which is not equal to Null, so this proves both that the
    // key is present and that it is null.
    QCOMPARE(json.value(QStringLiteral("parent_id")), QJsonValue(QJsonValue::Null));
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));

    // A later version of an answer names what it follows and where it stands among its siblings.
    message.parentId = QStringLiteral("m-0");
    message.status = QStringLiteral("stopped");
    message.version = 2;
    message.versions = 3;
    // The first json is a snapshot that does not follow later changes to the record, so the form
    // has to be built again.
    const QJsonObject versioned = message.toJson();
    // Once parentId is set, the same key changes from null to a string.
    QCOMPARE(versioned.value(QStringLiteral("parent_id")).toString(), QStringLiteral("m-0"));
    QCOMPARE(versioned.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(versioned.value(QStringLiteral("version")).toInteger(), 2);
    QCOMPARE(versioned.value(QStringLiteral("versions")).toInteger(), 3);
}

// The test value is 2^53 + 1. A double would round it to 9007199254740992, so the final digit 3 in
// the output shows that the number did not pass through a double.
void ModelsTest::largeCountsStayExact()
{
    // Above 2^53 a double cannot hold every integer; the counts must still be written exactly.
    const qint64 big = 9007199254740993LL;
    Message message;
    message.inputTokens = big;
    UsageEvent event;
    event.outputTokens = big;
    User user = sampleUser();
    user.quotaOverride = big;

    // The check is made on the serialised text, so it covers both the conversion to JSON values
    // and the writing of the digits.
    const QByteArray messageText = QJsonDocument(message.toJson()).toJson(QJsonDocument::Compact);
    const QByteArray eventText = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);
    // The full form is required here, since the other one leaves the quota out.
    const QByteArray userText = QJsonDocument(user.toJson(true)).toJson(QJsonDocument::Compact);
    // Including the key in the search ties the digits to the right field. On failure the whole
    // JSON text is printed, which shows what was written instead.
    QVERIFY2(messageText.contains("\"inputTokens\":9007199254740993"), messageText.constData());
    QVERIFY2(eventText.contains("\"outputTokens\":9007199254740993"), eventText.constData());
    QVERIFY2(userText.contains("\"quotaOverride\":9007199254740993"), userText.constData());
}

void ModelsTest::conversationFields()
{
    Conversation conversation;
    conversation.id = QStringLiteral("c-1");
    // No other value in this record contains "u-1", so finding it in the text below could only
    // mean that the owner was written.
    conversation.userId = QStringLiteral("u-1");
    conversation.title = QStringLiteral("Plans");
    // Mode, profileId and archived are given values other than the defaults checked in defaults(),
    // so a form that ignored the fields and wrote defaults would fail.
    conversation.mode = QStringLiteral("code");
    conversation.profileId = QStringLiteral("zinth-2");
    conversation.projectPath = QStringLiteral("/work/project");
    conversation.archived = true;
    conversation.createdAt = QStringLiteral("2025-03-01T10:00:00.000Z");
    conversation.updatedAt = QStringLiteral("2025-03-02T10:00:00.000Z");
    const QJsonObject json = conversation.toJson();

    QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("c-1"));
    QCOMPARE(json.value(QStringLiteral("title")).toString(), QStringLiteral("Plans"));
    QCOMPARE(json.value(QStringLiteral("mode")).toString(), QStringLiteral("code"));
    QCOMPARE(json.value(QStringLiteral("profileId")).toString(), QStringLiteral("zinth-2"));
    QCOMPARE(json.value(QStringLiteral("projectPath")).toString(), QStringLiteral("/work/project"));
    QCOMPARE(json.value(QStringLiteral("archived")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("createdAt")).toString(), conversation.createdAt);
    QCOMPARE(json.value(QStringLiteral("updatedAt")).toString(), conversation.updatedAt);
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QVERIFY(!text.contains("u-1"));
}

// Details are free-form, so the test uses a nested object and an array of mixed types and expects
// them back without flattening or conversion to strings.
void ModelsTest::auditDetailsUnchanged()
{
    AuditEntry entry;
    entry.id = QStringLiteral("a-1");
    // Unlike the owner's userId in other records, the actor's id and email are part of the audit
    // form and are expected in the output.
    entry.actorId = QStringLiteral("u-1");
    entry.actorEmail = QStringLiteral("ada@example.com");
    entry.action = QStringLiteral("user.update");
    entry.target = QStringLiteral("u-2");
    entry.details = QJsonObject {{"role", "admin"}, {"nested", QJsonObject {{"n", 5}}}, {"list", QJsonArray {1, "x"}}};
    entry.ip = QStringLiteral("127.0.0.1");
    entry.createdAt = QStringLiteral("2025-03-01T10:00:00.000Z");
    const QJsonObject json = entry.toJson();

    // QJsonObject equality is deep, so a change at any level, such as n becoming "5" instead of 5,
    // fails here.
    QCOMPARE(json.value(QStringLiteral("details")).toObject(), entry.details);
    QCOMPARE(json.value(QStringLiteral("actorId")).toString(), QStringLiteral("u-1"));
    QCOMPARE(json.value(QStringLiteral("actorEmail")).toString(), QStringLiteral("ada@example.com"));
    QCOMPARE(json.value(QStringLiteral("action")).toString(), QStringLiteral("user.update"));
    QCOMPARE(json.value(QStringLiteral("target")).toString(), QStringLiteral("u-2"));
    QCOMPARE(json.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
}

// hasEnv goes by whether a variable exists, not by what its value holds.
void ModelsTest::mcpServerHidesEnv_data()
{
    QTest::addColumn<QJsonObject>("env");
    QTest::addColumn<bool>("hasEnv");

    QTest::newRow("no env") << QJsonObject() << false;
    QTest::newRow("one variable") << QJsonObject {{"API_TOKEN", "s3cret-value"}} << true;
    QTest::newRow("empty value still counts") << QJsonObject {{"EMPTY_VAR", ""}} << true;
}

// Clients may learn that an environment is set, but neither its variable names nor its values. The
// other fields are filled in so that the text being searched is a realistic, complete form.
void ModelsTest::mcpServerHidesEnv()
{
    QFETCH(QJsonObject, env);
    QFETCH(bool, hasEnv);
    McpServerConfig server;
    server.id = QStringLiteral("s-1");
    server.userId = QStringLiteral("u-1");
    server.name = QStringLiteral("files");
    server.transport = QStringLiteral("stdio");
    server.command = QStringLiteral("mcp-files");
    server.args = QStringList {QStringLiteral("--root"), QStringLiteral("/tmp")};
    server.env = env;
    server.url = QStringLiteral("http://127.0.0.1:9000");
    server.enabled = false;
    server.permissions = QJsonObject {{"read", true}};
    const QJsonObject json = server.toJson();

    QCOMPARE(json.value(QStringLiteral("hasEnv")).toBool(), hasEnv);
    // The key must be missing even when there are no variables; an empty env object would fail
    // too.
    QVERIFY(!json.contains(QStringLiteral("env")));
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Names are checked as well as values: API_TOKEN must be as absent from the text as its
    // content. With no variables the loop does nothing, and the checks around it carry the row.
    for (auto it = env.begin(); it != env.end(); ++it) {
        QVERIFY(!text.contains(it.key().toUtf8()));
        // An empty search text is found in any byte array, so looking for an empty value would
        // fail whatever the form contained.
        if (!it.value().toString().isEmpty())
            QVERIFY(!text.contains(it.value().toString().toUtf8()));
    }
    // The extra parentheses keep the comma inside the braces from being read by the preprocessor
    // as another macro argument. The comparison also fixes the order of the arguments.
    QCOMPARE(json.value(QStringLiteral("args")).toArray(), (QJsonArray {"--root", "/tmp"}));
    // toBool() also gives false for a missing key; shapes() is what establishes that enabled is
    // present as a bool.
    QCOMPARE(json.value(QStringLiteral("enabled")).toBool(), false);
    QCOMPARE(json.value(QStringLiteral("permissions")).toObject(), server.permissions);
    QCOMPARE(json.value(QStringLiteral("command")).toString(), QStringLiteral("mcp-files"));
    QCOMPARE(json.value(QStringLiteral("url")).toString(), QStringLiteral("http://127.0.0.1:9000"));
}

// Uses distinct values for the fields, so two of them swapped in toJson() would be noticed.
void ModelsTest::connectorFields()
{
    ConnectorState connector;
    connector.id = QStringLiteral("drive");
    connector.status = QStringLiteral("connected");
    connector.scopes = QStringList {QStringLiteral("read"), QStringLiteral("write")};
    connector.accountLabel = QStringLiteral("ada@example.com");
    connector.updatedAt = QStringLiteral("2025-03-01T10:00:00.000Z");
    const QJsonObject json = connector.toJson();

    QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("drive"));
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("connected"));
    // The string list must become a JSON array in the same order, not one joined string.
    QCOMPARE(json.value(QStringLiteral("scopes")).toArray(), (QJsonArray {"read", "write"}));
    QCOMPARE(json.value(QStringLiteral("accountLabel")).toString(), QStringLiteral("ada@example.com"));
    QCOMPARE(json.value(QStringLiteral("updatedAt")).toString(), connector.updatedAt);
}

// Checks the values a record has before anyone fills it. The sample functions and the shapes()
// rows build on them, so changing a default in the records affects those tests as well.
void ModelsTest::defaults()
{
    const User user;
    QCOMPARE(user.role, QStringLiteral("user"));
    QCOMPARE(user.status, QStringLiteral("active"));
    // Zero is among the values for which the quotaOverride key is left out, so a fresh user shows
    // no quota in either form.
    QCOMPARE(user.quotaOverride, 0);
    QCOMPARE(user.toJson(true).value(QStringLiteral("isAdmin")).toBool(), false);

    const Conversation conversation;
    QCOMPARE(conversation.mode, QStringLiteral("chat"));
    QCOMPARE(conversation.profileId, QStringLiteral("zinth-1"));
    QCOMPARE(conversation.archived, false);

    const Message message;
    QCOMPARE(message.seq, 0);
    QCOMPARE(message.estimated, false);
    // A new message must behave like one whose stored tool calls could not be parsed: no key,
    // rather than an empty array.
    QVERIFY(!message.toJson().contains(QStringLiteral("toolCalls")));
}

// Generates a main() with a core application and no GUI, so the tests run without a display. The
// moc include after it is needed because a class with Q_OBJECT is declared in this source file
// rather than in a header.
QTEST_GUILESS_MAIN(ModelsTest)
#include "tst_models.moc"
