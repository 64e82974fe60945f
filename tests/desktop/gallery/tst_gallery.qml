// The README's pictures: home, chats, admin, two settings views and the models page in both themes, each
// taken from a real window filled by a real backend, with a check that the page drew what it shows.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api

TestCase {
    id: testCase
    name: "Gallery"
    when: windowShown

    property var shell: null

    function find(name) {
        return findChild(shell.contentItem, name);
    }

    function signInOther(email, name) {
        var done = false;
        Api.post("/auth/dev", "", {
            "email": email,
            "name": name,
            "picture": ""
        }, function (error) {
            verify(!error, error);
            done = true;
        });
        tryVerify(function () {
            return done;
        }, 10000);
    }

    function chat(text) {
        var page = find("chatPage");
        shell.newChat();
        shell.openChat(text);
        tryCompare(page, "isStreaming", false, 30000);
    }

    // The window's picture with the pointer parked over the sidebar's empty middle, where nothing reacts.
    function picture(name) {
        mouseMove(shell.contentItem, 120, 560);
        wait(250);
        waitForRendering(shell.contentItem);
        var image = grabImage(shell.contentItem);
        image.save(gallery.outputDir + "/" + name + ".png");
        return image;
    }

    function pixelAt(image, item, x, y) {
        var point = item.mapToItem(shell.contentItem, x, y);
        return image.pixel(Math.round(point.x), Math.round(point.y));
    }

    function verifyColour(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " instead of " + expected);
    }

    function verifyBackground(image, dark) {
        // Just under the title bar at the right edge nothing but the window is drawn.
        verifyColour(image.pixel(shell.contentItem.width - 8, 60), dark ? "#0b0b10" : "#ffffff", "window background");
    }

    function initTestCase() {
        // One window for every picture: the data made here is what they all show.
        shell = shellComponent.createObject(testCase);
        tryVerify(function () {
            return shell.sessionToken !== "" && shell.quota !== null;
        }, 15000);
        signInOther("ayse.yilmaz@zinth.local", "Ayşe Yılmaz");
        signInOther("mert.demir@zinth.local", "Mert Demir");
        signInOther("zeynep.kaya@zinth.local", "Zeynep Kaya");
        signInOther("can.ozturk@zinth.local", "Can Öztürk");
        chat("Qt Quick ile çerçevesiz pencereye özel başlık çubuğu nasıl yapılır?");
        chat("SQLite WAL modunda eşzamanlı okuma nasıl çalışır?");
        chat("Haftalık ekip raporu için taslak hazırla: tamamlanan işler, riskler ve plan");
        chat("Aylık token kotası nasıl hesaplanıyor?");
        chat("Python ile büyük bir CSV dosyasını özetle");
        tryVerify(function () {
            return shell.quota.used > 0;
        }, 10000);
    }

    function cleanupTestCase() {
        if (shell)
            shell.destroy();
    }

    function test_pictures_data() {
        return [
            {
                "tag": "light",
                "dark": false
            },
            {
                "tag": "dark",
                "dark": true
            }
        ];
    }

    function test_pictures(data) {
        shell.darkTheme = data.dark;
        var theme = data.dark ? "dark" : "light";

        shell.navigate("home");
        var grid = find("activityGrid");
        var image = picture("gallery-home-" + theme);
        verifyBackground(image, data.dark);
        verifyColour(pixelAt(image, grid.cellAt(0, 0), 5, 5), data.dark ? "#1a1a24" : "#ebedf0", "an empty day");
        verifyColour(pixelAt(image, grid.cellAt(5, 6), 5, 5), data.dark ? "#39d353" : "#216e39", "a busy day");

        var chats = find("chatsPage");
        shell.navigate("chats");
        tryVerify(function () {
            return chats.conversations.length === 5 && !chats.loading && findChild(chats, "chatRow_" + chats.conversations[4].id) !== null;
        }, 10000);
        image = picture("gallery-chats-" + theme);
        verifyBackground(image, data.dark);
        var first = findChild(chats, "chatRow_" + chats.conversations[0].id);
        verify(first.title.length > 0);

        var admin = find("adminPage");
        shell.navigate("admin");
        tryVerify(function () {
            return admin.userList.length === 5 && admin.stats.total_requests === 5;
        }, 10000);
        compare(admin.errorText, "");
        image = picture("gallery-admin-" + theme);
        verifyBackground(image, data.dark);
        var row = findChild(admin, "userRow_" + shell.currentUser.id);
        verifyColour(pixelAt(image, row, admin.userTable.columnX(0) + 6, row.height / 2), "#7c3aed", "an avatar");

        var settings = find("settingsPage");
        shell.navigate("settings");
        settings.select("Appearance");
        image = picture("gallery-settings-appearance-" + theme);
        verifyBackground(image, data.dark);
        var tile = findChild(settings.content.item, "language_tr");
        verifyColour(pixelAt(image, tile, 1, tile.height / 2), "#7c3aed", "the current language's frame");

        settings.select("Qlayground");
        var pond = findChild(settings.content.item, "duckPond");
        tryVerify(function () {
            return pond.waveTime > 0.5;
        }, 5000, "the pond moves while shown");
        pond.poke(pond.width * 0.3, 230);
        wait(120);
        pond.poke(pond.width * 0.62, 250);
        image = picture("gallery-settings-qlayground-" + theme);
        verifyBackground(image, data.dark);
        verifyColour(pixelAt(image, pond, pond.duckX + 20, pond.duckY - 34), "#facc15", "the duck's head");

        shell.navigate("models");
        var models = find("modelsPage");
        image = picture("gallery-models-" + theme);
        verifyBackground(image, data.dark);
        var auto = findChild(models, "model_AUTO");
        verifyColour(pixelAt(image, auto, auto.width / 2, 1), "#7c3aed", "the chosen model's frame");
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
