// The secondary pages: the model choice reaching the chat request, drafts, sends, toasts and notifications.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Pages"
    when: windowShown

    function frame(object) {
        return "data: " + JSON.stringify(object) + "\n\n";
    }

    function answerStream() {
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "done",
            "conversation_id": "c-1",
            "content": "Tamam",
            "reasoning": "",
            "tool_calls": [],
            "input_tokens": 3,
            "output_tokens": 2,
            "estimated": false,
            "finish_reason": "stop",
            "model": "ZINTH-1",
            "provider": "ambrel"
        }), 10);
    }

    function streamBodies() {
        return fakeServer.requests().filter(function (r) {
            return r.path === "/chat/stream";
        }).map(function (r) {
            return JSON.parse(r.body);
        });
    }

    function show(shell, registryName, objectName) {
        var page = child(shell, objectName);
        shell.navigate(registryName);
        verify(page.visible, registryName);
        waitForRendering(page);
        return page;
    }

    function press(page, name) {
        var control = findChild(page, name);
        verify(control !== null, name);
        mouseClick(control);
    }

    function pressEntry(page, name) {
        var entry = findChild(page, name);
        verify(entry !== null, name);
        mouseClick(findChild(entry, "entryButton"));
    }

    // A draft opens an empty chat with the text in its composer and sends nothing.
    function verifyDraft(shell, text) {
        var chat = child(shell, "chatPage");
        compare(shell.currentPage, "chat");
        compare(chat.composer.text, text);
        compare(chat.messages.count, 0);
        wait(50);
        compare(streamBodies().length, 0);
    }

    function verifySent(shell, text) {
        var chat = child(shell, "chatPage");
        compare(shell.currentPage, "chat");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(chat.messages.get(0).content, text);
        compare(streamBodies().pop().content, text);
    }

    function test_model_choice_reaches_the_next_request() {
        answerStream();
        var shell = createShell();
        var page = show(shell, "models", "modelsPage");
        var coder = findChild(page, "model_ZINTH-1 Coder");
        verify(findChild(page, "model_AUTO").selected);
        mouseClick(findChild(coder, "chooseButton"));
        compare(shell.selectedModel, "ZINTH-1 Coder");
        compare(toastOf(shell).text, "ZINTH-1 Coder" + " seçildi");
        verify(coder.selected);
        verify(coder.highlighted);
        verify(!findChild(page, "model_AUTO").selected);
        compare(findChild(coder, "chooseButton").label, "Seçildi");
        compare(child(shell, "homePage").composer.selectedModelName, "ZINTH-1 Coder");
        compare(child(shell, "chatPage").composer.selectedModelName, "ZINTH-1 Coder");
        shell.openChat("Bir fonksiyon yaz");
        tryCompare(child(shell, "chatPage"), "isStreaming", false, 5000);
        compare(streamBodies()[0].profile_id, "zinth-1-coder");
    }

    function test_projects_page() {
        var shell = createShell();
        var page = show(shell, "projects", "projectsPage");
        compare(page.currentFolder, "D:/zinth");
        var before = shell.notifications.count;
        page.useFolder("file:///D:/work/app");
        compare(page.currentFolder, "D:/work/app");
        compare(findChild(page, "currentFolder").text, "D:/work/app");
        compare(toastOf(shell).text, "Çalışma alanı değiştirildi: D:/work/app");
        compare(shell.notifications.count, before + 1);
        compare(shell.notifications.get(0).text, "Yeni çalışma alanı bağlandı: D:/work/app");
        compare(shell.notifications.get(0).level, "success");
        mouseClick(findChild(page, "project_zinth-backend"));
        compare(page.currentFolder, "D:/zinth/backend");
        compare(toastOf(shell).text, "zinth-backend aktif çalışma alanı olarak seçildi");
        mouseClick(findChild(findChild(page, "file_README.md"), "addToChat"));
        verifyDraft(shell, "Bu dosyayı analiz et: D:/zinth/backend/README.md\n\n");
    }

    function test_skills_page() {
        var shell = createShell();
        var page = show(shell, "skills", "skillsPage");
        compare(page.importDialog.title, "Claude Skill Dosyası Seç (SKILL.md / zip)");
        compare(page.importDialog.nameFilters, ["Skill Dosyaları (*.md *.zip *.json)", "Tüm Dosyalar (*)"]);
        compare(page.skills.length, 5);
        var before = shell.notifications.count;
        page.imported("file:///C:/Users/ayse/skills/SKILL.md");
        compare(toastOf(shell).text, "Claude Skill başarıyla yüklendi ve aktif edildi!");
        compare(shell.notifications.count, before + 1);
        compare(shell.notifications.get(0).text, "Yeni yetenek içe aktarıldı: C:/Users/ayse/skills/SKILL.md");
        compare(shell.notifications.get(0).level, "success");
        pressEntry(page, "skill_Kod İnceleyici");
        verifyDraft(shell, "Lütfen şu skill yeteneğini kullanarak çalış: Kod İnceleyici\n\n");
    }

    function test_toast_only_pages_data() {
        return [
            {
                "tag": "mcp add",
                "page": "mcp",
                "object": "mcpPage",
                "control": "addServer",
                "toast": "Yeni MCP sunucusu eklendi"
            },
            {
                "tag": "mcp import",
                "page": "mcp",
                "object": "mcpPage",
                "control": "importJson",
                "toast": "Claude Desktop yapılandırması başarıyla senkronize edildi"
            },
            {
                "tag": "connector add",
                "page": "connectors",
                "object": "connectorsPage",
                "control": "addConnector",
                "toast": "Yeni bağlayıcı ekleme arayüzü"
            },
            {
                "tag": "connector settings",
                "page": "connectors",
                "object": "connectorsPage",
                "entry": "connector_Slack",
                "toast": "Slack ayarları açıldı"
            },
            {
                "tag": "plugin update",
                "page": "plugins",
                "object": "pluginsPage",
                "entry": "plugin_Test Koşucusu",
                "toast": "Test Koşucusu güncellendi"
            },
            {
                "tag": "extensions add",
                "page": "extensions",
                "object": "extensionsPage",
                "control": "addPlugins",
                "toast": "Özel eklenti ekleme açıldı"
            },
            {
                "tag": "extensions refresh",
                "page": "extensions",
                "object": "extensionsPage",
                "control": "refreshButton",
                "toast": "Yenilendi"
            },
            {
                "tag": "new automation",
                "page": "automations",
                "object": "automationsPage",
                "control": "newAutomation",
                "toast": "Yeni otomasyon sihirbazı açıldı"
            },
            {
                "tag": "automations refresh",
                "page": "automations",
                "object": "automationsPage",
                "control": "refreshButton",
                "toast": "Yenilendi"
            },
            {
                "tag": "knowledge create",
                "page": "knowledge",
                "object": "knowledgePage",
                "control": "emptyStateButton",
                "toast": "Bilgi Bankası Sihirbazı Başlatıldı"
            },
            {
                "tag": "knowledge refresh",
                "page": "knowledge",
                "object": "knowledgePage",
                "control": "refreshButton",
                "toast": "Yenilendi"
            },
            {
                "tag": "wiki refresh",
                "page": "repo_wiki",
                "object": "repoWikiPage",
                "control": "refreshButton",
                "toast": "Yenilendi"
            },
            {
                "tag": "sites refresh",
                "page": "sites",
                "object": "sitesPage",
                "control": "refreshButton",
                "toast": "Yenilendi"
            },
            {
                "tag": "attention refresh",
                "page": "attention",
                "object": "attentionPage",
                "control": "refreshButton",
                "toast": "Güncellendi"
            }
        ];
    }

    function test_toast_only_pages(data) {
        var shell = createShell();
        var page = show(shell, data.page, data.object);
        if (data.control)
            press(page, data.control);
        else
            pressEntry(page, data.entry);
        compare(toastOf(shell).text, data.toast);
        compare(toastOf(shell).isError, false);
        compare(shell.currentPage, data.page, "a toast leaves the page where it is");
        compare(streamBodies().length, 0);
    }

    function test_drafts_data() {
        return [
            {
                "tag": "new agent",
                "page": "agents",
                "object": "agentsPage",
                "control": "startAgent",
                "draft": "Ajan Görevi: Lütfen şu otonom görevi adım adım planlayıp yerine getir:\n\n"
            },
            {
                "tag": "agent type",
                "page": "agents",
                "object": "agentsPage",
                "entry": "agentType_Kodlayıcı Ajan",
                "draft": "Kodlayıcı Ajan ile şu görevi başlatmak istiyorum: "
            }
        ];
    }

    function test_drafts(data) {
        var shell = createShell();
        var page = show(shell, data.page, data.object);
        if (data.control)
            press(page, data.control);
        else
            pressEntry(page, data.entry);
        verifyDraft(shell, data.draft);
    }

    function test_sends_data() {
        return [
            {
                "tag": "create with ZINTH",
                "page": "automations",
                "object": "automationsPage",
                "control": "createWithZinth",
                "message": "Bana yeni bir otomasyon görevi oluştur."
            },
            {
                "tag": "use template",
                "page": "automations",
                "object": "automationsPage",
                "entry": "template_Nightly test run",
                "message": "Lütfen şu şablonu kullanarak otomasyonu başlat: Nightly test run"
            },
            {
                "tag": "create site",
                "page": "sites",
                "object": "sitesPage",
                "control": "createSite",
                "message": "Lütfen benim için modern bir web sitesi projesi oluştur."
            }
        ];
    }

    function test_sends(data) {
        answerStream();
        var shell = createShell();
        var page = show(shell, data.page, data.object);
        if (data.control)
            press(page, data.control);
        else
            pressEntry(page, data.entry);
        verifySent(shell, data.message);
    }

    function test_extensions_install_once() {
        var shell = createShell();
        var page = show(shell, "extensions", "extensionsPage");
        compare(page.extensions.length, 6);
        pressEntry(page, "extension_Docker Compose");
        compare(toastOf(shell).text, "Docker Compose zaten yüklü");
        pressEntry(page, "extension_Figma Import");
        compare(toastOf(shell).text, "Figma Import kuruldu");
        waitForRendering(page);
        pressEntry(page, "extension_Figma Import");
        compare(toastOf(shell).text, "Figma Import zaten yüklü");
        page.tab = "Installed";
        compare(page.shown.map(function (e) {
            return e.name;
        }), ["GitLens Bridge", "Docker Compose", "Figma Import"]);
        page.category = "Design";
        compare(page.shown.map(function (e) {
            return e.name;
        }), ["Figma Import"]);
    }

    function test_automations_start_on_templates() {
        var shell = createShell();
        var page = show(shell, "automations", "automationsPage");
        compare(page.tab, "Templates");
        compare(page.templates.length, 6);
        verify(findChild(page, "keepAwake").checked);
        mouseClick(findChild(page, "keepAwake"));
        compare(page.keepAwake, false);
        mouseClick(findChild(findChild(page, "automationTabs"), "tab_Run history"));
        compare(page.tab, "Run history");
        verify(!findChild(page, "template_Nightly test run").visible);
    }

    function test_repo_wiki_banner_and_attention_search() {
        var shell = createShell();
        var wiki = show(shell, "repo_wiki", "repoWikiPage");
        var banner = findChild(wiki, "wikiBanner");
        verify(banner.visible);
        mouseClick(findChild(wiki, "closeBanner"));
        verify(!banner.visible);
        var attention = show(shell, "attention", "attentionPage");
        compare(attention.tab, "Now");
        var search = child(shell, "searchModal");
        mouseClick(findChild(attention, "attentionSearch"));
        tryCompare(search, "opened", true, 2000);
        // Local state lives as long as the page: the banner stays closed.
        show(shell, "repo_wiki", "repoWikiPage");
        verify(!banner.visible);
    }

    function test_sites_tabs() {
        var shell = createShell();
        var page = show(shell, "sites", "sitesPage");
        compare(page.tab, "Owned by you");
        page.tab = "Shared with you";
        verify(!findChild(page, "emptyStateButton").visible, "nothing to create among shared sites");
    }
}
