// The settings page: categories, the simple categories' switches and toasts, the own views, and the pond.
import QtQuick
import QtTest
import "qrc:/qml/js/api.js" as Api

ShellFixture {
    id: testCase
    name: "Settings"
    when: windowShown

    function showSettings(shell) {
        var page = child(shell, "settingsPage");
        shell.navigate("settings");
        verify(page.visible);
        waitForRendering(page);
        return page;
    }

    function textsIn(item) {
        var found = [];
        var glyph = /^[\ue000-\uf8ff]$/;
        if (item.hasOwnProperty("font") && typeof item.text === "string" && item.visible && !glyph.test(item.text))
            found.push(item.text);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(textsIn(item.children[i]));
        return found;
    }

    function switchesIn(page) {
        var rows = [];
        function walk(item) {
            if (item.objectName && item.objectName.indexOf("switch_") === 0)
                rows.push(item);
            for (var i = 0; i < item.children.length; ++i)
                walk(item.children[i]);
        }
        walk(page.content.item);
        return rows;
    }

    function positions(page) {
        return switchesIn(page).map(function (row) {
            return [row.label, row.checked];
        });
    }

    function test_header_and_categories() {
        var shell = createShell();
        shell.navigate("models");
        var page = showSettings(shell);
        var title = findChild(page, "settingsTitle");
        compare(page.currentCategory, "General");
        compare(title.text, "Settings  •  General");
        mouseClick(findChild(page, "category_Git"));
        compare(page.currentCategory, "Git");
        compare(title.text, "Settings  •  Git");
        mouseClick(findChild(page, "settingsBack"));
        compare(shell.currentPage, "models");
    }

    function test_general_view() {
        var shell = createShell();
        var page = showSettings(shell);
        compare(textsIn(page.content.item).slice(0, 1), ["General Settings"]);
        compare(positions(page), [["Allow input while task is running", true], ["Silently skip confirmation dialogs", false], ["Enable prompt auto-suggestions", true], ["Thinking and reasoning process display", true], ["Goal-driven background execution", true]]);
        verify(textsIn(page.content.item).indexOf("Tasks & Tools") >= 0);
    }

    function test_generic_category_switch_toast_and_memory() {
        var shell = createShell();
        var page = showSettings(shell);
        page.select("Git");
        waitForRendering(page);
        var texts = textsIn(page.content.item);
        compare(texts[0], "Git");
        compare(texts[1], "Depo işlemleri, dal adları ve commit mesajları.");
        var before = positions(page);
        compare(before.length, 3);
        var first = switchesIn(page)[0];
        mouseClick(first.toggle);
        compare(toastOf(shell).text, "Git" + ": " + "Güncellendi");
        compare(first.checked, !before[0][1]);
        // Another category, another page, and back: the switch is where it was left.
        page.select("Network");
        waitForRendering(page);
        compare(positions(page), [["Yerel arka uç bağlantısını otomatik yenile", true], ["Sistem proxy ayarlarını kullan", false]]);
        // The page names the backend's address in use, not a built-in one.
        compare(textsIn(page.content.item)[1], "Yerel sunucu (" + Api.backendAddress() + ") ve ağ proxy ayarları.");
        verify(Api.backendAddress() !== "127.0.0.1:8080");
        shell.navigate("home");
        page = showSettings(shell);
        page.select("Git");
        waitForRendering(page);
        var after = positions(page);
        compare(after[0], [before[0][0], !before[0][1]]);
        compare(after.slice(1), before.slice(1));
    }

    function test_category_without_entry() {
        var shell = createShell();
        var page = showSettings(shell);
        page.select("Telemetry");
        waitForRendering(page);
        var texts = textsIn(page.content.item);
        compare(texts.slice(0, 2), ["Telemetry", "Bu kategoriye ait tercihler aşağıdan düzenlenebilir."]);
        compare(positions(page), [["Otomatik senkronizasyon", true]]);
    }

    function test_task_monitor_view() {
        var shell = createShell();
        var page = showSettings(shell);
        page.select("Task monitor");
        waitForRendering(page);
        compare(page.taskMonitorMode, "Fix (Docked)");
        var floating = findChild(page.content.item, "mode_Floating Window");
        verify(!floating.selected);
        mouseClick(floating);
        compare(page.taskMonitorMode, "Floating Window");
        verify(floating.selected);
        verify(!findChild(page.content.item, "mode_Fix (Docked)").selected);
        compare(positions(page), [["Show subagent activities & tool execution", true], ["Display file diffs in real time", true]]);
    }

    function test_appearance_language_theme_and_design() {
        var shell = createShell();
        var page = showSettings(shell);
        mouseClick(findChild(page, "category_Appearance"));
        waitForRendering(page);
        var view = page.content.item;
        verify(findChild(view, "language_tr").current);
        for (var i = 0; i < shell.languages.length; ++i)
            verify(findChild(view, "language_" + shell.languages[i].code) !== null, shell.languages[i].code);
        var english = findChild(view, "language_en");
        mouseClick(english);
        compare(shell.appLanguage, "en");
        compare(toastOf(shell).text, "Language: English");
        verify(english.current);
        verify(!findChild(view, "language_tr").current);
        compare(child(shell, "sidebar_chats").label, "Chats");
        // The category names are English whatever the language.
        compare(textsIn(findChild(page, "category_Appearance")), ["Appearance"]);
        mouseClick(findChild(view, "language_ja"));
        compare(child(shell, "sidebar_settings").label, "設定");
        compare(textsIn(findChild(page, "category_General")), ["General"]);

        var theme = findChild(view, "themeButton");
        compare(theme.label, "Pure Light (Saf Beyaz)");
        mouseClick(theme);
        compare(shell.darkTheme, true);
        compare(theme.label, "Pure Dark (Saf Siyah)");
        mouseClick(theme);
        compare(shell.darkTheme, false);

        var design = child(shell, "designModal");
        mouseClick(findChild(view, "designButton"));
        tryCompare(design, "opened", true, 2000);
    }

    function test_computer_use_and_mobile_views() {
        var shell = createShell();
        var page = showSettings(shell);
        page.select("Computer use");
        waitForRendering(page);
        var texts = textsIn(page.content.item);
        compare(texts[0], "Computer Use & Browser Automation");
        verify(texts.indexOf("Allow ZINTH AI to click, type, and automate browser tasks via Chrome Extension") >= 0);
        verify(texts.indexOf("AppShot Global Shortcut:") >= 0);
        verify(texts.indexOf("Ctrl + Ctrl") >= 0);
        compare(positions(page), [["Enable Computer Use", true]]);
        page.select("Mobile");
        waitForRendering(page);
        texts = textsIn(page.content.item);
        compare(texts[0], "Mobile Remote Control");
        verify(texts.indexOf("📱 QR CODE\nScan to Connect") >= 0);
        verify(texts.indexOf("ZINTH Mobile App for iOS & Android") >= 0);
        verify(texts.indexOf("Control local tasks, review diffs, dictate prompts, and receive instant push notifications.") >= 0);
        compare(positions(page), [["Enable remote control:", true]]);
    }

    function test_pond_runs_only_while_shown() {
        var shell = createShell();
        var page = showSettings(shell);
        page.select("Qlayground");
        waitForRendering(page);
        var pond = findChild(page.content.item, "duckPond");
        compare(textsIn(page.content.item).slice(0, 2), ["Qlayground  •  Interactive Duck Pond", "Click on the pond to create water ripples and make the duck bob and swim!"]);
        verify(pond.running);
        compare(findChild(pond, "pondTimer").interval, 20);
        tryVerify(function () {
            return pond.waveTime > 0.2;
        }, 3000, "the waves move");
        shell.navigate("home");
        verify(!pond.running);
        var frozen = pond.waveTime;
        wait(200);
        compare(pond.waveTime, frozen);
        page = showSettings(shell);
        verify(pond.running);
        page.select("General");
        verify(!page.playgroundShown);
    }

    function test_pond_steps() {
        var shell = createShell();
        var page = showSettings(shell);
        page.select("Qlayground");
        waitForRendering(page);
        var pond = findChild(page.content.item, "duckPond");
        shell.navigate("home");
        verify(!pond.running);
        pond.waveTime = 0;
        compare(pond.duckY, 180);
        compare(pond.waterY(0), 180);
        pond.tick();
        compare(pond.waveTime, 0.05);
        compare(pond.waterY(100), 180 + 6 * Math.sin(0.02 * 100 + 2 * 0.05));
        compare(pond.duckY, 180 + 8 * Math.sin(3 * 0.05));

        pond.duckX = 100;
        pond.poke(300, 200);
        compare(pond.duckX, 160, "30 % of the way to the click");
        compare(pond.ripples.length, 1);
        compare(pond.ripples[0].x, 300);
        compare(pond.ripples[0].y, 200);
        compare(pond.ripples[0].radius, 4);
        compare(pond.ripples[0].opacity, 0.9);
        pond.tick();
        fuzzyCompare(pond.ripples[0].opacity, 0.88, 1e-9);
        for (var i = 0; i < 43; ++i)
            pond.tick();
        compare(pond.ripples.length, 1, "still fading after 44 steps");
        pond.tick();
        compare(pond.ripples.length, 0, "gone once faded out");
        compare(pond.duckX, 160, "the duck stays where it swam to");
    }
}
