// Token estimates that size a reservation before the gateway has said what a turn really used.
#pragma once

#include <QJsonArray>
#include <QString>

namespace zinth {

// Three UTF-8 bytes to a token, a remainder counting whole; at least 1, so the empty text counts 1.
int estimateTokens(const QString &text);
// Content and reasoning of every message, 4 per message for its framing, its tool calls, and 3 for the
// reply's priming; at least 3.
int estimateTokensForMessages(const QJsonArray &messages);
// The compact JSON text of the tool definitions; 0 for none.
int estimateTokensForTools(const QJsonArray &tools);

// The estimate of a reply: its text, reasoning and tool calls; 0 for a reply with none of them.
qint64 estimateReplyTokens(const QString &content, const QString &reasoning, const QJsonArray &toolCalls);

// The counts a turn is booked with.
struct BookedTokens {
    qint64 input = 0;
    qint64 output = 0;
    bool estimated = false;
};

// The most input a gateway may report for a prompt estimated at `promptEstimate` tokens: the estimate counts
// bytes, a tokenizer may split finer, but not past four times the estimate and a fixed margin.
qint64 inputReportBound(qint64 promptEstimate);

// The gateway's counts where it gave them, held within what a turn can use: output at most `askedOutput`
// (the answer length the gateway was asked for, when positive), input at most inputReportBound(); otherwise
// the prompt's estimate and the reply's estimate (at most `askedOutput`), marked estimated. A reply with
// anything in it never books 0 output tokens. A report cut to its bound is logged with both numbers.
BookedTokens bookedTokens(qint64 reportedInput, qint64 reportedOutput, bool reportedEstimated, qint64 promptEstimate,
    qint64 askedOutput, const QString &content, const QString &reasoning, const QJsonArray &toolCalls);

} // namespace zinth
