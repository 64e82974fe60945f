// Full-text search on a real SQLite file: ranking and isolation, the index kept in step with every kind of
// write, the build of the index for an earlier schema's rows, and the route's answer.
#include "StoreSupport.h"
#include "FakeGateway.h"
#include "StderrCapture.h"
#include "TestSupport.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/ConversationRepository.h"
#include "repositories/SearchRepository.h"
#include "services/SearchService.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zinth;
using namespace zinth::test;

namespace {

// Two users who are present in each test's database, so that a search can be checked for what it
// must not show as well.
const QString alice = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString bob = QStringLiteral("00000000-0000-4000-8000-00000000000b");

// The titles of the conversations a search gives, in its order.
QStringList titlesOf(const Result<SearchResults> &found)
{
    QStringList titles;
    // A failed search turns into a title of its own, so a comparison prints the error and a
    // failure is never mistaken for a search without hits.
    if (!found)
        return {QStringLiteral("<failed: %1>").arg(found.error().message)};
    for (const SearchResult &result : found->results)
        titles.append(result.conversation.title);
    return titles;
}

} // namespace

// A function ending in _data fills a table, and Qt Test runs the test of the same name once for
// each row, with init() and cleanup() around every run. Each row therefore starts on a fresh file,
// and nothing written for one can be found by the next.
class SearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void expressionQuotesEveryWord_data();
    void expressionQuotesEveryWord();
    void snippetMarkersBecomeOffsets();
    void rankingAndIsolation_data();
    void rankingAndIsolation();
    void bestMessageAndSnippet();
    void snippetAroundDotlessI_data();
    void snippetAroundDotlessI();
    void indexFollowsEveryWrite();
    void pagingAndTotal();
    void migrationIndexesEarlierRows();
    void migrationRefoldsEarlierIndex();
    void shellWritesThroughExtension();
    void searchRoute();

private:
    // Stores a conversation with its messages in the order given and returns its id.
    QString conversation(const QString &userId, const QString &title, const QStringList &messages);
    // The titles found, best first, or a single line with the error.
    QStringList search(const QString &userId, const QString &text);
    qint64 count(const QString &sql);

    // Declared in the order of dependence: the database lives in the directory, and the repository
    // and the service are built on the database.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<ConversationRepository> m_conversations;
    std::unique_ptr<SearchService> m_search;
};

void SearchTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<db::Database>();
    QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("zinth.db"))).ok());
    // Holds back what the migrations log on stderr, so the output of a run is not filled with it
    // for each test.
    StderrCapture quiet;
    QVERIFY(migrateDatabase(*m_db).ok());
    QVERIFY(insertUser(*m_db, alice, QStringLiteral("alice@example.test")));
    QVERIFY(insertUser(*m_db, bob, QStringLiteral("bob@example.test")));
    // Built after the migration, since both work on tables it creates.
    m_conversations = std::make_unique<ConversationRepository>(*m_db);
    m_search = std::make_unique<SearchService>(*m_db);
}

void SearchTest::cleanup()
{
    // Taken down in reverse, so nothing outlives the database it refers to and the file is closed
    // before its directory is deleted. Calling this twice is harmless, because resetting an empty
    // pointer does nothing; one test does so to start over with another file.
    m_search.reset();
    m_conversations.reset();
    m_db.reset();
    m_dir.reset();
}

QString SearchTest::conversation(const QString &userId, const QString &title, const QStringList &messages)
{
    return conversationWithTexts(*m_conversations, userId, title, messages);
}

QStringList SearchTest::search(const QString &userId, const QString &text)
{
    // A page of 50 from the start, well above the number of conversations a test writes.
    return titlesOf(m_search->search(userId, text, 50, 0));
}

qint64 SearchTest::count(const QString &sql)
{
    auto statement = m_db->prepare(sql);
    // The first column of the first row, or -1 when the statement does not compile or gives no
    // row. COUNT is never negative, so a broken statement cannot look like an empty table.
    return statement && statement->step() ? statement->int64(0) : -1;
}

