// The window on a screen smaller than its described size: it opens within the available area.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "SmallScreen"
    when: windowShown

    function test_window_fits_the_screen() {
        var shell = createTemporaryObject(shellComponent, testCase);
        tryVerify(function () {
            return shell.sessionToken !== "" && shell.visible;
        }, 15000);
        var available = Qt.size(shell.screen.desktopAvailableWidth, shell.screen.desktopAvailableHeight);
        verify(available.width > 0 && available.height > 0);
        compare(shell.width, Math.min(1440, available.width));
        compare(shell.height, Math.min(920, available.height));
        verify(shell.height <= available.height, "nothing is cut off at the bottom");
        shell.navigate("home");
        waitForRendering(shell.contentItem);
        var image = grabImage(shell.contentItem);
        compare(image.height, shell.height);
        image.save(gallery.outputDir + "/gallery-screen-" + available.width + "x" + available.height + ".png");
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
