// The home page: the activity grid's cells, colours and captions, the hero's pictures, the workspace popup.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Home"
    when: windowShown

    function gridOf(shell) {
        return child(shell, "activityGrid");
    }

    function test_grid_cells_follow_the_formula_and_the_theme() {
        var shell = createShell();
        var grid = gridOf(shell);
        var cells = [[0, 0, 0], [1, 0, 1], [2, 5, 2], [5, 0, 3], [5, 6, 4], [47, 6, 1]];
        var light = ["#ebedf0", "#9be9a8", "#40c463", "#30a14e", "#216e39"];
        var dark = ["#1a1a24", "#0e4429", "#006d32", "#26a641", "#39d353"];
        for (var i = 0; i < cells.length; ++i) {
            var cell = grid.cellAt(cells[i][0], cells[i][1]);
            compare(cell.level, cells[i][2], cells[i].join(","));
            verify(Qt.colorEqual(cell.color, light[cells[i][2]]), cells[i].join(","));
        }
        compare(grid.cellAt(47, 6).width, 10);
        compare(grid.cellAt(47, 6).radius, 2);
        verify(grid.cellAt(48, 0) === null, "48 columns of 7");
        shell.toggleTheme();
        for (var j = 0; j < cells.length; ++j)
            verify(Qt.colorEqual(grid.cellAt(cells[j][0], cells[j][1]).color, dark[cells[j][2]]), cells[j].join(","));
    }

    function test_grid_tabs_and_hover_caption() {
        var shell = createShell();
        var grid = gridOf(shell);
        var caption = findChild(grid, "activityCaption");
        compare(grid.tab, "Sessions");
        compare(caption.text, "1,428 sessions in the last year");
        var tabs = findChild(grid, "activityTabs");
        waitForRendering(grid);
        mouseClick(findChild(tabs, "tab_Credits"));
        compare(grid.tab, "Credits");
        compare(caption.text, "32,450 credits used");
        mouseMove(grid.cellAt(5, 6), 5, 5);
        tryCompare(caption, "text", "14 sessions recorded on this day", 2000);
        mouseMove(grid.cellAt(0, 0), 5, 5);
        tryCompare(caption, "text", "No activity on this day", 2000);
        // Leaving the cells brings the tab's own caption back.
        mouseMove(grid, 2, 2);
        tryCompare(caption, "text", "32,450 credits used", 2000);
        mouseClick(findChild(tabs, "tab_Sessions"));
        compare(caption.text, "1,428 sessions in the last year");
    }

    function test_hero_picture_follows_mode_and_theme() {
        var shell = createShell();
        var home = child(shell, "homePage");
        var art = findChild(home, "heroArt");
        var coding = findChild(home, "codingArt");
        var general = findChild(home, "generalArt");
        verify(coding.visible);
        verify(!general.visible);
        compare(art.width, 170);
        compare(art.height, 72);
        waitForRendering(coding);
        var light = grabImage(coding);
        shell.toggleTheme();
        waitForRendering(coding);
        var darkImage = grabImage(coding);
        verify(!light.equals(darkImage), "the coding picture is redrawn for the dark theme");
        shell.toggleTheme();
        waitForRendering(coding);
        verify(light.equals(grabImage(coding)), "the same inputs draw the same picture");

        shell.toggleAppMode();
        compare(toastOf(shell).text, "Mod değiştirildi: General Modu 🌻");
        verify(general.visible);
        verify(!coding.visible);
        tryCompare(art, "width", 80, 2000);
        waitForRendering(general);
        var flower = grabImage(general);
        shell.toggleTheme();
        waitForRendering(general);
        verify(!flower.equals(grabImage(general)), "the flower is redrawn for the dark theme");
    }

    function test_workspace_pill_and_popup() {
        var shell = createShell();
        var home = child(shell, "homePage");
        var pill = findChild(home, "workspacePill");
        var popup = home.workspacePopup;
        compare(pill.label, "Çalışma alanı seçilmedi");
        waitForRendering(home);
        mouseClick(pill);
        tryCompare(popup, "opened", true, 2000);
        compare(popup.width, 340);
        compare(popup.height, 200);
        var modal = child(shell, "newWorkspaceModal");
        // The remote entries do nothing yet; the popup stays.
        mouseClick(findChild(popup.contentItem, "workspace_remote"));
        verify(popup.opened);
        verify(!modal.opened);
        mouseClick(findChild(popup.contentItem, "workspace_new"));
        tryCompare(popup, "opened", false, 2000);
        tryCompare(modal, "opened", true, 2000);
        shell.setLanguage("en");
        compare(pill.label, "No workspace selected");
    }
}
