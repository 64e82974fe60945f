// Hand-over of a Google sign-in to the system browser: the desktop polls for what the browser page completes.
#include "http/GoogleSignInRoutes.h"

#include "http/AuthRoutes.h"
#include "http/HttpConventions.h"
#include "services/AuthService.h"
#include "util/Ids.h"

#include <QHttpHeaders>

#include <chrono>

namespace zinth {

namespace {

// A steady clock never runs backwards and ignores changes of the system time. The store's expiry
// depends on that: dropExpired takes the storing order for the order of age. The value is good
// only for differences, not as a date.
qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Used both as the entry that init stores and as the answer of collect for a state it does not
// hold, so a polling client sees the same JSON in both cases.
QJsonObject pendingEntry()
{
    return {{QStringLiteral("status"), QStringLiteral("pending")}};
}

// HTML-escaped (&, <, >, ") so that nothing can close the script element, and with backslashes and line
// breaks escaped so that nothing can end the JavaScript string early. A UUID state passes unchanged.
QString scriptStringValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        // Without doubling, a backslash at the end of a value would escape the closing quote of
        // the JavaScript string and let the string run on into the script.
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        // U+2028 and U+2029 are line separators that older JavaScript engines do not accept raw
        // inside a string literal, so they are written as escapes like the line feed.
        case 0x2028:
            out += QLatin1String("\\u2028");
            break;
        case 0x2029:
            out += QLatin1String("\\u2029");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The page is joined from pieces: this head, then either the sign-in part or the notice, then
// kPageClose, which closes the card div opened here. The raw strings use the delimiter "html"
// because the sign-in part contains a parenthesis followed by a quote, as in its onclick
// attribute, which would end an undelimited raw string.
const char16_t kPageHead[] = uR"html(<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZINTH — Google ile Giriş</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #f8f9fb; font-family: -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; }
  .card { width: 420px; box-sizing: border-box; background: #ffffff; border: 1px solid #e4e4e7; border-radius: 16px;
          padding: 32px; box-shadow: 0 8px 30px rgba(0, 0, 0, 0.06); text-align: center; }
  .badge { width: 44px; height: 44px; margin: 0 auto 16px; border-radius: 10px; background: #18181b; color: #ffffff;
           display: flex; align-items: center; justify-content: center; font-weight: 700; font-size: 20px; }
  h1 { font-size: 20px; margin: 0 0 12px; color: #18181b; }
  p { font-size: 13px; color: #52525b; line-height: 1.5; }
  button { width: 100%; display: flex; align-items: center; justify-content: center; gap: 10px; padding: 11px 16px;
           background: #ffffff; border: 1px solid #d4d4d8; border-radius: 10px; font-size: 14px; cursor: pointer; }
  button:hover { background: #f4f4f5; }
  .status { margin-top: 16px; font-size: 13px; color: #7c3aed; }
  .error { margin-top: 16px; font-size: 13px; color: #dc2626; background: #fef2f2; border: 1px solid #fecaca;
           border-radius: 10px; padding: 12px; text-align: left; line-height: 1.5; }
  code { background: #f4f4f5; border-radius: 4px; padding: 1px 4px; font-size: 12px; }
</style>
</head>
<body>
<div class="card">
<div class="badge">Z</div>
<h1>ZINTH AI — Google ile Giriş</h1>
)html";

// %1 to %4: API key, auth domain, project id and state, each through scriptStringValue.
const char16_t kSignInPart[] = uR"html(<p>Devam etmek için Google hesabınızla oturum açın.</p>
<button id="btn" onclick="startGoogle()">
<svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true"><path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"/><path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"/><path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"/><path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"/></svg>
<span>Google Hesabı ile Devam Et</span>
</button>
<div id="msg" class="status"></div>
<script type="module">
import { initializeApp } from "https://www.gstatic.com/firebasejs/10.12.2/firebase-app.js";
import { getAuth, signInWithPopup, GoogleAuthProvider } from "https://www.gstatic.com/firebasejs/10.12.2/firebase-auth.js";

const app = initializeApp({ apiKey: "%1", authDomain: "%2", projectId: "%3" });
const auth = getAuth(app);
const provider = new GoogleAuthProvider();
const msg = document.getElementById('msg');

window.startGoogle = async function () {
  msg.className = 'status';
  msg.textContent = 'Google penceresi açılıyor...';
  try {
    const result = await signInWithPopup(auth, provider);
    const credential = GoogleAuthProvider.credentialFromResult(result);
    const idToken = (credential && credential.idToken) ? credential.idToken : await result.user.getIdToken();
    const response = await fetch('/api/v1/auth/google/complete', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ state: "%4", id_token: idToken }) });
    const data = await response.json();
    if (response.ok) {
      msg.textContent = 'Giriş başarılı! Bu sekmeyi kapatıp ZINTH uygulamasına dönebilirsiniz.';
    } else {
      msg.className = 'error';
      msg.textContent = (data && data.error && data.error.message) ? data.error.message : 'Doğrulama hatası.';
    }
  } catch (e) {
    msg.className = 'error';
    msg.textContent = (e && e.message) ? e.message : String(e);
  }
};
</script>
)html";

// Stands in place of the button and script when the Firebase settings are incomplete. It has no
// placeholders and is appended without arg().
const char16_t kConfigNotice[]
    = uR"html(<div class="error"><b>Firebase yapılandırması henüz ayarlanmadı.</b><br><br>Google ile giriş yapabilmek için <code>config/zinth.conf</code> dosyasındaki <code>[firebase]</code> bölümüne Firebase projenizin <code>api_key</code>, <code>auth_domain</code> ve <code>project_id</code> bilgilerini ekleyin, veya masaüstü uygulamasından e-posta/şifre ile kayıt olup giriş yapın.</div>
)html";

const char16_t kPageClose[] = uR"html(</div>
</body>
</html>
)html";

// The request is read before the first wait; the responder is this coroutine's own.
QCoro::Task<> completeSignIn(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth,
    std::shared_ptr<PendingSignInStore> store)
{
    // The steps run from cheap to costly: method, body, fields and state are checked before the
    // token is verified. Each refusal writes its answer and ends the coroutine.
    if (!checkMethod(request, Method::Post, responder))
        co_return;
    const Result<QJsonObject> body = readJsonBody(request, responder, {"state", "id_token"});
    if (!body)
        co_return;
    const QString state = stringField(*body, QStringLiteral("state"));
    const QString idToken = stringField(*body, QStringLiteral("id_token"));
    if (state.isEmpty() || idToken.isEmpty()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("state and id_token are required"));
        co_return;
    }
    // Only a state that init issued, not expired and not used; asked again after the wait, during which
    // another completion of the same state may have finished or the state expired.
    const auto refuseUnknownState = [&responder] {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("Unknown sign-in state"));
    };
    if (!store->isPending(state)) {
        refuseUnknownState();
        co_return;
    }
    // The coroutine is suspended here and other requests may run meanwhile. A failed verification
    // leaves the store untouched, so the same state can be tried again until it expires.
    const Result<User> user = co_await auth.verifyGoogleIdToken(idToken);
    if (!user) {
        writeError(responder, googleSignInFailureStatus(user.error()), user.error().code, user.error().message);
        co_return;
    }
    // Suppose two completions of one state both pass the first check. The first to resume stores
    // "done"; the second then finds the state no longer pending and is refused before it creates
    // another session.
    if (!store->isPending(state)) {
        refuseUnknownState();
        co_return;
    }
    // From the second check to the put below there is no further wait, so no other coroutine on
    // this thread can complete the state in between.
    const Result<SessionInfo> session = auth.createSession(user.value(), QString(), QString());
    if (!session) {
        writeError(responder, StatusCode::InternalServerError, session.error().code, session.error().message);
        co_return;
    }
    const QJsonObject result {{QStringLiteral("status"), QStringLiteral("done")},
        {QStringLiteral("token"), session->token}, {QStringLiteral("user"), session->user.toJson(true)}};
    // Replaces the pending entry, which ends the state for further completions and lets the
    // desktop's next poll collect the result. The entry gets a new storing time, so the desktop
    // has a full lifetime to fetch it, however late the browser finished.
    store->put(state, result);
    writeJson(responder, StatusCode::Ok, result);
}

} // namespace

