// Inputs the fuzz targets of tests/fuzz found faults with, kept as regular tests.
#include "gateway/AmbrelGateway.h"

#include <QtTest>

using namespace zinth;

namespace {

// Fills the client slot of the AmbrelGateway constructor. The test only calls parseChatResponse on
// ready bytes, so both requests merely end as cancelled; co_return makes them coroutines, as the
// Task return type needs.
class UnusedClient : public HttpClient {
public:
    QCoro::Task<Result<HttpResponse>> request(
        QString, QString, QMap<QString, QString>, QByteArray, RequestAbort *, qint64) override
    {
        co_return requestCancelled();
    }
    QCoro::Task<Result<void>> requestStream(QString, QString, QMap<QString, QString>, QByteArray,
        std::function<bool(const QByteArray &)>, RequestAbort *) override
    {
        co_return requestCancelled();
    }
};

} // namespace

class FuzzFindingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Token counts beyond what a 64-bit integer holds were converted with undefined behaviour (found by
    // fuzz_chatresponse); they count nothing, like any other value that is no count.
    void tokenCountsOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<qint64>("prompt");
        QTest::addColumn<qint64>("completion");

        // 110 fives go far beyond the 19 digits of the largest qint64, so this count reads as 0
        // while the valid 12 beside it is kept.
        QTest::newRow("long numeric text")
            << QByteArray(R"({"prompt_tokens":12,"completion_tokens":")" + QByteArray(110, '5') + R"("})") << qint64(12)
            << qint64(0);
        QTest::newRow("huge number") << QByteArray(R"({"prompt_tokens":1e300,"completion_tokens":3})") << qint64(0)
                                     << qint64(3);
        // Both values lie below the qint64 minimum of about -9.22e18, one given as a number and
        // one as text.
        QTest::newRow("huge negative number")
            << QByteArray(R"({"prompt_tokens":-1e19,"completion_tokens":"-2e30"})") << qint64(0) << qint64(0);
        // The largest qint64 has to come through exactly: as a double it would round up to
        // 9223372036854775808 and no longer fit.
        QTest::newRow("just inside") << QByteArray(
            R"({"prompt_tokens":"9223372036854775807","completion_tokens":1e18})")
                                     << qint64(9223372036854775807LL) << qint64(1000000000000000000LL);
    }

    void tokenCountsOutOfRange()
    {
        QFETCH(QByteArray, usage);
        QFETCH(qint64, prompt);
        QFETCH(qint64, completion);
        const AmbrelGateway gateway(AmbrelConfig {}, std::make_unique<UnusedClient>());
        // The usage object is spliced into an otherwise whole answer, so a count out of range must
        // not fail the parse.
        const Result<ChatResponse> parsed
            = gateway.parseChatResponse(R"({"choices":[{"message":{"content":"x"}}],"usage":)" + usage + "}");
        QVERIFY(parsed.ok());
        QCOMPARE(parsed->promptTokens, prompt);
        QCOMPARE(parsed->completionTokens, completion);
    }
};

QTEST_GUILESS_MAIN(FuzzFindingsTest)
#include "tst_fuzzfindings.moc"
