// The README's pictures: home, chats, the admin console's tabs, two settings views, the models page, a
// Markdown reply and a reply of coloured code in both themes, and the chat at the window's minimum size;
// each taken from a real window filled by a real backend, with a check that the page drew what it shows.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api
import "qrc:/qml/js/adminFormat.js" as AdminFormat

TestCase {
    id: testCase
    name: "Gallery"
    when: windowShown

    property var shell: null
    property string markdownConversation: ""
    property string codeConversation: ""
    // Replies as a model writes them; stored in place of the offline gateway's plain answers.
    readonly property string markdownReply: "## Dosyayı özetle\n\nBüyük bir dosya ~~tek seferde~~ parça parça okunur; "
        + "bellek `chunksize` ile sınırlı kalır.\n\n- **Adım 1:** dosyayı aç\n"
        + "- Adım 2: `pandas` ile oku\n  - satır satır, *parça parça*\n\n* [x] sütunları seç\n* [ ] özeti yaz\n\n"
        + "| Sütun | Tür | Boyut |\n|:---|:---:|---:|\n| ad | metin | 12 KB |\n| tutar | sayı | 8 KB |\n\n"
        + "> Ayrıntılar için [belgeler](https://zinth.invalid/belge) ya da https://zinth.invalid/sss.\n\n"
        + "```python\nimport pandas as pd\nfor part in pd.read_csv(\"veri.csv\", chunksize=10000):\n    print(part.describe())\n```\n\nHer parça ayrı özetlenir."
    readonly property string codeReply: "### Özel başlık çubuğu\n\n```cpp\n// Pencereyi çerçevesiz aç\n"
        + "auto *view = new QQuickView;\nview->setFlags(Qt::Window | Qt::FramelessWindowHint);\nview->show();\n```\n\n"
        + "Sürüklemek için başlık çubuğunda:\n\n```qml\nDragHandler {\n    target: null\n"
        + "    onActiveChanged: if (active) window.startSystemMove()\n}\n```\n\n"
        + "Ayar dosyası (bilinmeyen bir dil düz kalır):\n\n```zinthconf\nbaslik = 36\n```"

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

    // Whether the colour is drawn somewhere inside the item (every second pixel looked at).
    function drawsColour(image, item, colour) {
        var origin = item.mapToItem(shell.contentItem, 0, 0);
        for (var y = 0; y < item.height; y += 2) {
            for (var x = 0; x < item.width; x += 2) {
                if (Qt.colorEqual(image.pixel(Math.round(origin.x + x), Math.round(origin.y + y)), colour))
                    return true;
            }
        }
        return false;
    }

    // The console's other tabs: the month's usage, the users with one user's panel open, the audit log.
    function adminTabs(admin, theme, dark) {
        admin.showTab("usage");
        var usage = admin.usageTab;
        tryVerify(function () {
            return usage.pending === 0 && AdminFormat.seriesTotals(usage.series).requests === 6 && findChild(usage.modelTable, "modelRow_" + usage.modelTable.rankedEntries[0].model) !== null;
        }, 10000);
        var image = picture("gallery-admin-usage-" + theme);
        verifyBackground(image, dark);
        verify(drawsColour(image, usage.chart.graph, usage.chart.inputColour), "the day's input tokens are drawn as a bar");
        verify(drawsColour(image, usage.chart.graph, usage.chart.outputColour), "the day's output tokens are drawn on top");
        var modelRow = findChild(usage.modelTable, "modelRow_" + usage.modelTable.rankedEntries[0].model);
        verify(drawsColour(image, findChild(modelRow, "shareFill"), "#7c3aed"), "the model's share bar");

        admin.showTab("users");
        var users = admin.usersTab;
        tryVerify(function () {
            return users.rows.length === 5 && !users.loading && findChild(users.table, "usageRow_" + users.rows[4].userId) !== null;
        }, 10000);
        var ayse = users.rows.filter(function (r) {
            return r.name === "Ayşe Yılmaz";
        })[0];
        users.openPanel(ayse);
        tryVerify(function () {
            return users.panel.user !== null && users.panel.opened;
        }, 10000);
        image = picture("gallery-admin-users-" + theme);
        // The panel covers the page's right edge, under the title bar.
        verifyColour(image.pixel(shell.contentItem.width - 8, 60), dark ? "#14141c" : "#ffffff", "the panel's surface");
        verify(users.panel.background.mapToItem(shell.contentItem, 0, 0).y >= 38, "the title bar stays clear");
        var mine = findChild(users.table, "usageRow_" + shell.currentUser.id);
        verify(drawsColour(image, findChild(findChild(mine, "rowUsage"), "usageFill"), "#10b981"), "the administrator's usage bar");
        verify(drawsColour(image, findChild(users.panel.contentItem, "applyAllowance"), "#7c3aed"), "the panel's apply button");
        users.panel.close();
        tryVerify(function () {
            return !users.panel.visible;
        }, 5000);

        admin.showTab("audit");
        var audit = admin.auditTab;
        tryVerify(function () {
            return !audit.loading && audit.entries.length > 0 && findChild(audit.table, "auditRow_" + audit.entries[0].id) !== null;
        }, 10000);
        image = picture("gallery-admin-audit-" + theme);
        verifyBackground(image, dark);
        verify(drawsColour(image, findChild(admin, "adminTab_audit"), "#7c3aed"), "the chosen tab");
        admin.showTab("overview");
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
        codeConversation = find("chatPage").currentConversationId;
        verify(codeConversation !== "");
        chat("SQLite WAL modunda eşzamanlı okuma nasıl çalışır?");
        chat("Haftalık ekip raporu için taslak hazırla: tamamlanan işler, riskler ve plan");
        chat("Aylık token kotası nasıl hesaplanıyor?");
        chat("Python ile büyük bir CSV dosyasını özetle");
        chat("Büyük bir CSV dosyasını parça parça nasıl özetlerim?");
        markdownConversation = find("chatPage").currentConversationId;
        verify(markdownConversation !== "");
        verify(gallery.storeReply(markdownConversation, markdownReply));
        verify(gallery.storeReply(codeConversation, codeReply));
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
            return chats.conversations.length === 6 && !chats.loading && findChild(chats, "chatRow_" + chats.conversations[5].id) !== null;
        }, 10000);
        image = picture("gallery-chats-" + theme);
        verifyBackground(image, data.dark);
        var first = findChild(chats, "chatRow_" + chats.conversations[0].id);
        verify(first.title.length > 0);

        var admin = find("adminPage");
        shell.navigate("admin");
        tryVerify(function () {
            return admin.userList.length === 5 && admin.stats.total_requests === 6;
        }, 10000);
        compare(admin.errorText, "");
        image = picture("gallery-admin-" + theme);
        verifyBackground(image, data.dark);
        var row = findChild(admin, "userRow_" + shell.currentUser.id);
        verifyColour(pixelAt(image, row, admin.userTable.columnX(0) + 6, row.height / 2), "#7c3aed", "an avatar");
        adminTabs(admin, theme, data.dark);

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

    function rectOf(item) {
        var p = item.mapToItem(shell.contentItem, 0, 0);
        return Qt.rect(p.x, p.y, item.width, item.height);
    }

    function overlaps(a, b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    }

    function findAll(item, name) {
        var found = [];
        if (item.objectName === name)
            found.push(item);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(findAll(item.children[i], name));
        return found;
    }

    function openReply(conversation, codeBlocks) {
        var page = find("chatPage");
        shell.newChat();
        shell.openConversation(conversation, "");
        tryVerify(function () {
            return page.messages.count === 2 && page.currentConversationId === conversation;
        }, 10000);
        tryVerify(function () {
            return page.messageList.atYEnd && findAll(page.messageList.itemAtIndex(1), "codeBlock").length === codeBlocks;
        }, 10000, "the conversation opens at its end, with its code blocks");
        return page;
    }

    function openMarkdownReply() {
        return openReply(markdownConversation, 1);
    }

    function test_markdown_reply_data() {
        return test_pictures_data();
    }

    function test_markdown_reply(data) {
        shell.darkTheme = data.dark;
        var page = openMarkdownReply();
        var row = page.messageList.itemAtIndex(1);
        var image = picture("gallery-chat-markdown-" + (data.dark ? "dark" : "light"));
        verifyBackground(image, data.dark);
        var theme = shell.theme;
        var code = findAll(row, "codeBlock")[0];
        compare(findChild(code, "codeLanguage").text, "python");
        compare(findChild(code, "codeText").font.family, findChild(row, "messageBubble").monospaceFamily);
        compare(code.highlighter.definitionName, "Python");
        verifyColour(pixelAt(image, code, code.width / 2, code.height - 4), theme.replyCodeBackground, "the code block's own background");
        var bar = findAll(row, "quoteBar");
        compare(bar.length, 1);
        verifyColour(pixelAt(image, bar[0], 1, bar[0].height / 2), theme.replyQuoteBar, "the quote's bar");
        // The html the renderer gave each piece (a selectable piece writes its own back as its text).
        var html = findAll(row, "markdownText").map(function (t) {
            return t.html;
        }).join("\n");
        ["<s>tek seferde</s>", "background-color:" + theme.replyInlineCode, "<li class=\"checked\">", "<table",
            "href=\"https://zinth.invalid/belge\" style=\"color:" + theme.linkColor, "href=\"https://zinth.invalid/sss\""].forEach(function (part) {
            verify(html.indexOf(part) >= 0, "drawn as formatting: " + part);
        });
        // Heading, paragraph, two lists, table, quote, code and paragraph: pieces apart from each other.
        compare(findAll(row, "replyContent")[0].blocks.count, 8);
    }

    function test_code_reply_data() {
        return test_pictures_data();
    }

    function test_code_reply(data) {
        shell.darkTheme = data.dark;
        var page = openReply(codeConversation, 3);
        var row = page.messageList.itemAtIndex(1);
        var image = picture("gallery-chat-code-" + (data.dark ? "dark" : "light"));
        verifyBackground(image, data.dark);
        var blocks = findAll(row, "codeBlock");
        compare(blocks.map(function (b) {
            return b.highlighter.definitionName;
        }), ["C++", "QML", ""]);
        for (var i = 0; i < blocks.length; ++i)
            compare(blocks[i].highlighter.themeName, shell.theme.replyCodeTheme);
        // The comment and the keyword have colours of their own; the unknown language has none.
        verify(blocks[0].highlighter.colourAt(0) !== "");
        var keyword = blocks[0].code.indexOf("auto");
        verify(blocks[0].highlighter.colourAt(keyword) !== "", "the keyword has a colour");
        verify(blocks[0].highlighter.colourAt(0) !== blocks[0].highlighter.colourAt(keyword), "comment and keyword differ");
        compare(blocks[2].highlighter.colourAt(0), "");
    }

    function test_minimum_size() {
        shell.darkTheme = false;
        shell.width = shell.minimumWidth;
        shell.height = shell.minimumHeight;
        tryVerify(function () {
            return shell.contentItem.width === 1100 && shell.contentItem.height === 740;
        }, 10000);
        var page = openMarkdownReply();
        page.composer.setText("Kısa bir soru");
        var image = picture("gallery-chat-minimum");
        verifyBackground(image, false);
        var send = findChild(page.composer, "sendButton");
        var help = find("helpButton");
        verify(send.visible && help.visible);
        verify(!overlaps(rectOf(send), rectOf(help)), "the help button leaves the send button free");

        var menu = page.composer.securityMenu;
        menu.open();
        tryCompare(menu, "opened", true, 5000);
        waitForRendering(shell.contentItem);
        var descriptions = findAll(menu.contentItem, "menuDescription");
        compare(descriptions.length, 3);
        for (var i = 0; i < descriptions.length; ++i) {
            var d = descriptions[i];
            verify(!d.truncated, d.text);
            var inRow = d.mapToItem(d.parent.parent, 0, 0);
            verify(inRow.y + d.height <= d.parent.parent.height, "the row holds its whole description: " + d.text);
        }
        picture("gallery-chat-minimum-menu");
        menu.close();
        page.composer.setText("");

        shell.navigate("home");
        var home = find("homePage");
        home.workspacePopup.open();
        tryCompare(home.workspacePopup, "opened", true, 5000);
        var search = findChild(home.workspacePopup.contentItem, "workspaceSearch");
        placeholder.font = search.font;
        placeholder.text = search.placeholderText;
        verify(placeholder.width <= search.width - search.leftPadding - search.rightPadding, "the whole placeholder fits");
        home.workspacePopup.close();

        shell.width = 1440;
        shell.height = 920;
    }

    TextMetrics {
        id: placeholder
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