// An empty clock selects the steady one. A clock passed in must not run backwards and must count
// in milliseconds, as its values are compared with kLifetimeMs.
PendingSignInStore::PendingSignInStore(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyNowMs))
{
}

void PendingSignInStore::put(const QString &state, const QJsonObject &entry)
{
    dropExpired();
    // An old slot of the same state must go first, along with its sequence in m_order. If a state
    // stored under 3 is stored again under 7, a leftover 3 would point at the new slot, and the
    // front of m_order would no longer be the oldest.
    remove(state);
    const quint64 sequence = m_nextSequence++;
    m_slots.insert(state, Slot {entry, m_clock(), sequence});
    m_order.emplace(sequence, state);
    // The new slot has the highest sequence, so entries leave from the oldest on. Such a state is
    // then unknown: completing it is refused, and polling it reads "pending".
    while (m_slots.size() > kCapacity)
        remove(m_order.begin()->second);
}

// A finished result is handed out once. The first call after completion returns "done" with the
// token and removes the slot; a later call with the same state gets "pending" again. An unknown,
// expired or empty state also reads as "pending", so a poller cannot tell these cases apart and
// needs its own time limit.
QJsonObject PendingSignInStore::collect(const QString &state)
{
    dropExpired();
    const auto it = m_slots.constFind(state);
    if (state.isEmpty() || it == m_slots.constEnd())
        return pendingEntry();
    // Copied before the removal, which destroys the slot that the iterator points to.
    const QJsonObject entry = it->entry;
    if (entry.value(QStringLiteral("status")).toString() == QLatin1String("done"))
        remove(state);
    return entry;
}

