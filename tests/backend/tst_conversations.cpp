// Conversation repository on a real SQLite file: ownership, numbering, windows, lists and the cascade.
#include "StoreSupport.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/ConversationRepository.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using namespace zinth;
using namespace zinth::test;

namespace {

// init() stores both users before each test. A conversation needs an existing user, so an id that
// is not inserted there makes create() fail.
const QString alice = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString bob = QStringLiteral("00000000-0000-4000-8000-00000000000b");

// Leaves id, seq and createdAt unset for the repository to fill in. Tests that use addChain() pass
// an empty conversationId, because the conversation is given there as a separate argument.
Message makeMessage(const QString &conversationId, const QString &role, const QString &content)
{
    Message message;
    message.conversationId = conversationId;
    message.role = role;
    message.content = content;
    return message;
}

} // namespace

// Each test runs against its own migrated database file with two users in it, and builds a
// repository on that connection. Messages form a tree: each names its parent, and the conversation
// stores the id of its current leaf. messages() lists the branch that ends at that leaf, so a
// stored message can be missing from a listing. Raw SQL through exec() and storedText() sets times
// or reads columns that the repository would hide.
class ConversationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void createAppliesDefaultsAndCleansTitle_data();
    void createAppliesDefaultsAndCleansTitle();
    void createForUnknownUserFails();
    void getIsLimitedToTheOwner();
    void updateChangesOnlyGivenFields_data();
    void updateChangesOnlyGivenFields();
    void updateOfAnotherUsersConversationFails();
    void archivedConversationsListedOnlyOnRequest();
    void listIsNewestFirstAndClamped();
    void addMessageNumbersPerConversation();
    void addMessageKeepsGivenIdAndTimeAndRaisesConversation();
    void addMessageToUnknownConversationWritesNothing();
    void addMessageFailsWhenStatementCannotBePrepared();
    void concurrentAppendsGetDistinctSeqs();
    void messagesGivesNewestWindowInOrder_data();
    void messagesGivesNewestWindowInOrder();
    void messagesRoundTripEveryColumn();
    void removeCascadesAndRespectsOwner();
    void firstUserMessageAndCount();
    void chainUnderParent();
    void chainUnderUnknownParentWritesNothing();
    void droppedMessageHandsChildrenAndLeafToItsParent();
    void switchFollowsTheNewestChild();
    void unfinishedRepliesAreWalkedThroughButNotListed();
    void unfinishedRepliesOfAnEndedRunAreDropped();

private:
    // The contents along the conversation's current branch.
    QStringList branchContents(const QString &conversationId);

    QString storedText(const QString &sql, const QString &id);
    void exec(const QString &sql);

    // Holds the database file, so it has to outlive m_db. Members are destroyed in reverse order,
    // which keeps that true even if cleanup() has not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
};

// The order matters: the file is opened, the migrations create the tables, and only then can users
// be inserted. If a check fails here, QtTest skips the test function and reports the failure.
void ConversationsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = std::make_unique<db::Database>();
    auto opened = m_db->open(m_dir->filePath(QStringLiteral("zinth.db")));
    QVERIFY2(opened.ok(), qPrintable(opened.error().message));
    auto migrated = migrateDatabase(*m_db);
    QVERIFY2(migrated.ok(), qPrintable(migrated.error().message));
    QVERIFY(insertUser(*m_db, alice, QStringLiteral("alice@example.test")));
    QVERIFY(insertUser(*m_db, bob, QStringLiteral("bob@example.test")));
}

// The connection is closed before the folder is deleted, since some platforms refuse to remove a
// file that is still open.
void ConversationsTest::cleanup()
{
    m_db.reset();
    m_dir.reset();
}

// Gives the first column of the first row as text, or a null string when there is no row. A failed
// prepare returns a marker text instead, so that a broken query cannot pass for a missing row or a
// NULL column in an isNull() check.
QString ConversationsTest::storedText(const QString &sql, const QString &id)
{
    auto select = m_db->prepare(sql);
    if (!select.ok())
        return QStringLiteral("<prepare failed>");
    // Placeholders are counted from 1 and result columns from 0, as in SQLite itself.
    select->bind(1, id);
    return select->step() ? select->text(0) : QString();
}

// The limit is far above the length of the branches compared through it. A failed read gives an
// empty list, which shows up as a mismatch because the callers expect at least one entry.
QStringList ConversationsTest::branchContents(const QString &conversationId)
{
    ConversationRepository repository(*m_db);
    QStringList contents;
    if (const auto listed = repository.messages(conversationId, 1000))
        for (const Message &message : listed.value())
            contents.append(message.content);
    return contents;
}

// On failure the check returns from this helper only. The test is marked as failed, yet its next
// statements still run.
void ConversationsTest::exec(const QString &sql)
{
    auto result = m_db->exec(sql);
    QVERIFY2(result.ok(), qPrintable(result.error().message));
}

