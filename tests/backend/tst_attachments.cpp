// Files sent with a message, end to end: the upload route's acceptances and refusals (nothing stored on a
// refusal), the chat routes taking upload ids, the frame the gateway reads, the books, the listed messages,
// the history bound, the files an edit keeps and the sweep of uploads never sent.
#include "FakeGateway.h"
#include "TestSupport.h"
#include "db/Database.h"
#include "util/Tokens.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// The upload rows treat this as the file bound: a PDF of exactly 1 MiB is stored, and one of a
// single byte more is refused with payload_too_large.
constexpr qint64 kMiB = 1024 * 1024;
// Half of kMiB, so a plain text can pass this bound while its file is still well inside the file
// bound; that is how the rows tell text_too_large from payload_too_large.
constexpr qint64 kTextBound = 512 * 1024;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The first column of every row of a query on the backend's database file, as text.
QStringList column(const QString &databasePath, const QString &sql, const QStringList &parameters = {})
{
    // Opens its own connection on each call, beside the running backend, so a test reads what the
    // backend has written to the file and not what a route says about it.
    db::Database database;
    // A failure comes back as a one-element list holding its message, so a comparison of the
    // result prints the cause in place of the expected value.
    if (!database.open(databasePath).ok())
        return {QStringLiteral("database not opened")};
    Result<db::Statement> statement = database.prepare(sql);
    if (!statement.ok())
        return {statement.error().message};
    // Bind positions start at 1 and the list at 0: parameters.at(0) fills the first question mark.
    for (int i = 0; i < parameters.size(); ++i)
        statement->bind(i + 1, parameters.at(i));
    QStringList values;
    while (statement->step())
        values.append(statement->text(0));
    return values;
}

// The first row's first column. With no row, value(0) gives an empty string, which lets callers
// test for a missing row with isEmpty().
QString single(const QString &databasePath, const QString &sql, const QStringList &parameters = {})
{
    return column(databasePath, sql, parameters).value(0);
}

// Takes no parameters, so values have to be written into the SQL itself, as the sweep test does
// with arg().
bool run(const QString &databasePath, const QString &sql)
{
    db::Database database;
    return database.open(databasePath).ok() && database.exec(sql).ok();
}