// False for a state that is unknown or expired and also for one already completed, so
// completeSignIn needs just this one question for all three.
bool PendingSignInStore::isPending(const QString &state)
{
    dropExpired();
    const auto it = m_slots.constFind(state);
    return it != m_slots.constEnd() && it->entry.value(QStringLiteral("status")).toString() == QLatin1String("pending");
}

// Counts after expired slots are dropped, so reading the size can itself shrink the store.
int PendingSignInStore::size()
{
    dropExpired();
    return int(m_slots.size());
}

void PendingSignInStore::dropExpired()
{
    // The time is read once, so all slots in this pass are measured against the same moment.
    const qint64 now = m_clock();
    // Storing order is also age order, so expired entries sit at the front.
    while (!m_order.empty()) {
        const QString oldest = m_order.begin()->second;
        // A slot lives while its age is below kLifetimeMs; at exactly that age it is dropped. The
        // first slot still alive ends the loop, since those behind it were stored no earlier.
        if (now - m_slots.value(oldest).storedAt < kLifetimeMs)
            break;
        remove(oldest);
    }
}

// The state is taken by value because put passes a reference into m_order, and the erase below
// destroys that very string.
void PendingSignInStore::remove(QString state)
{
    const auto it = m_slots.find(state);
    if (it == m_slots.end())
        return;
    // m_slots and m_order must always hold the same states, so both entries go together. The order
    // entry goes first because its key, the sequence, is read from the slot.
    m_order.erase(it->sequence);
    m_slots.erase(it);
}

// The API key and the auth domain decide which page appears. An empty project id alone still gives
// the sign-in button.
QString renderSignInPage(const FirebaseSettings &firebase, const QString &state)
{
    QString page = QString::fromUtf16(kPageHead);
    if (!firebase.apiKey.isEmpty() && !firebase.authDomain.isEmpty())
        // One multi-argument pass, so a value that contains "%2" is not substituted again.
        page += QString::fromUtf16(kSignInPart)
                    .arg(scriptStringValue(firebase.apiKey), scriptStringValue(firebase.authDomain),
                        scriptStringValue(firebase.projectId), scriptStringValue(state));
    else
        page += QString::fromUtf16(kConfigNotice);
    // Both variants need this end, as the head leaves the card, body and html elements open.
    page += QString::fromUtf16(kPageClose);
    return page;
}

// The store is shared by the init, complete and check handlers, each holding its own reference.
// The port is captured by reference and read on each init request, so it may be set after
// registration but must outlive the routes, as must the auth service. The Firebase settings are
// copied, so later changes to them do not reach the page.
void registerGoogleSignInRoutes(RouteTable &routes, AuthService &auth, std::shared_ptr<PendingSignInStore> store,
    const quint16 &listeningPort, const FirebaseSettings &firebase)
{
    routes.add(QStringLiteral("/api/v1/auth/google/init"),
        [store, &listeningPort](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkMethod(request, Method::Post, responder))
                return;
            const QString state = ids::uuidV4();
            // Stored before the answer goes out, so the state is already known when the browser or
            // the desktop comes back with it.
            store->put(state, pendingEntry());
            // The chained arg() calls fill the lowest placeholder first: the port takes %1, then
            // the state takes %2. This holds because a port number brings no new placeholder into
            // the text.
            const QString authUrl
                = QStringLiteral("http://127.0.0.1:%1/auth/google/login?state=%2").arg(listeningPort).arg(state);
            writeJson(
                responder, StatusCode::Ok, {{QStringLiteral("state"), state}, {QStringLiteral("authUrl"), authUrl}});
        });

    // A page for the browser: every method gets it.
    routes.add(QStringLiteral("/auth/google/login"),
        [firebase](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // The state is not looked up here, so the page also appears for an unknown or expired
            // one; the refusal comes only when the page posts to the complete route. Since this
            // text comes straight from the address, it must reach the script through
            // scriptStringValue.
            const QString state = getQueryParam(request, QStringLiteral("state"));
            QHttpHeaders headers;
            headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/html; charset=utf-8");
            responder.write(renderSignInPage(firebase, state).toUtf8(), headers, StatusCode::Ok);
        });

    routes.addAsync(QStringLiteral("/api/v1/auth/google/complete"),
        [store, &auth](const QHttpServerRequest &request, QHttpServerResponder responder) {
            // The responder is moved and the store pointer copied into the coroutine, which thus
            // keeps both alive across its wait.
            return completeSignIn(request, std::move(responder), auth, store);
        });

    routes.add(QStringLiteral("/api/v1/auth/google/check"),
        [store](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkMethod(request, Method::Get, responder))
                return;
            // The status is 200 whether the sign-in is finished or not; the client must look at
            // the "status" field. A "done" answer uses up the entry, so the client has to keep the
            // token from it.
            writeJson(responder, StatusCode::Ok, store->collect(getQueryParam(request, QStringLiteral("state"))));
        });
}

} // namespace zinth