void ConversationsTest::createAppliesDefaultsAndCleansTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("profileId");
    QTest::addColumn<QString>("storedTitle");
    QTest::addColumn<QString>("storedMode");
    QTest::addColumn<QString>("storedProfile");

    const QString long200 = QString(200, QLatin1Char('t'));
    // An empty mode and an empty profile are replaced by "chat" and "zinth-1". The title is passed
    // in here, not filled in by create().
    QTest::newRow("defaults") << QStringLiteral("New Chat") << QString() << QString() << QStringLiteral("New Chat")
                              << QStringLiteral("chat") << QStringLiteral("zinth-1");
    QTest::newRow("given mode and profile")
        << QStringLiteral("Plan") << QStringLiteral("code") << QStringLiteral("zinth-pro") << QStringLiteral("Plan")
        << QStringLiteral("code") << QStringLiteral("zinth-pro");
    // Trimming must come before the cut. The input is 3 blanks, 200 letters and 3 more blank
    // characters: trimmed first, 160 letters remain. Cut first, the 160 characters would include
    // the 3 leading blanks and leave 157 letters.
    QTest::newRow("long title trimmed and cut")
        << QStringLiteral("   ") + long200 + QStringLiteral("  \n") << QString() << QString() << long200.left(160)
        << QStringLiteral("chat") << QStringLiteral("zinth-1");
    // The emoji takes two UTF-16 units, at indexes 159 and 160. A plain cut at 160 would keep half
    // of it, so the title ends one unit earlier, at 159.
    QTest::newRow("cut keeps characters whole")
        << QString(159, QLatin1Char('a')) + QStringLiteral("\U0001F600tail") << QString() << QString()
        << QString(159, QLatin1Char('a')) << QStringLiteral("chat") << QStringLiteral("zinth-1");
    // A title of nothing but blanks is stored empty; no default title takes its place.
    QTest::newRow("blank title") << QStringLiteral(" \t ") << QString() << QString() << QString()
                                 << QStringLiteral("chat") << QStringLiteral("zinth-1");
}

void ConversationsTest::createAppliesDefaultsAndCleansTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, mode);
    QFETCH(QString, profileId);
    QFETCH(QString, storedTitle);
    QFETCH(QString, storedMode);
    QFETCH(QString, storedProfile);

    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, title, mode, profileId);
    QVERIFY2(created.ok(), qPrintable(created.error().message));
    // A UUID written with dashes and without braces has 36 characters.
    QCOMPARE(created->id.size(), 36);
    QCOMPARE(created->userId, alice);
    QCOMPARE(created->title, storedTitle);
    // The form 2000-01-01T00:00:00.000Z has 24 characters. The fixed width matters, because times
    // are compared and sorted as text.
    QCOMPARE(created->createdAt.size(), 24);
    QCOMPARE(created->updatedAt, created->createdAt);

    // Read back from the database, so that the defaults and the cleaned title are checked in the
    // stored row and not only in the value that create() returned.
    auto stored = repository.get(alice, created->id);
    QVERIFY(stored.ok());
    QCOMPARE(stored->title, storedTitle);
    QCOMPARE(stored->mode, storedMode);
    QCOMPARE(stored->profileId, storedProfile);
    QCOMPARE(stored->projectPath, QString());
    QCOMPARE(stored->archived, false);
    QCOMPARE(stored->createdAt, created->createdAt);
    QCOMPARE(stored->updatedAt, created->updatedAt);
}

// The statement itself is well formed and fails when it runs, hence db_exec_failed and not
// db_prepare_failed. The raw count confirms that no row was left for the unknown user.
void ConversationsTest::createForUnknownUserFails()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(QStringLiteral("no-such-user"), QStringLiteral("x"), {}, {});
    QVERIFY(!created.ok());
    QCOMPARE(created.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(storedText(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE user_id = ?"),
                 QStringLiteral("no-such-user")),
        QStringLiteral("0"));
}

void ConversationsTest::getIsLimitedToTheOwner()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("Private"), {}, {});
    QVERIFY(created.ok());

    QVERIFY(repository.get(alice, created->id).ok());
    // Another user's conversation and an id that does not exist must give the same code and
    // message with no details, so a caller cannot learn that someone else's conversation exists.
    for (const auto &[userId, id] : {std::pair {bob, created->id}, std::pair {alice, QStringLiteral("missing")}}) {
        auto found = repository.get(userId, id);
        QVERIFY(!found.ok());
        QCOMPARE(found.error().code, QStringLiteral("conversation_not_found"));
        QCOMPARE(found.error().message, QStringLiteral("Conversation not found"));
        QVERIFY(found.error().details.isEmpty());
    }
}

// An empty optional means "leave this field alone", while an optional holding an empty string is a
// value to store. The first four columns are the arguments of update(), the last four the row
// expected afterwards.
void ConversationsTest::updateChangesOnlyGivenFields_data()
{
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<std::optional<QString>>("profileId");
    QTest::addColumn<std::optional<QString>>("mode");
    QTest::addColumn<std::optional<bool>>("archived");
    QTest::addColumn<QString>("storedTitle");
    QTest::addColumn<QString>("storedProfile");
    QTest::addColumn<QString>("storedMode");
    QTest::addColumn<bool>("storedArchived");

    const std::optional<QString> none;
    QTest::newRow("nothing given") << none << none << none << std::optional<bool>() << QStringLiteral("Start")
                                   << QStringLiteral("zinth-1") << QStringLiteral("chat") << false;
    QTest::newRow("only archived") << none << none << none << std::optional<bool>(true) << QStringLiteral("Start")
                                   << QStringLiteral("zinth-1") << QStringLiteral("chat") << true;
    // As in create(), blanks go before the cut: 2 blanks and 170 letters give 160 letters, where
    // cutting first would leave 158.
    QTest::newRow("title trimmed and cut")
        << std::optional<QString>(QStringLiteral("  ") + QString(170, u'x')) << none << none << std::optional<bool>()
        << QString(160, u'x') << QStringLiteral("zinth-1") << QStringLiteral("chat") << false;
    // Unlike create(), update() does not swap an empty profile for "zinth-1".
    QTest::newRow("empty profile stored as given")
        << none << std::optional<QString>(QString()) << none << std::optional<bool>() << QStringLiteral("Start")
        << QString() << QStringLiteral("chat") << false;
    QTest::newRow("everything") << std::optional<QString>(QStringLiteral("Renamed"))
                                << std::optional<QString>(QStringLiteral("zinth-pro"))
                                << std::optional<QString>(QStringLiteral("code")) << std::optional<bool>(false)
                                << QStringLiteral("Renamed") << QStringLiteral("zinth-pro") << QStringLiteral("code")
                                << false;
}

