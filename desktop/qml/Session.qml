// The session with the backend: the development sign-in with its retries, the liveness check that also
// renews a lost session, and the quota refresh. Nothing of it is written anywhere; every start begins
// signed out.
import QtQuick
import "js/api.js" as Api

QtObject {
    id: session

    property string sessionToken: ""
    property var currentUser: null
    // The backend answers and the session works.
    property bool backendOnline: false
    property bool signingIn: false
    readonly property bool requiresLogin: typeof zinthMode !== "undefined" && zinthMode === "login"
    property int devSignInRetries: 0
    readonly property string devEmail: "dev@zinth.local"
    readonly property string devName: "ZINTH Developer"
    // The signed-in user's monthly allowance as the backend last reported it (null before that).
    property var quota: null
    // Whether the backend lets this session into the admin console: an admin route answered 200.
    // The stored role plays no part; the backend's administrator list alone decides.
    property bool adminAccess: false
    // The liveness check on its way, until it is answered.
    property var pendingCheck: null

    // A sign-in was accepted (token and user are already set).
    signal accepted
    // The development sign-in gave up; the text says why.
    signal failed(string message)
    // The session is gone and the sign-in dialog has to ask for a new one.
    signal loginNeeded

    // Every request answered 401 for the current token ends the session once and renews it.
    readonly property var unauthorizedHandler: function (token) {
        session.sessionRefused(token);
    }

    // A request that did not reach the backend shows the window offline at once; the liveness check
    // brings it back.
    readonly property var unreachableHandler: function () {
        session.backendOnline = false;
    }

    Component.onCompleted: {
        Api.setUnauthorizedHandler(unauthorizedHandler);
        Api.setUnreachableHandler(unreachableHandler);
    }
    Component.onDestruction: {
        if (Api.unauthorizedHandler === unauthorizedHandler)
            Api.setUnauthorizedHandler(null);
        if (Api.unreachableHandler === unreachableHandler)
            Api.setUnreachableHandler(null);
    }

    function acceptSession(token, user) {
        sessionToken = token;
        currentUser = user;
        backendOnline = true;
        accepted();
        refreshQuota();
        refreshAdminAccess();
    }

    function refreshAdminAccess() {
        adminAccess = false;
        var token = sessionToken;
        if (!token)
            return;
        Api.get("/admin/users?limit=1", token, function (error, data, status) {
            if (token === sessionToken)
                adminAccess = status === 200;
        });
    }

    function start() {
        if (!requiresLogin)
            signIn();
    }

    // Asks the backend for the quota snapshot; callback(snapshot or null) when the answer is there.
    function refreshQuota(callback) {
        if (!sessionToken) {
            if (callback)
                callback(null);
            return;
        }
        Api.get("/quota", sessionToken, function (error, data) {
            if (!session)
                return;
            if (!error && data)
                quota = data;
            if (callback)
                callback(error ? null : data);
        });
    }

    function signIn() {
        if (signingIn)
            return;
        signingIn = true;
        Api.post("/auth/dev", "", {
            "email": devEmail,
            "name": devName,
            "picture": ""
        }, function (error, data, status) {
            // An answer can outlive the window (tests close it at once).
            if (!session)
                return;
            signingIn = false;
            if (error) {
                if (status === 0 && devSignInRetries < 5) {
                    devSignInRetries += 1;
                    devRetryTimer.restart();
                } else {
                    failed(error);
                }
                return;
            }
            devSignInRetries = 0;
            if (!data || !data.token) {
                failed("HTTP " + status);
                return;
            }
            acceptSession(data.token, data.user ? data.user : null);
        });
    }

    // A new session: the development mode signs in by itself, the login mode asks through the dialog.
    function recover() {
        if (requiresLogin) {
            loginNeeded();
            return;
        }
        if (signingIn || devRetryTimer.running)
            return;
        devSignInRetries = 0;
        signIn();
    }

    function sessionRefused(token) {
        if (token === "" || token !== sessionToken)
            return;
        sessionToken = "";
        backendOnline = false;
        recover();
    }

    // The liveness check: online only with a session the backend accepts; a backend that answers
    // while there is no session gets a new one.
    function checkBackend() {
        // A check still unanswered a whole interval later: the backend holds its connections without
        // answering, which the window cannot use either.
        if (pendingCheck !== null) {
            var stale = pendingCheck;
            pendingCheck = null;
            stale.abort();
            backendOnline = false;
        }
        var token = sessionToken;
        var check = Api.get("/auth/me", token, function (error, data, status) {
            if (pendingCheck === check)
                pendingCheck = null;
            if (!session || token !== sessionToken)
                return;
            backendOnline = status >= 200 && status <= 299 && token !== "";
            if (status !== 0 && token === "")
                recover();
        });
        pendingCheck = check;
    }

    property Timer devRetryTimer: Timer {
        interval: 1000
        repeat: false
        onTriggered: session.signIn()
    }

    // Signed in, a backend that went away shows within two seconds; without a session the check only
    // looks now and then whether a sign-in is worth trying.
    property Timer livenessTimer: Timer {
        interval: session.sessionToken !== "" ? 2000 : 15000
        repeat: true
        running: true
        triggeredOnStart: true
        onTriggered: session.checkBackend()
    }
}