// A one-page PDF that shows `text` in Helvetica (only a filled square when `text` is empty), padded with a
// comment after its header to exactly `size` bytes when that is larger.
QByteArray makePdf(const QByteArray &text, qint64 size = 0)
{
    // The text goes unescaped between the parentheses of a PDF string, so callers keep to plain
    // ASCII without parentheses or backslashes. The square draws something without any text
    // operator: a valid page with nothing to extract.
    const QByteArray content
        = text.isEmpty() ? QByteArray("0 0 1 rg 72 72 100 100 re f") : "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    // An object's number is its place in this list plus one, and references such as "2 0 R" rely
    // on it, so the order must not change. A sixth object would also need the 6 in "0 6" and in
    // /Size raised, since they count these five plus the free entry 0.
    const QList<QByteArray> objects {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    // Builds the whole file anew for a given padding, because everything after the comment moves
    // and its offsets have to be taken again.
    const auto build = [&objects](qint64 padding) {
        QByteArray pdf = "%PDF-1.4\n";
        // The comment adds two bytes beyond the padding, the percent sign and the newline; the
        // first guess below subtracts them.
        if (padding > 0)
            pdf += "%" + QByteArray(padding, 'x') + "\n";
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            // Taken before the object is appended, since the table has to point at the start of "N
            // 0 obj".
            offsets.append(pdf.size());
            pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        // Table entries have a fixed width of 20 bytes, which is why each ends in a space before
        // its newline and offsets are padded to ten digits. Only the number after startxref
        // changes its length with the padding.
        pdf += "xref\n0 6\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        return pdf + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    };
    // With size 0 this first build is the result. For 1 MiB, the table's offset grows from three
    // digits to seven, so the first padded build comes out 4 bytes too long; the next round takes
    // 4 off the padding and fits exactly.
    QByteArray pdf = build(0);
    // The offsets' digits grow with the padding, so it is settled in a few rounds.
    for (qint64 padding = size - pdf.size() - 2; size > 0 && pdf.size() != size; padding += size - pdf.size())
        pdf = build(padding);
    return pdf;
}

// A backend wired to its own scripted gateway, with a signed-in client per e-mail.
struct AttachSystem {
    // Declared before the backend, so it already exists when the constructor asks for its URL, and
    // it is destroyed after the backend that calls it.
    FakeGateway gateway;
    BackendProcess backend;

    // Only writes settings. The caller still has to start the backend, and must do so before
    // signIn() or any other request.
    explicit AttachSystem(const QVariantMap &settings = {})
    {
        backend.setSetting("ambrel/base_url", gateway.baseUrl());
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            backend.setSetting(it.key(), it.value());
    }

    QString baseUrl() const { return backend.baseUrl() + "/api/v1"; }
    QString path() const { return backend.databasePath(); }

    // Posts to the sign-in route without a token, then keeps the one from the reply for the
    // client's later requests. Tests use their own e-mails so that their rows can be told apart in
    // the shared database.
    ApiClient signIn(const QString &email) const
    {
        ApiClient client(baseUrl());
        client.token = client.post("/auth/dev", {{"email", email}}).json().value("token").toString();
        return client;
    }

    // A null name leaves the query out altogether, and an empty type leaves out the Content-Type
    // header; the "no name" and "pdf by its signature" rows depend on this.
    TestReply upload(const ApiClient &client, const QString &name, const QByteArray &type, const QByteArray &bytes) const
    {
        HeaderList headers;
        if (!type.isEmpty())
            headers.append({"Content-Type", type});
        // Percent-encoding also covers slashes and spaces, so names like "../../etc/x.txt" and " /
        // " reach the route unchanged.
        const QString query = name.isNull() ? QString() : "?name=" + QString::fromUtf8(QUrl::toPercentEncoding(name));
        return client.send("POST", "/attachments" + query, bytes, headers);
    }

    // Uploads as text/plain whatever the name's extension is. Any status but 201 gives an empty
    // id, so a failed upload shows up in the test that uses the id.
    QString uploaded(const ApiClient &client, const QString &name, const QByteArray &text) const
    {
        const TestReply reply = upload(client, name, "text/plain", text);
        return reply.status == 201 ? reply.json().value("attachment").toObject().value("id").toString() : QString();
    }

    // Sends the body as it is given and checks nothing, so tests can post malformed attachment
    // lists through it too.
    TestReply chat(const ApiClient &client, const QString &route, const QJsonObject &body) const
    {
        return client.send("POST", route, compact(body), {{"Content-Type", "application/json"}});
    }

    // Counts the rows of all users. The name is joined into the SQL because a table name cannot be
    // bound as a parameter.
    int count(const QString &table) const { return single(path(), "SELECT COUNT(*) FROM " + table).toInt(); }

    // One whole turn that the gateway answers; the answer.
    QJsonObject turn(const ApiClient &client, const QJsonObject &body)
    {
        // The answer has to be queued before the request goes out, since the backend calls the
        // gateway while the chat request is still open.
        gateway.push(GatewayReply::whole(completion("Yanıt", 1, 1)));
        return chat(client, "/chat", body).json();
    }

    // The content of the last message of the gateway's last request.
    QString lastSentContent() const
    {
        // Needs at least one recorded request with at least one message, because last() may not be
        // called on an empty list.
        const QJsonArray messages = gateway.requests().last().json().value("messages").toArray();
        return messages.last().toObject().value("content").toString();
    }
};

// A conversation of two questions with files: "Birinci" with a.txt and b.txt, then "İkinci" with c.txt.
struct FiledConversation {
    // firstReply is the parent of the second question: a test edits that question by sending
    // firstReply as parent_id, and the first question by sending an empty one.
    QString id, first, firstReply, second;
    // Name to id of the files as sent.
    QHash<QString, QString> files;
    // Name to text.
    QHash<QString, QString> texts {{"a.txt", "alfa"}, {"b.txt", "beta"}, {"c.txt", "gama"}, {"d.txt", "delta"}};

    // Sends two real turns, so the gateway has recorded two requests afterwards. Tests that count
    // requests clear it once this is built.
    FiledConversation(AttachSystem &system, const ApiClient &client)
    {
        // d.txt is left out: it only has a text here, for the edit test that uploads it later as a
        // new file.
        for (const QString name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")})
            files.insert(name, system.uploaded(client, name, texts.value(name).toUtf8()));
        QJsonObject answer = system.turn(
            client, {{"content", "Birinci"}, {"attachments", QJsonArray {files["a.txt"], files["b.txt"]}}});
        id = answer.value("conversation_id").toString();
        first = answer.value("user_message_id").toString();
        firstReply = answer.value("message_id").toString();
        // With a conversation_id and no parent_id the question continues the conversation, after
        // the first reply.
        answer = system.turn(
            client, {{"content", "İkinci"}, {"conversation_id", id}, {"attachments", QJsonArray {files["c.txt"]}}});
        second = answer.value("user_message_id").toString();
    }

    // The question as the model reads it with the named files.
    QString framed(const QString &content, const QStringList &names) const
    {
        // A fence of three backticks is enough because none of these texts contains one; the
        // longer fence is covered by framedIntoTheUserMessage().
        QString text = content;
        for (const QString &name : names)
            text += "\n\nAttached file: " + name + "\n```\n" + texts.value(name) + "\n```";
        return text;
    }
};

// "name:id" of each listed attachment.
QStringList listedFiles(const QJsonObject &message)
{
    // Pairs names with ids, for a version whose files must still be the very ones uploaded.
    QStringList files;
    for (const QJsonValue &file : message.value("attachments").toArray())
        files.append(file["name"].toString() + ":" + file["id"].toString());
    return files;
}

// Names alone, for an edited version: the copies get new ids that a test cannot know beforehand.
QStringList names(const QJsonObject &message)
{
    QStringList listed;
    for (const QJsonValue &file : message.value("attachments").toArray())
        listed.append(file["name"].toString());
    return listed;
}

// The length is given because the bytes contain zeros; without it the array would end at the first
// one, after 8 of the 16 bytes. There is a signature and the start of a header chunk, but no image
// data.
const QByteArray kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

} // namespace

// All tests but the sweep share one backend and one database, and rows stay behind from test to
// test. The tests therefore sign in under their own e-mails, and compare whole-table counts before
// and after a request instead of expecting fixed totals.
class AttachmentsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AttachSystem> m_system;

private Q_SLOTS:
    void initTestCase()
    {
        // The constructor sets the gateway's URL, so it has to run before start(). If the start
        // fails, QtTest runs none of the tests and the message shows the backend's output.
        m_system = std::make_unique<AttachSystem>();
        QVERIFY2(m_system->backend.start(), qPrintable(m_system->backend.output()));
    }

    // QtTest calls this before every test function and every data row, so gateway.requests() holds
    // nothing from the row before.
    void init() { m_system->gateway.clear(); }

    void uploads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // The error code of a refusal, or the type the file is stored under.
        QTest::addColumn<QString>("outcome");
        // Text the stored attachment must hold (a PDF's extracted text), empty for a refusal.
        QTest::addColumn<QString>("text");

        QTest::newRow("plain text") << "notlar.txt" << QByteArray("text/plain") << QByteArray("Merhaba dünya\n") << 201
                                    << "text/plain" << "Merhaba dünya\n";
        // The charset parameter is dropped from the stored type.
        QTest::newRow("markdown with charset") << "README.md" << QByteArray("text/markdown; charset=UTF-8")
                                               << QByteArray("# Başlık\n") << 201 << "text/markdown" << "# Başlık\n";
        QTest::newRow("csv") << "tablo.csv" << QByteArray("text/csv") << QByteArray("a,b\n1,2\n") << 201 << "text/csv"
                             << "a,b\n1,2\n";
        QTest::newRow("json") << "veri.json" << QByteArray("application/json") << QByteArray("{\"a\": [1, 2]}") << 201
                              << "application/json" << "{\"a\": [1, 2]}";
        QTest::newRow("source code") << "main.cpp" << QByteArray("text/x-c++src")
                                     << QByteArray("int main() { return 0; }\n") << 201 << "text/x-c++src"
                                     << "int main() { return 0; }\n";
        // Octet stream says nothing about the content, so the bytes decide: readable text is
        // stored as text/plain.
        QTest::newRow("text as octet stream") << "x.log" << QByteArray("application/octet-stream")
                                              << QByteArray("satır") << 201 << "text/plain" << "satır";
        // Only the part after the last slash is kept, here "x.txt"; uploads() works out the same
        // part with section().
        QTest::newRow("path parts dropped") << "../../etc/x.txt" << QByteArray("text/plain") << QByteArray("x") << 201
                                            << "text/plain" << "x";
        // The four letters only prove that some text was stored. The full length is checked at the
        // end of uploads().
        QTest::newRow("text at the text bound") << "a.txt" << QByteArray("text/plain") << QByteArray(kTextBound, 'a')
                                                << 201 << "text/plain" << "aaaa";
        QTest::newRow("text past the text bound") << "a.txt" << QByteArray("text/plain")
                                                  << QByteArray(kTextBound + 1, 'a') << 413 << "text_too_large" << "";
        QTest::newRow("pdf") << "rapor.pdf" << QByteArray("application/pdf") << makePdf("Kirmizi fener 4711") << 201
                             << "application/pdf" << "Kirmizi fener 4711";
        // Neither a header nor an extension says what this is, so the content has to be
        // recognised.
        QTest::newRow("pdf by its signature") << "rapor" << QByteArray() << makePdf("Mavi kapi") << 201
                                              << "application/pdf" << "Mavi kapi";
        // The padding sits in a PDF comment, so the file reaches the bound while its text can
        // still be extracted.
        QTest::newRow("pdf at the file bound") << "büyük.pdf" << QByteArray("application/pdf")
                                               << makePdf("Sinirda", kMiB) << 201 << "application/pdf" << "Sinirda";
        QTest::newRow("file past the file bound") << "büyük.pdf" << QByteArray("application/pdf")
                                                  << makePdf("Sinirda", kMiB + 1) << 413 << "payload_too_large" << "";
        // A well-formed PDF with only a drawn square. It gets another code than the next row,
        // which has the PDF header but no objects behind it.
        QTest::newRow("pdf without text") << "tarama.pdf" << QByteArray("application/pdf") << makePdf("") << 422
                                          << "pdf_no_text" << "";
        QTest::newRow("broken pdf") << "bozuk.pdf" << QByteArray("application/pdf") << QByteArray("%PDF-1.4\nnonsense")
                                    << 422 << "pdf_unreadable" << "";
        QTest::newRow("png") << "resim.png" << QByteArray("image/png") << kPng << 415 << "unsupported_type" << "";
        // These bytes contain zeros, as the "binary" row's do, yet the answer is unsupported_type
        // and not not_text: the image is recognised before the bytes are judged as text.
        QTest::newRow("png without its type") << "resim" << QByteArray("application/octet-stream") << kPng << 415
                                              << "unsupported_type" << "";
        // The bytes are readable text; the declared image type alone is enough for the refusal.
        QTest::newRow("image type on text") << "foto.jpg" << QByteArray("image/jpeg") << QByteArray("abc") << 415
                                            << "unsupported_type" << "";
        // The explicit length keeps the two letters after the zero byte, where the array would
        // otherwise end.
        QTest::newRow("binary") << "veri.bin" << QByteArray("application/octet-stream") << QByteArray("ab\0cd", 5)
                                << 415 << "not_text" << "";
        // The byte FC is a letter in Latin-1 but cannot occur in UTF-8.
        QTest::newRow("invalid utf-8") << "latin1.txt" << QByteArray("text/plain") << QByteArray("G\xfc\x6e") << 415
                                       << "not_text" << "";
        QTest::newRow("empty file") << "bos.txt" << QByteArray("text/plain") << QByteArray() << 400 << "empty_file"
                                    << "";
        QTest::newRow("no name") << QString() << QByteArray("text/plain") << QByteArray("x") << 400 << "invalid_request"
                                 << "";
        // After the last slash only a blank is left, which does not count as a name.
        QTest::newRow("blank name") << " / " << QByteArray("text/plain") << QByteArray("x") << 400 << "invalid_request"
                                    << "";
        QTest::newRow("name too long") << QString(256, 'n') << QByteArray("text/plain") << QByteArray("x") << 400
                                       << "invalid_request" << "";
    }

    void uploads()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        QFETCH(QString, text);

        const ApiClient client = m_system->signIn("uploads@zinth.test");
        // Taken after signing in and right before the upload, so a refusal can be shown to have
        // added no row, whatever earlier rows have stored.
        const int before = m_system->count("attachments");
        const TestReply reply = m_system->upload(client, name, type, bytes);
        QCOMPARE(reply.status, status);
        if (status != 201) {
            QCOMPARE(reply.errorCode(), outcome);
            QVERIFY(!reply.errorMessage().isEmpty());
            QCOMPARE(m_system->count("attachments"), before);
            return;
        }
        const QJsonObject attachment = reply.json().value("attachment").toObject();
        // keys() returns the names sorted, hence the alphabetical list. The comparison is exact,
        // so a field added to the reply has to be added here.
        QCOMPARE(attachment.keys(), (QStringList {"id", "name", "size", "type"}));
        QCOMPARE(attachment.value("type").toString(), outcome);
        // The size is that of the uploaded bytes, also for a PDF, whose stored text is much
        // shorter.
        QCOMPARE(attachment.value("size").toInteger(), bytes.size());
        const QString id = attachment.value("id").toString();
        const QString path = m_system->path();
        QCOMPARE(single(path, "SELECT name FROM attachments WHERE id = ?", {id}), attachment.value("name").toString());
        // A name without a slash comes back whole from section(), so one comparison serves plain
        // names and paths.
        QCOMPARE(attachment.value("name").toString(), name.section('/', -1));
        QCOMPARE(single(path, "SELECT type || ' ' || size FROM attachments WHERE id = ?", {id}),
            outcome + " " + QString::number(bytes.size()));
        // An empty message_id marks an upload as not yet sent. Were it set, the query would find
        // no row and the empty result would not match the user's id.
        QCOMPARE(single(path, "SELECT user_id FROM attachments WHERE id = ? AND message_id IS NULL", {id}),
            single(path, "SELECT id FROM users WHERE email = 'uploads@zinth.test'"));
        // Looks for the expected words inside the stored text and not for equality, because text
        // taken from a PDF need not match the drawn string exactly.
        QVERIFY(single(path, "SELECT text FROM attachments WHERE id = ?", {id}).contains(text));
        // Guards against a text cut short at the bound, which the search for "aaaa" would let
        // through. length() counts characters, and here each is one byte.
        if (type.startsWith("text/plain") && bytes.size() == kTextBound)
            QCOMPARE(single(path, "SELECT length(text) FROM attachments WHERE id = ?", {id}).toLongLong(), kTextBound);
    }

    void uploadNeedsSessionAndPost()
    {
        const ApiClient anonymous(m_system->baseUrl());
        QCOMPARE(m_system->upload(anonymous, "a.txt", "text/plain", "x").status, 401);
        // Signed in, so the 405 is about the method and not about a missing session.
        const ApiClient client = m_system->signIn("method@zinth.test");
        QCOMPARE(client.send("GET", "/attachments?name=a.txt").status, 405);
    }

    // The files reach the gateway inside the user's message, each named and fenced; the stored message keeps
    // the text as written, the attachments point at it, the listing names them, and the books count them.
    void framedIntoTheUserMessage_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("whole") << "/chat";
        QTest::newRow("stream") << "/chat/stream";
    }

    void framedIntoTheUserMessage()
    {
        QFETCH(QString, route);
        const ApiClient client = m_system->signIn("framed" + route.mid(1).replace('/', '-') + "@zinth.test");
        // One text ends without a newline and the other with one. The frame adds its own newline
        // before the closing fence either way, which is why kod.py shows an empty line there.
        const QByteArray notesText("# Plan\nİlk adım");
        // Holds a run of three backticks, which would close a fence of three early; the frame has
        // to use four.
        const QByteArray codeText("print(\"```\")\n");
        const QString notes = m_system->uploaded(client, "notlar.md", notesText);
        const QString code = m_system->uploaded(client, "kod.py", codeText);
        QVERIFY(!notes.isEmpty() && !code.isEmpty());
        const int eventsBefore = m_system->count("usage_events");
        m_system->gateway.push(route == u"/chat" ? GatewayReply::whole(completion("Tamam", 0, 0))
                                                 : GatewayReply::stream({"Tam", "am"}));

        const TestReply reply
            = m_system->chat(client, route, {{"content", "Bunları özetle"}, {"attachments", QJsonArray {notes, code}}});
        QCOMPARE(reply.status, 200);
        // A stream may start with status 200 and report a failure later in its body, so the status
        // alone does not prove the turn went through.
        QVERIFY2(!reply.body.contains("\"type\":\"error\""), reply.body.constData());

        QCOMPARE(m_system->gateway.requests().size(), 1);
        // A fence longer than the backticks inside the file.
        QCOMPARE(m_system->lastSentContent(),
            QStringLiteral("Bunları özetle\n\nAttached file: notlar.md\n```\n# Plan\nİlk adım\n```"
                           "\n\nAttached file: kod.py\n````\nprint(\"```\")\n\n````"));

        const QString path = m_system->path();
        // Both files must point at one and the same message; its id then leads to the message and
        // the conversation.
        const QString messageId = single(path, "SELECT message_id FROM attachments WHERE id = ?", {notes});
        QCOMPARE(single(path, "SELECT message_id FROM attachments WHERE id = ?", {code}), messageId);
        // The stored content has no frame in it. The files are put in when a request for the
        // gateway is built, which the history check below confirms for a later turn.
        QCOMPARE(single(path, "SELECT role || ':' || content FROM messages WHERE id = ?", {messageId}),
            QStringLiteral("user:Bunları özetle"));

        // The books: one settled turn whose estimated prompt is the message list the gateway got.
        QCOMPARE(m_system->count("usage_events"), eventsBefore + 1);
        // No reservation may be left once the turn is settled. This is an absolute zero, so it
        // also relies on earlier tests leaving none.
        QCOMPARE(m_system->count("usage_reservations"), 0);
        // The complete list as the gateway received it, system message and framed files included,
        // so the estimate has to cover the files' text.
        const QJsonArray sent = m_system->gateway.requests().last().json().value("messages").toArray();
        QCOMPARE(single(path,
                     "SELECT input_tokens FROM usage_events WHERE user_id = (SELECT user_id FROM attachments "
                     "WHERE id = ?)",
                     {notes})
                     .toLongLong(),
            qint64(estimateTokensForMessages(sent)));

        // Looked up through the file instead of the reply, because the two routes answer in
        // different forms.
        const QString conversationId
            = single(path, "SELECT conversation_id FROM messages WHERE id = ?", {messageId});
        const QJsonArray listed
            = client.get("/conversations/" + conversationId).json().value("messages").toArray();
        QCOMPARE(listed.size(), 2);
        // The type is text/plain for both although the names end in .md and .py, since uploaded()
        // declares it so. Sizes are in bytes, in which "İ" and "ı" take two each.
        QCOMPARE(listed.at(0).toObject().value("attachments").toArray(),
            (QJsonArray {QJsonObject {{"id", notes}, {"name", "notlar.md"}, {"type", "text/plain"}, {"size", notesText.size()}},
                QJsonObject {{"id", code}, {"name", "kod.py"}, {"type", "text/plain"}, {"size", codeText.size()}}}));
        // A message without files has no such key at all, not an empty list.
        QVERIFY(!listed.at(1).toObject().contains("attachments"));

        // The next turn's history carries the files of the earlier message in the same frame.
        m_system->gateway.push(GatewayReply::whole(completion("İkinci", 0, 0)));
        QCOMPARE(m_system->chat(client, "/chat", {{"content", "Devam"}, {"conversation_id", conversationId}}).status,
            200);
        const QJsonArray history = m_system->gateway.requests().last().json().value("messages").toArray();
        // Index 0 is the system message, so the earlier question stands at 1.
        QVERIFY(history.at(1).toObject().value("content").toString().startsWith(
            "Bunları özetle\n\nAttached file: notlar.md\n```\n# Plan"));
        QCOMPARE(history.last().toObject().value("content").toString(), QStringLiteral("Devam"));

        // Deleting the conversation takes its files with it.
        QCOMPARE(client.send("DELETE", "/conversations/" + conversationId).status, 200);
        QCOMPARE(single(path, "SELECT COUNT(*) FROM attachments WHERE id IN (?, ?)", {notes, code}),
            QStringLiteral("0"));
    }

    // Every refusal of the chat routes leaves nothing: no conversation, message or reservation, no request to
    // the gateway, and the uploads still unsent.
    void chatRefusals_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        for (const QString route : {QStringLiteral("/chat"), QStringLiteral("/chat/stream")}) {
            // Starts the row's name with the route, so that the six cases run on both routes under
            // twelve different names.
            const QByteArray tag = route.toUtf8() + " ";
            // Someone else's file, a used one and an unknown one get the same answer, so the reply
            // does not reveal whether an id exists.
            QTest::newRow(tag + "someone else's") << route << "foreign" << 404 << "attachment_not_found";
            QTest::newRow(tag + "already used") << route << "used" << 404 << "attachment_not_found";
            QTest::newRow(tag + "unknown") << route << "unknown" << 404 << "attachment_not_found";
            QTest::newRow(tag + "six files") << route << "six" << 400 << "too_many_attachments";
            QTest::newRow(tag + "not a list") << route << "object" << 400 << "invalid_request";
            QTest::newRow(tag + "not ids") << route << "numbers" << 400 << "invalid_request";
        }
    }

    void chatRefusals()
    {
        QFETCH(QString, route);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, code);

        const ApiClient client = m_system->signIn("refused@zinth.test");
        // A plain JSON value, because one of the cases sends an object where a list belongs.
        QJsonValue attachments;
        if (kind == u"foreign") {
            attachments = QJsonArray {m_system->uploaded(m_system->signIn("other@zinth.test"), "b.txt", "başkası")};
        } else if (kind == u"used") {
            const QString id = m_system->uploaded(client, "a.txt", "bir kez");
            m_system->gateway.push(GatewayReply::whole(completion("ok", 1, 1)));
            // This first use has to succeed; otherwise the id would still be unsent and the
            // refusal would not be tested.
            QCOMPARE(m_system->chat(client, "/chat", {{"content", "ilk"}, {"attachments", QJsonArray {id}}}).status,
                200);
            attachments = QJsonArray {id};
        } else if (kind == u"unknown") {
            // A good id beside an unknown one: the whole request is refused, and the good upload
            // must stay unsent.
            attachments = QJsonArray {m_system->uploaded(client, "a.txt", "gerçek"), "0b5c7a4e-0000-4000-8000-000000000000"};
        } else if (kind == u"six") {
            QJsonArray six;
            // Six different uploads, since a repeated id counts once and would not exceed the
            // bound of five.
            for (int i = 0; i < 6; ++i)
                six.append(m_system->uploaded(client, QStringLiteral("f%1.txt").arg(i), "x"));
            attachments = six;
        } else if (kind == u"object") {
            attachments = QJsonObject {{"id", m_system->uploaded(client, "a.txt", "x")}};
        } else {
            attachments = QJsonArray {1, 2};
        }
        // The "used" case has just sent a request of its own, which would spoil the check for an
        // empty request list at the end. The counts are likewise taken only after the preparation.
        m_system->gateway.clear();
        const int conversations = m_system->count("conversations");
        const int messages = m_system->count("messages");
        const int unsent = single(m_system->path(), "SELECT COUNT(*) FROM attachments WHERE message_id IS NULL").toInt();

        const TestReply reply = m_system->chat(client, route, {{"content", "şimdi"}, {"attachments", attachments}});
        // The stream route also answers with a plain status and error code here, so it refuses
        // before any stream begins.
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(m_system->count("conversations"), conversations);
        QCOMPARE(m_system->count("messages"), messages);
        QCOMPARE(m_system->count("usage_reservations"), 0);
        QCOMPARE(single(m_system->path(), "SELECT COUNT(*) FROM attachments WHERE message_id IS NULL").toInt(), unsent);
        QVERIFY(m_system->gateway.requests().isEmpty());
    }

    // Five files are the most a message takes; the same id twice counts once.
    void fiveFilesAtTheBound()
    {
        const ApiClient client = m_system->signIn("five@zinth.test");
        QJsonArray five;
        for (int i = 0; i < 5; ++i)
            five.append(m_system->uploaded(client, QStringLiteral("f%1.txt").arg(i), QByteArray::number(i)));
        // The list now has six entries but five files. It is accepted, so repeats are dropped
        // before the bound is applied.
        five.append(five.first());
        m_system->gateway.push(GatewayReply::whole(completion("ok", 1, 1)));
        QCOMPARE(m_system->chat(client, "/chat", {{"content", "beş dosya"}, {"attachments", five}}).status, 200);
        // The repeated file is framed once. The files hold nothing but a digit each, so their
        // contents cannot add to the count.
        QCOMPARE(m_system->lastSentContent().count("Attached file: f"), 5);
        QCOMPARE(single(m_system->path(),
                     "SELECT COUNT(DISTINCT message_id) || '/' || COUNT(*) FROM attachments WHERE user_id = "
                     "(SELECT id FROM users WHERE email = 'five@zinth.test')"),
            QStringLiteral("1/5"));
    }

    // A message whose files pass the history bound is left out of a later turn's history; the newer reply
    // stays.
    void historyBoundCountsTheFiles()
    {
        const ApiClient client = m_system->signIn("bound@zinth.test");
        QJsonArray big;
        // Each file is 400 KiB, below the 512 KiB text bound, so all three uploads are accepted;
        // together they make 1,228,800 bytes.
        for (int i = 0; i < 3; ++i)
            big.append(m_system->uploaded(client, QStringLiteral("b%1.txt").arg(i), QByteArray(400 * 1024, 'a' + i)));
        m_system->gateway.push(GatewayReply::whole(completion("Okudum", 1, 1)));
        const TestReply first = m_system->chat(client, "/chat", {{"content", "Büyük"}, {"attachments", big}});
        QCOMPARE(first.status, 200);
        // The bound applies to history only: the message being sent reaches the gateway with all
        // its files in full.
        QVERIFY(m_system->lastSentContent().size() > 3 * 400 * 1024);
        const QString conversationId = single(m_system->path(),
            "SELECT m.conversation_id FROM messages m JOIN attachments a ON a.message_id = m.id WHERE a.id = ?",
            {big.first().toString()});

        m_system->gateway.push(GatewayReply::whole(completion("Sonra", 1, 1)));
        QCOMPARE(m_system->chat(client, "/chat", {{"content", "Sonra"}, {"conversation_id", conversationId}}).status,
            200);
        const QJsonArray sent = m_system->gateway.requests().last().json().value("messages").toArray();
        QStringList roles;
        for (const QJsonValue &message : sent)
            roles.append(message.toObject().value("role").toString());
        // The large question is missing as a whole, not shortened or sent without its files, so
        // the history starts with the reply to it.
        QCOMPARE(roles, (QStringList {"system", "assistant", "user"}));
        QCOMPARE(sent.at(1).toObject().value("content").toString(), QStringLiteral("Okudum"));
    }

    // An edit names the files of the earlier version that it keeps: they are copied onto the new version
    // (new ids, the same files), the model reads them framed into the edited question, and the earlier version
    // keeps its own.
    void editKeepsTheFiles_data()
    {
        QTest::addColumn<QString>("route");
        // The first question (parent "") or the second (parent: the first reply) is edited.
        QTest::addColumn<bool>("editsFirst");
        QTest::addColumn<QStringList>("kept");
        // A new upload goes with the kept files.
        QTest::addColumn<bool>("withNew");

        QTest::newRow("first, both kept") << "/chat" << true << QStringList {"a.txt", "b.txt"} << false;
        QTest::newRow("first, one removed") << "/chat/stream" << true << QStringList {"b.txt"} << false;
        QTest::newRow("second, kept and a new one") << "/chat/stream" << false << QStringList {"c.txt"} << true;
        QTest::newRow("second, kept only the new one") << "/chat" << false << QStringList {} << true;
    }

    void editKeepsTheFiles()
    {
        QFETCH(QString, route);
        QFETCH(bool, editsFirst);
        QFETCH(QStringList, kept);
        QFETCH(bool, withNew);

        const ApiClient client = m_system->signIn("edit-keeps@zinth.test");
        // A fresh conversation for every row, so each edit starts from the same two questions.
        const FiledConversation c(*m_system, client);
        const QString earlier = editsFirst ? c.first : c.second;
        QJsonArray ids;
        for (const QString &name : kept)
            ids.append(c.files.value(name));
        // Kept files come first and the new one last, which is also the order of their uploads.
        QStringList expected = kept;
        QString fresh;
        if (withNew) {
            // The text has to equal the one FiledConversation holds for d.txt, because framed()
            // builds the expected content from there.
            fresh = m_system->uploaded(client, "d.txt", "delta");
            ids.append(fresh);
            expected.append("d.txt");
        }
        // Building the conversation sent two requests; without this the count of one below would
        // fail.
        m_system->gateway.clear();
        m_system->gateway.push(route == u"/chat" ? GatewayReply::whole(completion("Yeni yanıt", 0, 0))
                                                 : GatewayReply::stream({"Yeni ", "yanıt"}));

        const TestReply reply = m_system->chat(client, route,
            {{"content", "Yeni soru"}, {"conversation_id", c.id},
                {"parent_id", editsFirst ? QString("") : c.firstReply}, {"attachments", ids}});
        QCOMPARE(reply.status, 200);
        QVERIFY2(!reply.body.contains("\"type\":\"error\""), reply.body.constData());

        // The model reads the kept files and the new one in the edited question, after the history of its
        // branch with the files of the first question.
        QCOMPARE(m_system->gateway.requests().size(), 1);
        QCOMPARE(m_system->lastSentContent(), c.framed("Yeni soru", expected));
        const QJsonArray sent = m_system->gateway.requests().last().json().value("messages").toArray();
        // Editing the first question sends the system message and the new question. Editing the
        // second also sends the first question and its reply, which makes four.
        QCOMPARE(sent.size(), editsFirst ? 2 : 4);
        if (!editsFirst)
            QCOMPARE(sent.at(1).toObject().value("content").toString(), c.framed("Birinci", {"a.txt", "b.txt"}));

        // The new version lists its own copies, in upload order; a new upload is linked as it is.
        const QString path = m_system->path();
        // Limited to this conversation because earlier rows have stored the same question in
        // theirs.
        const QString edited = single(path,
            "SELECT id FROM messages WHERE conversation_id = ? AND role = 'user' AND content = 'Yeni soru'", {c.id});
        QVERIFY(!edited.isEmpty());
        const QJsonArray listed
            = client.get("/conversations/" + c.id).json().value("messages").toArray();
        // The listing shows one branch. An edited first question leaves itself and its reply, and
        // the old second question is gone from view; an edited second one leaves four messages.
        QCOMPARE(listed.size(), editsFirst ? 2 : 4);
        // The last message is the reply, so the edited question is the one before it.
        const QJsonObject version = listed.at(listed.size() - 2).toObject();
        QCOMPARE(version.value("id").toString(), edited);
        QCOMPARE(names(version), expected);
        for (const QJsonValue &file : version.value("attachments").toArray()) {
            const QString id = file["id"].toString();
            if (file["name"].toString() == u"d.txt") {
                QCOMPARE(id, fresh);
                continue;
            }
            // A kept file is a copy under a new id, so none of the uploaded ids may appear here.
            QVERIFY(!c.files.values().contains(id));
            // Joins each row into one string. The second query puts the edited message's id where
            // the original has its own, so owner, type, size and text must agree while only the
            // message differs.
            QCOMPARE(single(path, "SELECT message_id || ' ' || user_id || ' ' || type || ' ' || size || ' ' || text "
                                  "FROM attachments WHERE id = ?",
                         {id}),
                single(path, "SELECT ? || ' ' || user_id || ' ' || type || ' ' || size || ' ' || text FROM "
                             "attachments WHERE id = ?",
                    {edited, c.files.value(file["name"].toString())}));
        }
        // Together with the names above, this rules out extra rows linked to the version but not
        // listed.
        QCOMPARE(single(path, "SELECT COUNT(*) FROM attachments WHERE message_id = ?", {edited}).toInt(),
            expected.size());

        // The earlier version keeps its own files, under their ids.
        const TestReply switched = client.send("PUT", "/conversations/" + c.id + "/branch",
            compact({{"message_id", earlier}}), {{"Content-Type", "application/json"}});
        QCOMPARE(switched.status, 200);
        const QJsonArray before = switched.json().value("messages").toArray();
        QStringList own;
        for (const QString name : editsFirst ? QStringList {"a.txt", "b.txt"} : QStringList {"c.txt"})
            own.append(name + ":" + c.files.value(name));
        QCOMPARE(listedFiles(before.at(editsFirst ? 0 : 2).toObject()), own);
        QCOMPARE(before.at(editsFirst ? 0 : 2).toObject().value("id").toString(), earlier);
    }

    // A file an edit may not keep is refused as any wrong id is, before anything is stored: someone else's,
    // one sent in another conversation or at another place of this one, an unknown one, a sent one named by
    // a message that is no edit; and the bound counts kept and new files together.
    void editRefusals_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("someone else's") << "/chat" << "foreign" << 404 << "attachment_not_found";
        QTest::newRow("another conversation") << "/chat/stream" << "conversation" << 404 << "attachment_not_found";
        QTest::newRow("another place") << "/chat" << "place" << 404 << "attachment_not_found";
        QTest::newRow("another place, stream") << "/chat/stream" << "place" << 404 << "attachment_not_found";
        QTest::newRow("unknown") << "/chat" << "unknown" << 404 << "attachment_not_found";
        QTest::newRow("not an edit") << "/chat" << "leaf" << 404 << "attachment_not_found";
        QTest::newRow("six kept and new") << "/chat" << "six" << 400 << "too_many_attachments";
        QTest::newRow("six kept and new, stream") << "/chat/stream" << "six" << 400 << "too_many_attachments";
    }

    void editRefusals()
    {
        QFETCH(QString, route);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, code);

        const ApiClient client = m_system->signIn("edit-refused@zinth.test");
        const FiledConversation c(*m_system, client);
        // Editing the first question, except where the row names another place.
        QJsonObject body {{"content", "Yeni soru"}, {"conversation_id", c.id}, {"parent_id", ""}};
        // Starts with a file that this edit may keep, so in most cases the second id causes the
        // refusal, and the first must not be copied on the way.
        QJsonArray ids {c.files.value("a.txt")};
        if (kind == u"foreign") {
            const ApiClient other = m_system->signIn("edit-other@zinth.test");
            const FiledConversation theirs(*m_system, other);
            ids.append(theirs.files.value("b.txt"));
        } else if (kind == u"conversation") {
            const FiledConversation another(*m_system, client);
            // The same user's file, already sent, but in another conversation: owning it is not
            // enough to keep it.
            ids.append(another.files.value("b.txt"));
        } else if (kind == u"place") {
            body.insert("parent_id", c.firstReply);
            // c.txt belongs to the question being edited, but a.txt was sent with the first
            // question, so it may not be kept at this place.
            ids = QJsonArray {c.files.value("c.txt"), c.files.value("a.txt")};
        } else if (kind == u"unknown") {
            ids.append("0b5c7a4e-0000-4000-8000-000000000000");
        } else if (kind == u"leaf") {
            // Without parent_id this is a new question and no edit, so a file already sent is
            // refused, just as in chatRefusals().
            body.remove("parent_id");
            ids = QJsonArray {c.files.value("c.txt")};
        } else {
            ids.append(c.files.value("b.txt"));
            // Two kept and four new files make six. Neither group passes five alone, so the
            // refusal shows that they are added up.
            for (int i = 0; i < 4; ++i)
                ids.append(m_system->uploaded(client, QStringLiteral("n%1.txt").arg(i), "yeni"));
        }
        body.insert("attachments", ids);
        m_system->gateway.clear();
        const int conversations = m_system->count("conversations");
        const int messages = m_system->count("messages");
        // Records every file with its message, which a count could not replace: a copy would add a
        // line, and a changed link would alter one. COALESCE is needed because joining text with
        // NULL gives NULL, and the order by id makes the two lists comparable.
        const QStringList files = column(m_system->path(),
            "SELECT id || ' ' || COALESCE(message_id, '-') FROM attachments ORDER BY id");

        const TestReply reply = m_system->chat(client, route, body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(m_system->count("conversations"), conversations);
        QCOMPARE(m_system->count("messages"), messages);
        QCOMPARE(m_system->count("usage_reservations"), 0);
        QCOMPARE(column(m_system->path(), "SELECT id || ' ' || COALESCE(message_id, '-') FROM attachments ORDER BY id"),
            files);
        QVERIFY(m_system->gateway.requests().isEmpty());
    }

    // Uploads never sent are swept a day after their upload; sent ones and newer ones stay.
    void unsentUploadsAreSwept()
    {
        // Has its own backend because the short sweep interval must be set before the start, and
        // because the final check lists the whole attachments table.
        AttachSystem system({{"testing/reservation_sweep_ms", 100}});
        QVERIFY2(system.backend.start(), qPrintable(system.backend.output()));
        const ApiClient client = system.signIn("sweep@zinth.test");
        const QString old = system.uploaded(client, "eski.txt", "eski");
        const QString fresh = system.uploaded(client, "yeni.txt", "yeni");
        const QString sent = system.uploaded(client, "giden.txt", "giden");
        system.gateway.push(GatewayReply::whole(completion("ok", 1, 1)));
        QCOMPARE(system.chat(client, "/chat", {{"content", "al"}, {"attachments", QJsonArray {sent}}}).status, 200);
        // Backdates the sent file along with the unsent one, so that age alone is shown not to be
        // enough for removal.
        QVERIFY(run(system.path(),
            QStringLiteral("UPDATE attachments SET created_at = '2020-01-01T00:00:00.000Z' WHERE id IN ('%1', '%2')")
                .arg(old, sent)));

        // Waits for the backend's log line instead of a fixed time, so the test depends on that
        // wording.
        QVERIFY(system.backend.waitForOutput("Unsent attachments swept"));
        QCOMPARE(column(system.path(), "SELECT name FROM attachments ORDER BY name"),
            (QStringList {"giden.txt", "yeni.txt"}));
        QVERIFY(!fresh.isEmpty());
    }
};

// Runs the tests with an event loop but without a display. The include below it is needed because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AttachmentsTest)

#include "tst_attachments.moc"