void ConversationsTest::updateChangesOnlyGivenFields()
{
    QFETCH(std::optional<QString>, title);
    QFETCH(std::optional<QString>, profileId);
    QFETCH(std::optional<QString>, mode);
    QFETCH(std::optional<bool>, archived);
    QFETCH(QString, storedTitle);
    QFETCH(QString, storedProfile);
    QFETCH(QString, storedMode);
    QFETCH(bool, storedArchived);

    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("Start"), {}, {});
    QVERIFY(created.ok());
    const QString past = QStringLiteral("2000-01-01T00:00:00.000Z");
    // No WHERE is needed, as this is the only conversation in the new database. The old time makes
    // any later stamp visible, however quickly update() follows create().
    exec(QStringLiteral("UPDATE conversations SET updated_at = '%1'").arg(past));

    auto updated = repository.update(alice, created->id, title, profileId, mode, archived);
    QVERIFY2(updated.ok(), qPrintable(updated.error().message));

    auto stored = repository.get(alice, created->id);
    QVERIFY(stored.ok());
    QCOMPARE(stored->title, storedTitle);
    QCOMPARE(stored->profileId, storedProfile);
    QCOMPARE(stored->mode, storedMode);
    QCOMPARE(stored->archived, storedArchived);
    QCOMPARE(stored->createdAt, created->createdAt);
    // Text comparison works as time order because the format has a fixed width and runs from year
    // to millisecond. The activity time moves in every row, even where no field was given.
    QVERIFY2(stored->updatedAt > past && stored->updatedAt.size() == 24, qPrintable(stored->updatedAt));
}

// The owner check has to stop the whole update: title, archived flag and activity time must all
// stay as they were.
void ConversationsTest::updateOfAnotherUsersConversationFails()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("Mine"), {}, {});
    QVERIFY(created.ok());

    auto updated = repository.update(bob, created->id, QStringLiteral("Taken"), std::nullopt, std::nullopt, true);
    QVERIFY(!updated.ok());
    QCOMPARE(updated.error().code, QStringLiteral("conversation_not_found"));

    auto stored = repository.get(alice, created->id);
    QVERIFY(stored.ok());
    QCOMPARE(stored->title, QStringLiteral("Mine"));
    QCOMPARE(stored->archived, false);
    QCOMPARE(stored->updatedAt, created->updatedAt);
}

void ConversationsTest::archivedConversationsListedOnlyOnRequest()
{
    ConversationRepository repository(*m_db);
    auto kept = repository.create(alice, QStringLiteral("Kept"), {}, {});
    auto archived = repository.create(alice, QStringLiteral("Old"), {}, {});
    QVERIFY(kept.ok() && archived.ok());
    // These times are set before update() runs. Set afterwards, they would overwrite the new
    // activity time on which the last checks depend.
    exec(QStringLiteral("UPDATE conversations SET updated_at = '2001-01-01T00:00:00.000Z' WHERE title = 'Kept'"));
    exec(QStringLiteral("UPDATE conversations SET updated_at = '2000-01-01T00:00:00.000Z' WHERE title = 'Old'"));
    QVERIFY(repository.update(alice, archived->id, std::nullopt, std::nullopt, std::nullopt, true).ok());

    auto active = repository.list(alice, false, 50, 0);
    QVERIFY(active.ok());
    QCOMPARE(active->size(), 1);
    QCOMPARE(active->first().id, kept->id);

    // The flag adds archived conversations to the active ones; it does not select archived ones
    // alone.
    auto all = repository.list(alice, true, 50, 0);
    QVERIFY(all.ok());
    QCOMPARE(all->size(), 2);
    // The update moved the archived one's activity time, so it comes first.
    QCOMPARE(all->first().id, archived->id);
    QCOMPARE(all->first().archived, true);
}