void SearchTest::expressionQuotesEveryWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expression");
    // Each word is put in quotes and followed by a star, which makes it a prefix in FTS5: "saati"
    // also finds longer words that begin with it. Words side by side must all match.
    QTest::newRow("words") << "çay saati" << R"("çay"* "saati"*)";
    // A quote inside a word is doubled, as FTS5 strings require, so the typed \"hi becomes three
    // quotes, the word and the closing one. Without it the string would end early and the query
    // would not parse.
    QTest::newRow("quote") << R"(say "hi)" << R"("say"* """hi"*)";
    // Inside quotes NEAR, the minus and the typed star are text and have lost their meaning as
    // operators. The star after the closing quote is the one that asks for a prefix.
    QTest::newRow("operators") << "a NEAR b -c d*" << R"("a"* "NEAR"* "b"* "-c"* "d*"*)";
    // A word without a letter or digit is dropped. When none is left the expression is empty,
    // which is the sign that there is nothing to search for.
    QTest::newRow("only punctuation") << R"( " * - ( ) )" << "";
    QTest::newRow("empty") << "" << "";
}

void SearchTest::expressionQuotesEveryWord()
{
    QFETCH(QString, text);
    QFETCH(QString, expression);
    QCOMPARE(ftsExpressionFromText(text), expression);
}

void SearchTest::snippetMarkersBecomeOffsets()
{
    // The characters 2 and 3 open and close a match in the marked text. A hex escape in C++ takes
    // as many hex digits as follow it, so a word put directly after one here must not begin with a
    // digit or a letter from a to f.
    const SearchHit hit = parseMarkedSnippet(QStringLiteral("…bir \x02çay\x03 ve \x02simit\x03"));
    QCOMPARE(hit.snippet, QStringLiteral("…bir çay ve simit"));
    QCOMPARE(hit.matches.size(), 2);
    // Offsets count in the text after the markers are taken out, in QString's UTF-16 units: the
    // first match starts at 5 with length 3, the second at 12 with length 5.
    QCOMPARE(hit.snippet.mid(hit.matches[0].start, hit.matches[0].length), QStringLiteral("çay"));
    QCOMPARE(hit.snippet.mid(hit.matches[1].start, hit.matches[1].length), QStringLiteral("simit"));
}

void SearchTest::rankingAndIsolation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("aliceFinds");
    QTest::addColumn<QStringList>("bobFinds");

    // Each row gives one query and what either user finds with it, over the same three
    // conversations. Titles and messages both count, and a conversation is listed once however
    // many of its messages match.
    QTest::newRow("title hit") << "Tatil" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("message hit") << "kalkış" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("same words, two users") << "mercimek" << QStringList {"Yemek"} << QStringList {"Bob yemek"};
    // The capital İ of the text is an i with a mark that folding removes, so a plain "istanbul"
    // reaches it. The word goes on with an apostrophe, which ends the token.
    QTest::newRow("dotted capital I") << "istanbul" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("cedilla") << "cay" << QStringList {"Yemek"} << QStringList {};
    QTest::newRow("upper case query") << "İSTANBUL" << QStringList {"Tatil planı"} << QStringList {};
    // Here the query holds the plain capital I. It folds to i like any capital, and the text's İ
    // does as well, so the two meet.
    QTest::newRow("dotless capital I query") << "ISTANBUL" << QStringList {"Tatil planı"} << QStringList {};
    // The dotless ı is a letter of its own and not an i with a mark, so removing diacritics leaves
    // it alone. It takes a fold of its own to find it by i; the rows below try it in capitals,
    // beside a cedilla, in a prefix and twice in one word.
    QTest::newRow("dotless i typed as i") << "plani" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("dotless i typed as it is") << "planı" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("dotless i, upper case query") << "KISA" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("dotless i and cedilla") << "acik" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("dotless i in a prefix") << "kis" << QStringList {"Tatil planı"} << QStringList {};
    QTest::newRow("two dotless i") << "yikayin" << QStringList {"Yemek"} << QStringList {};
    QTest::newRow("prefix while typing") << "merci" << QStringList {"Yemek"} << QStringList {"Bob yemek"};
    // Three of the four messages in Yemek have the word and one of the three in Tatil planı, so
    // this row fixes the order and not just the set.
    QTest::newRow("more hits rank first") << "çorba" << QStringList {"Yemek", "Tatil planı"} << QStringList {};
    QTest::newRow("quote") << "\"mercimek" << QStringList {"Yemek"} << QStringList {"Bob yemek"};
    QTest::newRow("star") << "*mercimek*" << QStringList {"Yemek"} << QStringList {"Bob yemek"};
    // Split at the space into "NEAR(mercimek" and "çorba)", both quoted. The first asks for near
    // directly followed by mercimek, which no text has; as an operator it would have found Yemek.
    QTest::newRow("NEAR group") << "NEAR(mercimek çorba)" << QStringList {} << QStringList {};
    QTest::newRow("NEAR as a word") << "NEAR" << QStringList {} << QStringList {"Bob yemek"};
    // A leading minus does not exclude the word: the quoted text is cut into tokens and the minus
    // falls away.
    QTest::newRow("minus") << "-mercimek" << QStringList {"Yemek"} << QStringList {"Bob yemek"};
    // Alice has both words, but in two different conversations, so neither of them matches.
    QTest::newRow("all words must match") << "mercimek kalkış" << QStringList {} << QStringList {};
    QTest::newRow("nothing to search") << "- * \"" << QStringList {} << QStringList {};
    QTest::newRow("no match") << "zeplin" << QStringList {} << QStringList {};
}

void SearchTest::rankingAndIsolation()
{
    QFETCH(QString, text);
    QFETCH(QStringList, aliceFinds);
    QFETCH(QStringList, bobFinds);
    // The two users share words on purpose, mercimek above all, so a search that forgot the owner
    // would show the other's title.
    conversation(alice, QStringLiteral("Tatil planı"),
        {QStringLiteral("İstanbul'dan kalkış saat kaçta?"), QStringLiteral("Sabah dokuzda; yolda çorba molası var."),
            QStringLiteral("Kısa bir mola mı? Müze açık mı?")});
    conversation(alice, QStringLiteral("Yemek"),
        {QStringLiteral("Mercimek çorbası nasıl yapılır?"), QStringLiteral("Çorba için mercimeği yıkayın."),
            QStringLiteral("Yanına çay?"), QStringLiteral("Çorba sıcakken iyi gider.")});
    conversation(bob, QStringLiteral("Bob yemek"), {QStringLiteral("Mercimek ne kadar pişer?"), QStringLiteral("Near East usulü on dakika.")});

    QCOMPARE(search(alice, text), aliceFinds);
    QCOMPARE(search(bob, text), bobFinds);
}

void SearchTest::bestMessageAndSnippet()
{
    const QString id = conversation(alice, QStringLiteral("Notlar"),
        {QStringLiteral("Bugün hava güzel."), QStringLiteral("Yarın İstanbul'a gidiyorum, çok heyecanlıyım.")});
    // The reply is the second message and the one that names the city, so the hit has to point at
    // it and not at the first.
    const QString reply = m_conversations->messages(id, 10)->last().id;

    const Result<SearchResults> found = m_search->search(alice, QStringLiteral("istanbul"), 10, 0);
    QVERIFY(found);
    QCOMPARE(found->results.size(), 1);
    const SearchResult &result = found->results.first();
    QCOMPARE(result.hit.messageId, reply);
    // Neither the control characters that mark a match inside the index query nor an HTML tag may
    // reach the caller; matches are told by offsets alone.
    QVERIFY2(!result.hit.snippet.contains(QChar(0x02)) && !result.hit.snippet.contains(u'<'),
        qPrintable(result.hit.snippet));
    QCOMPARE(result.hit.matches.size(), 1);
    // The match ends at the apostrophe: the token is the city's name without the ending that
    // follows it.
    QCOMPARE(result.hit.snippet.mid(result.hit.matches[0].start, result.hit.matches[0].length),
        QStringLiteral("İstanbul"));
    const QJsonObject json = result.toJson();
    QCOMPARE(json.value("message_id").toString(), reply);
    QCOMPARE(json.value("conversation").toObject().value("id").toString(), id);
    QVERIFY(json.value("score").toDouble() > 0);

    // A hit on the title alone names no message.
    const Result<SearchResults> byTitle = m_search->search(alice, QStringLiteral("notlar"), 10, 0);
    QVERIFY(byTitle);
    QCOMPARE(byTitle->results.size(), 1);
    QVERIFY(byTitle->results.first().hit.messageId.isEmpty());
    // isNull() is false for a key that is absent, so this asks for the key to be there with null
    // as its value, and not just for no id.
    QVERIFY(byTitle->results.first().toJson().value("message_id").isNull());
    QCOMPARE(byTitle->results.first().hit.snippet, QStringLiteral("Notlar"));
}

void SearchTest::snippetAroundDotlessI_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QStringList>("matched");

    QTest::newRow("first word") << "Kısa açıklama yazdım."
                                << "kisa"
                                << "Kısa açıklama yazdım." << QStringList {"Kısa"};
    // Four dotless letters stand before the word. Each takes two bytes in UTF-8 where an i takes
    // one, so positions counted in a folded copy would lie at least four bytes too early in the
    // original.
    QTest::newRow("after several") << "Kısa açıklama: ılık ıspanaklı börek yapılacak."
                                   << "ispanakli"
                                   << "Kısa açıklama: ılık ıspanaklı börek yapılacak." << QStringList {"ıspanaklı"};
    // No full stop follows, so the match has to end exactly where the text ends.
    QTest::newRow("last word") << "Kısa açıklama: ılık ıspanaklı börek yapılacak"
                               << "yapilacak"
                               << "Kısa açıklama: ılık ıspanaklı börek yapılacak" << QStringList {"yapılacak"};
    // Four spellings fold to the same letters, and the last is found as a prefix. The marked part
    // reaches to the end of the whole word and not just of the letters typed.
    QTest::newRow("every one") << "ılık, Ilık, ILIK ve ılıkça"
                               << "ilik"
                               << "ılık, Ilık, ILIK ve ılıkça" << QStringList {"ılık", "Ilık", "ILIK", "ılıkça"};
    // Cut short on both sides: the window is counted in tokens of the original text.
    QTest::newRow("window") << "Bir iki üç dört beş altı yedi sekiz dokuz on on bir on iki on üç kısa "
                               "açık ılık on dört on beş on altı on yedi on sekiz on dokuz yirmi yirmi bir"
                            << "acik"
                            << "…on bir on iki on üç kısa açık ılık on dört on beş on altı on…" << QStringList {"açık"};
}

void SearchTest::snippetAroundDotlessI()
{
    QFETCH(QString, content);
    QFETCH(QString, text);
    QFETCH(QString, snippet);
    QFETCH(QStringList, matched);
    // One conversation with one message, and a title that none of the queries match, so the single
    // result and its snippet can come from the message alone.
    conversation(alice, QStringLiteral("Notlar"), {content});

    const Result<SearchResults> found = m_search->search(alice, text, 10, 0);
    QVERIFY(found);
    QCOMPARE(found->results.size(), 1);
    const SearchHit &hit = found->results.first().hit;
    // In the row "window" 16 words of the text remain, seven before the match and eight after it,
    // with an ellipsis at both ends.
    QCOMPARE(hit.snippet, snippet);
    // The pieces are cut out of the snippet by their offsets and compared as text, which shows a
    // shifted offset as a word cut wrong.
    QStringList cut;
    for (const SearchMatch &match : hit.matches)
        cut.append(hit.snippet.mid(match.start, match.length));
    QCOMPARE(cut, matched);
}

void SearchTest::indexFollowsEveryWrite()
{
    // One conversation goes through the kinds of write in turn, and each block relies on what the
    // blocks before it left behind.
    const QString id = conversation(alice, QStringLiteral("Başlık"), {QStringLiteral("ilk soru")});
    QCOMPARE(search(alice, QStringLiteral("ilk")), QStringList {"Başlık"});

    // A reply appended to the branch.
    Message reply;
    reply.conversationId = id;
    reply.role = QStringLiteral("assistant");
    reply.content = QStringLiteral("cevap burada");
    QVERIFY(m_conversations->addMessage(reply));
    QCOMPARE(search(alice, QStringLiteral("cevap")), QStringList {"Başlık"});

    // A regenerated reply beside it, under the same question.
    const QString question = m_conversations->messages(id, 10)->first().id;
    // A copy keeps the conversation and the role; the parent given to addChain is the question,
    // which makes this a sibling of the first reply and not its successor.
    Message again = reply;
    again.content = QStringLiteral("ikinci sürüm");
    QVERIFY(m_conversations->addChain(id, {again}, question));
    QCOMPARE(search(alice, QStringLiteral("surum")), QStringList {"Başlık"});
    QCOMPARE(search(alice, QStringLiteral("cevap")), QStringList {"Başlık"});
    // The replaced reply is still found, as a version off the branch the conversation shows.
    QCOMPARE(m_search->search(alice, QStringLiteral("cevap"), 5, 0)->results.first().hit.onCurrentBranch, false);
    QCOMPARE(m_search->search(alice, QStringLiteral("surum"), 5, 0)->results.first().hit.onCurrentBranch, true);
    // Compared with a JSON false and not through toBool(), which would give false for a key that
    // is absent as well.
    QCOMPARE(m_search->search(alice, QStringLiteral("cevap"), 5, 0)->results.first().toJson().value("on_current_branch"),
        QJsonValue(false));

    // A reply stored unfinished while it streams, then finished: found by what it came to.
    Message streamed = reply;
    // Stored empty with the unfinished status, as a reply is while its text is still arriving.
    streamed.content.clear();
    streamed.status = ConversationRepository::unfinishedStatus();
    const Result<Message> held = m_conversations->addMessage(streamed);
    QVERIFY(held);
    // Starts from the stored message and not from the draft, because finishing has to name the row
    // by the id the store gave it.
    Message finished = *held;
    finished.content = QStringLiteral("sonunda gelen yanıt");
    finished.status = QStringLiteral("complete");
    QVERIFY(m_conversations->finishMessage(finished));
    QCOMPARE(search(alice, QStringLiteral("sonunda")), QStringList {"Başlık"});
    // Dropped after all: no longer found.
    QVERIFY(m_conversations->dropMessage(id, held->id));
    QCOMPARE(search(alice, QStringLiteral("sonunda")), QStringList {});

    // A rename: the new title is found, the old one no more.
    ConversationChange rename;
    // Only the title is set, so the other parts of the change stay empty. The call to update()
    // further down renames by the second way the repository offers; both must reach the index.
    rename.title = QStringLiteral("Yeni ad");
    QVERIFY(m_conversations->change(alice, id, rename));
    QCOMPARE(search(alice, QStringLiteral("yeni")), QStringList {"Yeni ad"});
    QCOMPARE(search(alice, QStringLiteral("başlık")), QStringList {});
    QVERIFY(m_conversations->update(alice, id, QStringLiteral("Üçüncü"), std::nullopt, std::nullopt, std::nullopt));
    QCOMPARE(search(alice, QStringLiteral("ucuncu")), QStringList {"Üçüncü"});

    // A message whose text changes in place.
    QVERIFY(m_db->exec(QStringLiteral("UPDATE messages SET content = 'düzeltilmiş metin' WHERE content = 'ilk soru'")));
    // The text was changed by plain SQL, past the repository. That it is no longer found by its
    // old words shows that the database's own triggers keep the index.
    QCOMPARE(search(alice, QStringLiteral("ilk")), QStringList {});
    QCOMPARE(search(alice, QStringLiteral("duzeltilmis")), QStringList {"Üçüncü"});

    // A message removed on its own, then the whole conversation.
    QVERIFY(m_db->exec(QStringLiteral("DELETE FROM messages WHERE content = 'cevap burada'")));
    QCOMPARE(search(alice, QStringLiteral("cevap")), QStringList {});
    // The sibling of the removed reply keeps its entry: the removal takes one document and not
    // those of the conversation.
    QCOMPARE(search(alice, QStringLiteral("surum")), QStringList {"Üçüncü"});
    QVERIFY(m_conversations->remove(alice, id));
    QCOMPARE(search(alice, QStringLiteral("duzeltilmis")), QStringList {});
    QCOMPARE(search(alice, QStringLiteral("ucuncu")), QStringList {});
    // This was the one conversation in the file, so both tables must now be empty. A row left in
    // either would be an entry that points to nothing, which a search by title alone might not
    // reveal.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM search_documents")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM search_index")), 0);

    // A write that fails leaves the index as it was: the trigger's rows go with the rolled back statement.
    const QString other = conversation(alice, QStringLiteral("Kalıcı"), {});
    // Counted before the failing write and compared after it, so that a leftover shows even if no
    // search would bring it up.
    const qint64 documents = count(QStringLiteral("SELECT COUNT(*) FROM search_documents"));
    Message orphan;
    // A message needs an existing conversation; this id has none, so the insert is refused.
    orphan.conversationId = QStringLiteral("no-such-conversation");
    orphan.role = QStringLiteral("user");
    orphan.content = QStringLiteral("yetim mesaj");
    QVERIFY(!m_conversations->addMessage(orphan));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM search_documents")), documents);
    QCOMPARE(search(alice, QStringLiteral("yetim")), QStringList {});
    QVERIFY(!other.isEmpty());
}

void SearchTest::pagingAndTotal()
{
    for (int i = 0; i < 7; ++i)
        conversation(alice, QStringLiteral("Sohbet %1").arg(i), {QStringLiteral("ortak kelime")});
    const Result<SearchResults> first = m_search->search(alice, QStringLiteral("ortak"), 3, 0);
    // Offset 6 of seven matches leaves a single one, although the page would hold three.
    const Result<SearchResults> last = m_search->search(alice, QStringLiteral("ortak"), 3, 6);
    QVERIFY(first && last);
    // The total counts the matches and not the page, so it stays 7 with a limit of 3.
    QCOMPARE(first->total, 7);
    QCOMPARE(first->results.size(), 3);
    QCOMPARE(last->results.size(), 1);
    // A limit far above the number of matches gives them all and is not an error.
    QCOMPARE(m_search->search(alice, QStringLiteral("ortak"), 1000, 0)->results.size(), 7);
}

void SearchTest::migrationIndexesEarlierRows()
{
    // A file of the schema before the index: its rows are indexed when it is migrated.
    cleanup();
    // The objects made by init() are gone by now. The repository and the service are built again
    // only after the second migration, when the tables they work on are back.
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<db::Database>();
    QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("old.db"))).ok());
    {
        // The braces end this capture before the next one starts, so the steps counted below are
        // those of the second migration alone.
        StderrCapture quiet;
        QVERIFY(migrateDatabase(*m_db).ok());
    }
    // The newest schema is taken back by hand. The index on the pinned column has to go before the
    // column, as SQLite refuses to drop a column that is indexed. The rows are inserted last, when
    // no trigger is left to index them, so finding them later is the work of the migration.
    QVERIFY(m_db->exec(QStringLiteral(R"sql(
        DROP TRIGGER search_conversation_added; DROP TRIGGER search_conversation_renamed;
        DROP TRIGGER search_conversation_removed; DROP TRIGGER search_message_added;
        DROP TRIGGER search_message_changed; DROP TRIGGER search_message_removed;
        DROP TABLE search_index; DROP TABLE search_documents; DROP INDEX idx_conversations_pinned;
        ALTER TABLE conversations DROP COLUMN pinned; ALTER TABLE conversations DROP COLUMN instructions;
        DELETE FROM schema_migrations WHERE version IN (4, 7);
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'old@example.test', 't', 't');
        INSERT INTO conversations (id, user_id, title, created_at, updated_at) VALUES ('c1', 'u1', 'Eski İş', 't', 't');
        INSERT INTO conversations (id, user_id, title, created_at, updated_at) VALUES ('c2', 'u1', 'Kısa not', 't', 't');
        INSERT INTO messages (id, conversation_id, seq, role, content, created_at)
            VALUES ('m1', 'c1', 1, 'user', 'Çay demlendi mi?', 't');
    )sql")));

    StderrCapture capture;
    QVERIFY(migrateDatabase(*m_db).ok());
    // Ends the capture before its lines are read as events.
    capture.finish();
    // The index, then its rebuild.
    QCOMPARE(capture.events(QStringLiteral("migration applied")).size(), 2);
    m_conversations = std::make_unique<ConversationRepository>(*m_db);
    m_search = std::make_unique<SearchService>(*m_db);
    // The three searches reach a message, a title with a dotted capital and a title with a dotless
    // ı, so both kinds of row and both folds are covered for texts the migration indexed itself.
    QCOMPARE(search(QStringLiteral("u1"), QStringLiteral("cay")), QStringList {"Eski İş"});
    QCOMPARE(search(QStringLiteral("u1"), QStringLiteral("is")), QStringList {"Eski İş"});
    QCOMPARE(search(QStringLiteral("u1"), QStringLiteral("kisa")), QStringList {"Kısa not"});
    const Result<SearchResults> found = m_search->search(QStringLiteral("u1"), QStringLiteral("cay"), 5, 0);
    QCOMPARE(found->results.first().hit.messageId, QStringLiteral("m1"));
    // The column was dropped and added again, and a row that existed before has to read as not
    // pinned.
    QCOMPARE(m_conversations->get(QStringLiteral("u1"), QStringLiteral("c1"))->pinned, false);

    // Later writes keep the index in step as on a new file.
    Message later;
    later.conversationId = QStringLiteral("c1");
    later.role = QStringLiteral("assistant");
    later.content = QStringLiteral("Demlendi, buyurun.");
    QVERIFY(m_conversations->addMessage(later));
    QCOMPARE(search(QStringLiteral("u1"), QStringLiteral("buyurun")), QStringList {"Eski İş"});
}

void SearchTest::migrationRefoldsEarlierIndex()
{
    // A file whose index was built before the dotless i was folded, with texts written through it.
    QVERIFY(m_db->exec(QStringLiteral(R"sql(
        DROP TABLE search_index;
        CREATE VIRTUAL TABLE search_index USING fts5(body, tokenize = 'unicode61 remove_diacritics 2');
        DELETE FROM schema_migrations WHERE version = 7;
    )sql")));
    // Written by the triggers that are still there: they belong to other tables and name
    // search_index, so they fill the table that took its place.
    conversation(
        alice, QStringLiteral("Tatil planı"), {QStringLiteral("Kısa bir mola mı?"), QStringLiteral("Yanına çay.")});
    conversation(bob, QStringLiteral("Bob"), {QStringLiteral("Dükkân açık mı?")});
    // The stock tokenizer removes marks but knows no fold for ı, so these two find nothing, while
    // the search for çay below succeeds. That the index works at all is what makes the empty
    // answers mean something.
    QCOMPARE(search(alice, QStringLiteral("plani")), QStringList {});
    QCOMPARE(search(bob, QStringLiteral("acik")), QStringList {});
    QCOMPARE(search(alice, QStringLiteral("cay")), QStringList {"Tatil planı"});

    StderrCapture capture;
    QVERIFY(migrateDatabase(*m_db).ok());
    capture.finish();
    const QList<QJsonObject> applied = capture.events(QStringLiteral("migration applied"));
    QCOMPARE(applied.size(), 1);
    // Just the step whose record was deleted is applied again; the rest are still recorded as
    // done.
    QCOMPARE(applied.first().value(QStringLiteral("version")).toInteger(), 7);

    // Two titles and three messages make five documents. The rebuild must neither lose one nor
    // index one twice.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM search_index")), 5);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM search_documents")), 5);
    QCOMPARE(search(alice, QStringLiteral("plani")), QStringList {"Tatil planı"});
    QCOMPARE(search(alice, QStringLiteral("KISA")), QStringList {"Tatil planı"});
    QCOMPARE(search(alice, QStringLiteral("cay")), QStringList {"Tatil planı"});
    // The word is in Bob's message alone, so the rebuilt index has to keep the owners apart as
    // before.
    QCOMPARE(search(alice, QStringLiteral("acik")), QStringList {});
    QCOMPARE(search(bob, QStringLiteral("acik")), QStringList {"Bob"});
    const Result<SearchResults> found = m_search->search(alice, QStringLiteral("kisa"), 5, 0);
    QVERIFY(found);
    QCOMPARE(found->results.size(), 1);
    QCOMPARE(found->results.first().hit.snippet, QStringLiteral("Kısa bir mola mı?"));

    // Later writes go through the rebuilt index, and a reader of its own searches it too.
    const QString id = conversation(alice, QStringLiteral("Yol"), {QStringLiteral("Kapı açık kalmış.")});
    QCOMPARE(search(alice, QStringLiteral("kapi")), QStringList {"Yol"});
    QVERIFY(m_conversations->update(alice, id, QStringLiteral("Yıldız"), std::nullopt, std::nullopt, std::nullopt));
    // FTS5 knows a custom tokenizer only on the connection where it was registered, so a second
    // connection, read-only here, has to be able to search the index on its own.
    db::Database reader;
    QVERIFY(reader.open(m_db->path(), db::Database::Access::readOnly).ok());
    const Result<SearchResults> read = SearchService(reader).search(alice, QStringLiteral("yildiz"), 5, 0);
    QVERIFY(read);
    QCOMPARE(read->results.size(), 1);
    QCOMPARE(read->results.first().conversation.title, QStringLiteral("Yıldız"));
}

void SearchTest::shellWritesThroughExtension()
{
    // The sqlite3 shell writes into the file: without the extension the index's triggers cannot run, with it
    // the written texts are found as if the backend had written them.
    const auto shell = [&](const QByteArray &script) {
        QProcess process;
        // With -bail the shell stops at the first error, so the word "written" selected at the end
        // of the script is printed only if both inserts went through.
        process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), m_db->path()});
        // Gives a text instead of an output, so a machine without the program fails the first
        // check below with this sentence as its message.
        if (!process.waitForStarted(5000))
            return QStringLiteral("the sqlite3 command-line program is needed");
        process.write(script);
        // The shell reads its script until the input ends; without closing the channel it would
        // wait for more and the call would run into its time limit.
        process.closeWriteChannel();
        process.waitForFinished(30000);
        // Errors are appended to the output, so one string shows both what was printed and why the
        // script stopped.
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    };
    const QByteArray insert = QStringLiteral("INSERT INTO conversations (id, user_id, title, created_at, updated_at) "
                                             "VALUES ('shell', '%1', 'Kısa yol', 't', 't');\n"
                                             "INSERT INTO messages (id, conversation_id, seq, role, content, "
                                             "created_at) VALUES ('shell-1', 'shell', 1, 'user', 'Kapı açık kalmış.', "
                                             "'t');\nSELECT 'written';\n")
                                  .arg(alice)
                                  .toUtf8();

    const QString refused = shell(insert);
    QVERIFY2(refused.contains(QStringLiteral("tokenizer")) && !refused.contains(QStringLiteral("written")),
        qPrintable(refused));
    // The insert and its trigger are one statement, so when the trigger fails the conversation is
    // not stored either. That also leaves its id free for the second attempt.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE id = 'shell'")), 0);

    // The extension is loaded first, in the same session, as a tokenizer lasts only as long as the
    // connection. The output must be the one word and nothing else, so a warning fails the check
    // too.
    const QString written = shell(".load " + QByteArrayLiteral(ZINTH_SEARCH_EXTENSION) + "\n" + insert);
    QVERIFY2(written.trimmed() == QStringLiteral("written"), qPrintable(written));
    QCOMPARE(search(alice, QStringLiteral("kisa")), QStringList {"Kısa yol"});
    // Both words stand in the one message, with ı in each, so this also shows that the shell's
    // tokenizer folds as the backend's does.
    const Result<SearchResults> found = m_search->search(alice, QStringLiteral("kapi acik"), 5, 0);
    QVERIFY(found);
    QCOMPARE(found->results.size(), 1);
    QCOMPARE(found->results.first().hit.messageId, QStringLiteral("shell-1"));
    QCOMPARE(found->results.first().hit.snippet, QStringLiteral("Kapı açık kalmış."));
}

void SearchTest::searchRoute()
{
    FakeGateway gateway;
    BackendProcess backend;
    // The gateway is started first because its address has to be in the settings before the
    // backend process reads them.
    backend.setSetting(QStringLiteral("ambrel/base_url"), gateway.baseUrl());
    QVERIFY2(backend.start(), qPrintable(backend.output()));
    const QString base = backend.baseUrl() + QStringLiteral("/api/v1");
    ApiClient client(base);
    // The token from the development sign-in is kept on the client, and the later requests through
    // it act as this user.
    client.token = client.post(QStringLiteral("/auth/dev"), {{"email", "finder@zinth.test"}})
                       .json()
                       .value("token")
                       .toString();
    const QString id = client.post(QStringLiteral("/conversations"), {{"title", "Çay keyfi"}})
                           .json()
                           .value("conversation")
                           .toObject()
                           .value("id")
                           .toString();
    QVERIFY(!id.isEmpty());

    // The decoded query is an open quote, cay and a lone star. Passed on as it is, that would be a
    // syntax error in FTS5; quoted word by word it is a search for cay.
    const TestReply found = client.get(QStringLiteral("/search?q=%22cay%20*&limit=5"));
    QCOMPARE(found.status, 200);
    const QJsonArray results = found.json().value("results").toArray();
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).toObject().value("conversation").toObject().value("id").toString(), id);
    // The conversation has no messages, so the hit is on the title, and its snippet is the title
    // as it was written, cedilla included.
    QCOMPARE(results.at(0).toObject().value("snippet").toString(), QStringLiteral("Çay keyfi"));
    QCOMPARE(found.json().value("total").toInteger(), 1);

    // Nothing to look for is an empty answer, not an error.
    const TestReply empty = client.get(QStringLiteral("/search?q=%20-%20"));
    QCOMPARE(empty.status, 200);
    QCOMPARE(empty.json().value("results").toArray().size(), 0);

    // A new client carries no token and is turned away. The POST below is sent with one, so its
    // 405 is about the method and not about the sign-in.
    QCOMPARE(ApiClient(base).get(QStringLiteral("/search?q=cay")).status, 401);
    QCOMPARE(client.send("POST", QStringLiteral("/search?q=cay")).status, 405);
}

// No window system is needed; a QCoreApplication is enough for the child processes and the
// requests. The moc output follows because the test class is defined in this source file.
QTEST_GUILESS_MAIN(SearchTest)
#include "tst_search.moc"