void ConversationsTest::listIsNewestFirstAndClamped()
{
    ConversationRepository repository(*m_db);
    // One transaction around the 206 inserts saves a commit for each of them. It also means that
    // create() has to work inside a transaction that is already open.
    exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 205; ++i) {
        auto created = repository.create(alice, QStringLiteral("c%1").arg(i), {}, {});
        QVERIFY(created.ok());
    }
    QVERIFY(repository.create(bob, QStringLiteral("bob's"), {}, {}).ok());
    exec(QStringLiteral("COMMIT"));
    // Distinct activity times: c0 oldest, c204 newest.
    exec(QStringLiteral("UPDATE conversations SET updated_at = printf('2025-01-01T00:00:00.%03dZ', "
                        "CAST(substr(title, 2) AS INTEGER)) WHERE user_id = '%1'")
             .arg(alice));

    // A limit of 500 is lowered to 200. Out of 205 conversations, newest first, that covers c204
    // down to c5, as 204 - 199 = 5.
    auto clampedHigh = repository.list(alice, false, 500, 0);
    QVERIFY(clampedHigh.ok());
    QCOMPARE(clampedHigh->size(), 200);
    QCOMPARE(clampedHigh->first().title, QStringLiteral("c204"));
    QCOMPARE(clampedHigh->last().title, QStringLiteral("c5"));
    for (const Conversation &conversation : *clampedHigh)
        QCOMPARE(conversation.userId, alice);

    // A limit of 0 is raised to 1 and an offset of -3 to 0, so the single newest conversation
    // comes back and not an error or an empty list.
    auto clampedLow = repository.list(alice, false, 0, -3);
    QVERIFY(clampedLow.ok());
    QCOMPARE(clampedLow->size(), 1);
    QCOMPARE(clampedLow->first().title, QStringLiteral("c204"));

    // Skipping 200 leaves c4 to c0, and a limit of 3 takes c4, c3 and c2. The offset itself is not
    // held to the cap on the limit.
    auto page = repository.list(alice, false, 3, 200);
    QVERIFY(page.ok());
    QCOMPARE(page->size(), 3);
    QCOMPARE(page->at(0).title, QStringLiteral("c4"));
    QCOMPARE(page->at(2).title, QStringLiteral("c2"));

    // The other user's 205 conversations neither appear here nor use up places in the page.
    auto bobs = repository.list(bob, true, 200, 0);
    QVERIFY(bobs.ok());
    QCOMPARE(bobs->size(), 1);
}

void ConversationsTest::addMessageNumbersPerConversation()
{
    ConversationRepository repository(*m_db);
    auto first = repository.create(alice, QStringLiteral("one"), {}, {});
    auto second = repository.create(alice, QStringLiteral("two"), {}, {});
    QVERIFY(first.ok() && second.ok());

    QList<int> firstSeqs;
    for (int i = 0; i < 3; ++i) {
        Message message = makeMessage(first->id, QStringLiteral("user"), QStringLiteral("m%1").arg(i));
        message.seq = 42; // the repository numbers messages, never the caller
        auto added = repository.addMessage(message);
        QVERIFY2(added.ok(), qPrintable(added.error().message));
        firstSeqs.append(added->seq);
        QCOMPARE(added->id.size(), 36);
        QCOMPARE(added->createdAt.size(), 24);
    }
    QCOMPARE(firstSeqs, (QList<int> {1, 2, 3}));

    // Numbering belongs to the conversation, so the second one starts at 1 although three messages
    // are already stored.
    auto other = repository.addMessage(makeMessage(second->id, QStringLiteral("user"), QStringLiteral("x")));
    QVERIFY(other.ok());
    QCOMPARE(other->seq, 1);

    auto stored = repository.messages(first->id, 10);
    QVERIFY(stored.ok());
    QCOMPARE(stored->size(), 3);
    QCOMPARE(stored->at(2).seq, 3);
    QCOMPARE(stored->at(2).content, QStringLiteral("m2"));
}

void ConversationsTest::addMessageKeepsGivenIdAndTimeAndRaisesConversation()
{
    ConversationRepository repository(*m_db);
    auto older = repository.create(alice, QStringLiteral("older"), {}, {});
    auto newer = repository.create(alice, QStringLiteral("newer"), {}, {});
    QVERIFY(older.ok() && newer.ok());
    exec(QStringLiteral("UPDATE conversations SET updated_at = '2000-01-01T00:00:00.000Z' WHERE title = 'older'"));
    exec(QStringLiteral("UPDATE conversations SET updated_at = '2001-01-01T00:00:00.000Z' WHERE title = 'newer'"));

    // Id and time are set by the caller here. The repository must keep them and create its own
    // only when they are empty, as in addMessageNumbersPerConversation().
    Message message = makeMessage(older->id, QStringLiteral("assistant"), QStringLiteral("reply"));
    message.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
    message.createdAt = QStringLiteral("2024-06-01T12:00:00.000Z");
    auto added = repository.addMessage(message);
    QVERIFY(added.ok());
    QCOMPARE(added->id, message.id);
    QCOMPARE(added->createdAt, message.createdAt);
    QCOMPARE(storedText(QStringLiteral("SELECT created_at FROM messages WHERE id = ?"), message.id), message.createdAt);

    // Before the append this conversation was a year behind the other. It can only come first if
    // addMessage() raised its activity time as well.
    auto listed = repository.list(alice, false, 10, 0);
    QVERIFY(listed.ok());
    QCOMPARE(listed->first().id, older->id);
}

// The append fails while running and must be undone as a whole. The second half matters as much: a
// transaction left open would disturb the next append on the same connection.
void ConversationsTest::addMessageToUnknownConversationWritesNothing()
{
    ConversationRepository repository(*m_db);
    auto added = repository.addMessage(
        makeMessage(QStringLiteral("missing"), QStringLiteral("user"), QStringLiteral("lost?")));
    QVERIFY(!added.ok());
    QCOMPARE(added.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(repository.messageCount(QStringLiteral("missing")), 0);

    // The failed append left no transaction open behind it.
    auto created = repository.create(alice, QStringLiteral("after"), {}, {});
    QVERIFY(created.ok());
    QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("ok"))).ok());
}

void ConversationsTest::addMessageFailsWhenStatementCannotBePrepared()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("c"), {}, {});
    QVERIFY(created.ok());
    // The column is renamed under the repository, so the insert that names it no longer compiles.
    // That makes the failure come from prepare, a different code from a statement that fails when
    // it runs.
    exec(QStringLiteral("ALTER TABLE messages RENAME COLUMN tool_calls_json TO tool_calls"));

    auto added = repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("x")));
    QVERIFY(!added.ok());
    QCOMPARE(added.error().code, QStringLiteral("db_prepare_failed"));
    QCOMPARE(repository.messageCount(created->id), 0);
}

void ConversationsTest::concurrentAppendsGetDistinctSeqs()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("busy"), {}, {});
    QVERIFY(created.ok());
    const QString conversationId = created->id;
    const QString path = m_dir->filePath(QStringLiteral("zinth.db"));

    // Two connections to the file append to the same conversation at once.
    constexpr int perWriter = 60;
    // The threads only count their failures. The test's own thread does the checking after both
    // have ended, so the counter has to be atomic.
    QAtomicInt failures = 0;
    auto writer = [&](const QString &tag) {
        // Each thread opens its own connection, so the two meet at the locks of the file and not
        // inside one shared object.
        db::Database connection;
        if (!connection.open(path).ok()) {
            // A writer that cannot open the file has lost all its 60 appends, and they are counted
            // as such.
            failures.fetchAndAddRelaxed(perWriter);
            return;
        }
        ConversationRepository writerRepository(connection);
        for (int i = 0; i < perWriter; ++i) {
            if (!writerRepository.addMessage(makeMessage(conversationId, QStringLiteral("user"), tag)).ok())
                failures.fetchAndAddRelaxed(1);
        }
    };
    std::thread first(writer, QStringLiteral("first"));
    std::thread second(writer, QStringLiteral("second"));
    // Both threads use locals of this function by reference, so they must be joined before it
    // reads the results or returns.
    first.join();
    second.join();
    QCOMPARE(failures.loadRelaxed(), 0);

    auto stored = repository.messages(conversationId, 1000);
    QVERIFY(stored.ok());
    // messages() lists only the current branch. Had two appends taken the same leaf as parent, one
    // of them would hang beside the branch and fewer than 120 would be listed.
    QCOMPARE(stored->size(), 2 * perWriter);
    // With the size fixed at 120, this demands the numbers 1 to 120 in order, with no gap and no
    // repeat.
    for (int i = 0; i < stored->size(); ++i)
        QCOMPARE(stored->at(i).seq, i + 1);
}

// The offset is counted back from the newest message, and the window is then given oldest first.
// With five messages, limit 2 and offset 2 skip 5 and 4, take 3 and 2, and return {2, 3}.
void ConversationsTest::messagesGivesNewestWindowInOrder_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QList<int>>("seqs");
    QTest::newRow("two newest") << 2 << 0 << QList<int> {4, 5};
    // The limit is raised to at least 1, so zero and negative limits both give message 5.
    QTest::newRow("zero gives the newest") << 0 << 0 << QList<int> {5};
    QTest::newRow("negative gives the newest") << -7 << 0 << QList<int> {5};
    QTest::newRow("more than exist") << 5000 << 0 << QList<int> {1, 2, 3, 4, 5};
    QTest::newRow("exactly all") << 5 << 0 << QList<int> {1, 2, 3, 4, 5};
    QTest::newRow("the page before the two newest") << 2 << 2 << QList<int> {2, 3};
    QTest::newRow("the last page is short") << 2 << 4 << QList<int> {1};
    // Going past the oldest message is not an error: the result is ok and empty.
    QTest::newRow("past the oldest") << 2 << 5 << QList<int> {};
    QTest::newRow("negative offset counts as none") << 2 << -3 << QList<int> {4, 5};
}

void ConversationsTest::messagesGivesNewestWindowInOrder()
{
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(QList<int>, seqs);

    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("window"), {}, {});
    QVERIFY(created.ok());
    for (int i = 1; i <= 5; ++i)
        QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QString::number(i))).ok());

    auto window = repository.messages(created->id, limit, offset);
    QVERIFY(window.ok());
    QList<int> got;
    for (const Message &message : *window) {
        got.append(message.seq);
        // Each message was stored with its own number as text, which shows that content and number
        // still belong to the same row.
        QCOMPARE(message.content, QString::number(message.seq));
    }
    QCOMPARE(got, seqs);
}

// Sets the optional fields to values unlike their defaults, so a column that is not written or not
// read back shows up. A new field of Message needs a line in both halves.
void ConversationsTest::messagesRoundTripEveryColumn()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("full"), {}, {});
    QVERIFY(created.ok());

    Message message = makeMessage(created->id, QStringLiteral("assistant"), QStringLiteral("Merhaba \u015fe\u011fer"));
    message.reasoning = QStringLiteral("thinking");
    message.model = QStringLiteral("ZINTH-1");
    message.backendModel = QStringLiteral("backend-x");
    message.provider = QStringLiteral("ZINTH Core AI");
    // Too large for 32 bits, so a narrower type anywhere on the way to the database and back would
    // change the number.
    message.inputTokens = 1234567890123;
    message.outputTokens = 77;
    message.estimated = true;
    message.toolCallsJson = QStringLiteral("[{\"id\":\"call_1\"}]");
    auto added = repository.addMessage(message);
    QVERIFY(added.ok());

    auto stored = repository.messages(created->id, 10);
    QVERIFY(stored.ok());
    QCOMPARE(stored->size(), 1);
    const Message &read = stored->first();
    QCOMPARE(read.id, added->id);
    QCOMPARE(read.conversationId, created->id);
    QCOMPARE(read.seq, 1);
    QCOMPARE(read.role, message.role);
    QCOMPARE(read.content, message.content);
    QCOMPARE(read.reasoning, message.reasoning);
    QCOMPARE(read.model, message.model);
    QCOMPARE(read.backendModel, message.backendModel);
    QCOMPARE(read.provider, message.provider);
    QCOMPARE(read.inputTokens, message.inputTokens);
    QCOMPARE(read.outputTokens, message.outputTokens);
    QCOMPARE(read.estimated, true);
    QCOMPARE(read.toolCallsJson, message.toolCallsJson);
    QCOMPARE(read.createdAt, added->createdAt);
}

void ConversationsTest::removeCascadesAndRespectsOwner()
{
    ConversationRepository repository(*m_db);
    auto doomed = repository.create(alice, QStringLiteral("doomed"), {}, {});
    QVERIFY(doomed.ok());
    for (int i = 0; i < 3; ++i)
        QVERIFY(repository.addMessage(makeMessage(doomed->id, QStringLiteral("user"), QStringLiteral("x"))).ok());

    // The failed removal must not touch the messages either, so their count is checked along with
    // the conversation.
    QCOMPARE(repository.remove(bob, doomed->id).error().code, QStringLiteral("conversation_not_found"));
    QVERIFY(repository.get(alice, doomed->id).ok());
    QCOMPARE(repository.messageCount(doomed->id), 3);

    QVERIFY(repository.remove(alice, doomed->id).ok());
    QCOMPARE(repository.get(alice, doomed->id).error().code, QStringLiteral("conversation_not_found"));
    QCOMPARE(repository.messageCount(doomed->id), 0);
    // Counted with raw SQL too, because messageCount() also gives 0 when its query fails and could
    // not prove on its own that the rows are gone.
    QCOMPARE(storedText(QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = ?"), doomed->id),
        QStringLiteral("0"));

    const Result<void> missing = repository.remove(alice, QStringLiteral("never-existed"));
    QCOMPARE(missing.error().code, QStringLiteral("conversation_not_found"));
    QCOMPARE(missing.error().message, QStringLiteral("Conversation not found"));
    // Removed once, the conversation is missing the second time.
    QCOMPARE(repository.remove(alice, doomed->id).error().code, QStringLiteral("conversation_not_found"));
}

void ConversationsTest::firstUserMessageAndCount()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("c"), {}, {});
    auto silent = repository.create(alice, QStringLiteral("s"), {}, {});
    QVERIFY(created.ok() && silent.ok());
    // The assistant speaks first here, so the result has to be picked by role and not simply by
    // the lowest number.
    QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("assistant"), QStringLiteral("hello"))).ok());
    QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("first q"))).ok());
    QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("second q"))).ok());
    QVERIFY(repository.addMessage(makeMessage(silent->id, QStringLiteral("assistant"), QStringLiteral("alone"))).ok());

    QCOMPARE(repository.firstUserMessage(created->id), QStringLiteral("first q"));
    // A null string stands for "no user message", and an unknown conversation gives the same
    // answer.
    QVERIFY(repository.firstUserMessage(silent->id).isNull());
    QVERIFY(repository.firstUserMessage(QStringLiteral("missing")).isNull());
    QCOMPARE(repository.messageCount(created->id), 3);
    QCOMPARE(repository.messageCount(silent->id), 1);
    QCOMPARE(repository.messageCount(QStringLiteral("missing")), 0);

    // Without the table neither query can run. Both methods have no way to report an error and
    // fall back to what they give for an empty conversation, 0 and a null string.
    exec(QStringLiteral("DROP TABLE messages"));
    QCOMPARE(repository.messageCount(created->id), 0);
    QVERIFY(repository.firstUserMessage(created->id).isNull());
}

void ConversationsTest::chainUnderParent()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("tree"), {}, {});
    QVERIFY(created.ok());
    const auto first = repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("q1")));
    const auto reply = repository.addMessage(makeMessage(created->id, QStringLiteral("assistant"), QStringLiteral("a1")));
    QVERIFY(first.ok() && reply.ok());
    // addMessage() hangs a message under the current leaf. The first has no leaf above it and gets
    // an empty parent; the reply gets the question.
    QVERIFY(first->parentId.isEmpty());
    QCOMPARE(reply->parentId, first->id);

    // A second version of the first question, and its reply: the new first message becomes the branch.
    const auto chain = repository.addChain(created->id,
        {makeMessage({}, QStringLiteral("user"), QStringLiteral("q1b")),
            makeMessage({}, QStringLiteral("assistant"), QStringLiteral("a1b"))},
        QString());
    QVERIFY2(chain.ok(), qPrintable(chain.error().message));
    // The empty parent given above starts a new root next to q1; it does not mean "continue the
    // branch", which std::nullopt stands for in the tests of unfinished replies.
    QVERIFY(chain->at(0).parentId.isEmpty());
    QCOMPARE(chain->at(1).parentId, chain->at(0).id);
    // Numbers run through the whole conversation and not along a branch: q1 and a1 have 1 and 2,
    // so the chain gets 3 and 4.
    QCOMPARE(chain->at(1).seq, 4);
    const auto listed = repository.messages(created->id, 10);
    QVERIFY(listed.ok());
    QCOMPARE(listed->size(), 2);
    QCOMPARE(listed->at(0).content, QStringLiteral("q1b"));
    // Versions are messages under the same parent. q1 and q1b are both roots, which makes q1b the
    // second of two, while a1b is the only reply below it.
    QCOMPARE(listed->at(0).version, 2);
    QCOMPARE(listed->at(0).versions, 2);
    QCOMPARE(listed->at(1).version, 1);
    QCOMPARE(listed->at(1).versions, 1);

    // A reply under the first question adds a version there; the history up to it leaves later turns out.
    const auto again = repository.addChain(
        created->id, {makeMessage({}, QStringLiteral("assistant"), QStringLiteral("a1c"))}, first->id);
    QVERIFY(again.ok());
    QCOMPARE(branchContents(created->id), (QStringList {"q1", "a1c"}));
    // branchUpTo() walks from the given message to the root whatever the current branch is. Here
    // a1 is still reached although the leaf has moved to a1c, and it counts as version 1 of 2
    // beside it.
    const auto above = repository.branchUpTo(created->id, reply->id, 10);
    QVERIFY(above.ok());
    QCOMPARE(above->size(), 2);
    QCOMPARE(above->last().content, QStringLiteral("a1"));
    QCOMPARE(above->last().version, 1);
    QCOMPARE(above->last().versions, 2);
}

void ConversationsTest::chainUnderUnknownParentWritesNothing()
{
    ConversationRepository repository(*m_db);
    auto mine = repository.create(alice, QStringLiteral("mine"), {}, {});
    auto other = repository.create(alice, QStringLiteral("other"), {}, {});
    QVERIFY(mine.ok() && other.ok());
    const auto elsewhere = repository.addMessage(makeMessage(other->id, QStringLiteral("user"), QStringLiteral("x")));
    QVERIFY(elsewhere.ok());

    // A message of another conversation is as unknown as an id that does not exist. Accepting it
    // would join two conversations into one tree.
    for (const QString &parent : {QStringLiteral("missing"), elsewhere->id}) {
        const auto chain = repository.addChain(mine->id,
            {makeMessage({}, QStringLiteral("user"), QStringLiteral("q")),
                makeMessage({}, QStringLiteral("assistant"), QStringLiteral("a"))},
            parent);
        QVERIFY(!chain.ok());
        QCOMPARE(chain.error().code, QStringLiteral("message_not_found"));
    }
    // The chain is stored as a whole or not at all, so neither of its two messages may remain and
    // the conversation must still have no leaf.
    QCOMPARE(repository.messageCount(mine->id), 0);
    QVERIFY(storedText(QStringLiteral("SELECT current_leaf_id FROM conversations WHERE id = ?"), mine->id).isNull());
}

void ConversationsTest::droppedMessageHandsChildrenAndLeafToItsParent()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("drop"), {}, {});
    QVERIFY(created.ok());
    const auto question = repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("q1")));
    const auto gap = repository.addMessage(makeMessage(created->id, QStringLiteral("assistant"), QStringLiteral("gap")));
    const auto next = repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("q2")));
    QVERIFY(question.ok() && gap.ok() && next.ok());

    // q1, gap and q2 form one line. Dropping the middle one must hang q2 under q1, or the walk up
    // from the leaf would stop at a parent that is gone.
    QVERIFY(repository.dropMessage(created->id, gap->id).ok());
    QCOMPARE(branchContents(created->id), (QStringList {"q1", "q2"}));
    QCOMPARE(storedText(QStringLiteral("SELECT parent_id FROM messages WHERE id = ?"), next->id), question->id);

    // The leaf itself dropped: the branch ends at its parent.
    QVERIFY(repository.dropMessage(created->id, next->id).ok());
    QCOMPARE(storedText(QStringLiteral("SELECT current_leaf_id FROM conversations WHERE id = ?"), created->id),
        question->id);
    QCOMPARE(branchContents(created->id), (QStringList {"q1"}));
    // Dropping the same message again finds nothing and reports that.
    QCOMPARE(repository.dropMessage(created->id, next->id).error().code, QStringLiteral("message_not_found"));
}

void ConversationsTest::switchFollowsTheNewestChild()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("switch"), {}, {});
    QVERIFY(created.ok());
    const auto question = repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("q")));
    QVERIFY(question.ok());
    // Builds two replies under one question, each with a follow-up. addChain() moves the leaf to
    // the new reply, so the addMessage() after it lands below that reply and not below the earlier
    // branch.
    for (const QString &content : {QStringLiteral("a1"), QStringLiteral("a2")}) {
        const auto reply = repository.addChain(
            created->id, {makeMessage({}, QStringLiteral("assistant"), content)}, question->id);
        QVERIFY(reply.ok());
        QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("user"), content + QStringLiteral(" then"))).ok());
    }
    // Back to the first reply, then to the question: the newest child at each step.
    const QString firstReply = storedText(QStringLiteral("SELECT id FROM messages WHERE content = ?"), QStringLiteral("a1"));
    QVERIFY(repository.switchBranch(alice, created->id, firstReply).ok());
    QCOMPARE(branchContents(created->id), (QStringList {"q", "a1", "a1 then"}));
    // From the given message the switch goes down to a leaf, taking the newest child each time.
    // From q that is a2 and then "a2 then", even though the a1 branch was the one in use just
    // before.
    QVERIFY(repository.switchBranch(alice, created->id, question->id).ok());
    QCOMPARE(branchContents(created->id), (QStringList {"q", "a2", "a2 then"}));

    QCOMPARE(repository.switchBranch(bob, created->id, firstReply).error().code, QStringLiteral("conversation_not_found"));
    QCOMPARE(repository.switchBranch(alice, created->id, QStringLiteral("missing")).error().code,
        QStringLiteral("message_not_found"));
    // The two refused switches must leave the current branch as it was.
    QCOMPARE(branchContents(created->id), (QStringList {"q", "a2", "a2 then"}));
}

void ConversationsTest::unfinishedRepliesAreWalkedThroughButNotListed()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("unfinished"), {}, {});
    QVERIFY(created.ok());
    Message held = makeMessage({}, QStringLiteral("assistant"), QString());
    // A message with this status keeps the place of a reply whose text is not there yet.
    held.status = ConversationRepository::unfinishedStatus();
    const auto turn = repository.addChain(
        created->id, {makeMessage({}, QStringLiteral("user"), QStringLiteral("q1")), held}, std::nullopt);
    QVERIFY(turn.ok());
    // A later question follows the held place; neither listing nor versions show the place.
    QVERIFY(repository.addMessage(makeMessage(created->id, QStringLiteral("user"), QStringLiteral("q2"))).ok());
    const auto listed = repository.messages(created->id, 10);
    QVERIFY(listed.ok());
    QCOMPARE(listed->size(), 2);
    QCOMPARE(listed->at(1).content, QStringLiteral("q2"));
    // The held place stays in the tree though it is not listed: q2 names it as parent, so a reader
    // who follows parentId can meet an id that the list does not contain.
    QCOMPARE(listed->at(1).parentId, turn->at(1).id);
    // A page of one counts only listed messages.
    QCOMPARE(repository.messages(created->id, 1, 1)->first().content, QStringLiteral("q1"));

    // Starts from the stored copy because it carries the id that addChain() gave, by which
    // finishMessage() can find the held place.
    Message finished = turn->at(1);
    finished.content = QStringLiteral("a1");
    finished.status = QStringLiteral("stopped");
    QVERIFY(repository.finishMessage(finished).ok());
    // The finished reply appears between the questions, where its place was held, and not at the
    // end where a new message would go.
    QCOMPARE(branchContents(created->id), (QStringList {"q1", "a1", "q2"}));
    QCOMPARE(repository.messages(created->id, 10)->at(1).status, QStringLiteral("stopped"));
}

void ConversationsTest::unfinishedRepliesOfAnEndedRunAreDropped()
{
    ConversationRepository repository(*m_db);
    auto created = repository.create(alice, QStringLiteral("ended"), {}, {});
    QVERIFY(created.ok());
    Message held = makeMessage({}, QStringLiteral("assistant"), QString());
    held.status = ConversationRepository::unfinishedStatus();
    // The same held message can be used for both turns, since its id is empty and the repository
    // gives each stored copy its own. With std::nullopt the second turn continues from the leaf of
    // the first: q1, held, q2, held.
    const auto first = repository.addChain(
        created->id, {makeMessage({}, QStringLiteral("user"), QStringLiteral("q1")), held}, std::nullopt);
    const auto second = repository.addChain(
        created->id, {makeMessage({}, QStringLiteral("user"), QStringLiteral("q2")), held}, std::nullopt);
    QVERIFY(first.ok() && second.ok());

    // Takes no conversation, so it is not limited to the one built here. Of the four messages the
    // two questions remain.
    QVERIFY(repository.dropUnfinishedMessages().ok());
    QCOMPARE(repository.messageCount(created->id), 2);
    // One held place sat between the questions and one at the end, which covers both repairs: q2
    // moves up to q1, and the leaf falls back to q2.
    QCOMPARE(storedText(QStringLiteral("SELECT parent_id FROM messages WHERE id = ?"), second->first().id),
        first->first().id);
    QCOMPARE(storedText(QStringLiteral("SELECT current_leaf_id FROM conversations WHERE id = ?"), created->id),
        second->first().id);
    QCOMPARE(branchContents(created->id), (QStringList {"q1", "q2"}));
}

// Supplies main() without a GUI application, so the tests run where there is no display. The moc
// file has to be included below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(ConversationsTest)
#include "tst_conversations.moc"
